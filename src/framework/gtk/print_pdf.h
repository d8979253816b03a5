#pragma once
// A page printed to a PDF file through WebKit's print operation on GTK's
// "Print to File" printer, read back and removed.

#include "framework/result.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace fw::gtk {

// Main thread. `done` gets the PDF's bytes or an error text, once.
void print_to_pdf(WebKitWebView* view, std::function<void(Result<std::string>)> done);

}  // namespace fw::gtk
