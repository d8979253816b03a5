#pragma once
// The desktop webview framework: one interface, two backends (gtk/ for the
// real GTK 3 + WebKitGTK windows, headless/ for unit tests). Subsystem code
// talks to windows, webviews, events and the main loop only through this file.
//
// Threading contract: Window and Webview methods, and every callback of it,
// run on the main thread. Other threads use App::post_to_main or
// App::run_on_main. App::emit, post_to_main, run_on_main and Reply are safe
// from any thread.
//
// The interface lives in headers by topic, gathered here: geometry.h,
// calls.h (a page call and its answer), options.h (what views and windows
// are built from, and the webview callbacks), webview.h, window.h, events.h
// (the audience of a host event), app.h (the application and its backend's
// door) and main_job.h (a job run on the main thread for a waiting thread).

#include "framework/app.h"
#include "framework/calls.h"
#include "framework/events.h"
#include "framework/geometry.h"
#include "framework/main_job.h"
#include "framework/options.h"
#include "framework/webview.h"
#include "framework/window.h"
