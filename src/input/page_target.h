#pragma once
// What the calling page has at a click point, or where its keyboard focus
// is, asked through the webview just before a step is posted: a field click
// must land on a form field, and typing never goes into a password or
// texted-code field. The questions are asked in the shell's own script
// world, where the page's replacements of document methods and prototypes do
// not reach. Same-origin frames and open shadow roots are looked into; a
// frame of another origin hides its content, and a focus inside it is an
// unknown field.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace input {

// The element as the page describes it.
struct PageElement {
  std::string tag;           // lower case; "" when nothing is there
  std::string type;          // an input's type, lower case
  std::string autocomplete;  // lower case
  bool editable = false;     // content-editable
  bool unseen = false;       // inside a frame the probe cannot see into
};

// The scripts (their values are the description, or null). Exposed for tests.
std::string element_at_script(double x, double y);
std::string focused_element_script();

// Runs the script in the shell's world of the view's top frame, on the main
// thread, and waits at most `timeout` on `clock`; none when the view is gone,
// no answer came or the waiting thread is asked to stop.
std::optional<PageElement> ask_page(fw::App& app, const std::shared_ptr<fw::Webview>& view,
                                    const std::string& script, std::chrono::milliseconds timeout,
                                    const fw::Clock& clock);

// An input (not a button-like one), a textarea, a select or an editable element.
bool is_form_field(const PageElement& e);
// The sentence that refuses typing into it, or none.
std::optional<std::string> typing_refused(const PageElement& e);

}  // namespace input
