#pragma once
// The WebKit fixture: each test gets a fresh GtkApp (its own web context and
// data folder), test commands that record their callers, and waits that pump
// the main loop with a deadline. A web process that ends during a test fails
// it.

#include "framework/gtk/gtk_app.h"
#include "framework/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fw::gtk::test {

using namespace std::chrono_literals;

struct RecordedCall {
  std::string command;
  Json args;
  Caller caller;
};

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What the app is built from; a test may adjust it and pass it to start().
  AppSpec base_spec();
  void start(AppSpec spec);
  void start() { start(base_spec()); }

  // Pumps the main loop until pred() holds; false at the deadline.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s);
  // Pumps for a while, for "nothing else happens" checks.
  void pump_for(std::chrono::milliseconds d);

  std::shared_ptr<Window> window(const std::string& label = "main", double w = 800, double h = 600,
                                 bool visible = true);
  std::shared_ptr<Webview> view(Window& w, const std::string& label, const std::string& url,
                                Rect bounds = {0, 0, 400, 300});
  std::shared_ptr<Webview> view(Window& w, WebviewOptions opts);

  // Evaluates and waits for the value (an error text on failure or time-out).
  Result<Json> eval(Webview& v, const std::string& script, std::chrono::milliseconds timeout = 15s);
  // Waits until `expr` evaluates to true in the view's page.
  bool wait_true(Webview& v, const std::string& expr, std::chrono::milliseconds timeout = 15s);
  // The view's first real page (not the initial about:blank) has loaded.
  bool wait_loaded(Webview& v) {
    return wait_true(v, "location.href !== 'about:blank' && document.readyState === 'complete'");
  }
  // Waits for a `test:report` with this key; null when none came.
  Json wait_report(const std::string& key, std::chrono::milliseconds timeout = 15s);

  std::shared_ptr<GtkApp> app_;
  std::string data_dir_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, Json> reports_;
  std::vector<std::pair<std::string, WindowEvent>> window_events_;
  std::vector<std::string> menu_picks_;
  // Extra command behaviour for one test: return true when handled.
  std::function<bool(App&, Invoke&)> extra_command_;
};

// The local pages every test can load (zav://localhost/<name>).
std::shared_ptr<const Assets> test_assets();

// A JavaScript string literal of `text` (JSON-encoded).
std::string js_string(const std::string& text);

}  // namespace fw::gtk::test
