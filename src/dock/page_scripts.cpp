/*
 * Supplies the script text for the dock's webviews: files embedded in the executable, a generated
 * wrapper that limits bodies to chosen pages, and the list one tab is built with. dock_tab_scripts
 * joins the embedded scripts with those in the caller's slots, in the order they are to be
 * injected. No state is kept between calls.
 */
#include "dock/page_scripts.h"

#include "base/loopback.h"
#include "dock/frame_scripts.h"
#include "dock/labels.h"
#include "framework/env.h"
#include "framework/script_values.h"
#include "zav_dock_scripts.h"

namespace dock {
namespace {

// One of the files under scripts/, as embedded at build time.
std::string script_file(std::string_view name) {
  return std::string(fw::embedded_text(zav_dock_scripts(), name));
}

// A pattern as a script string literal.
std::string js_literal(std::string_view text) {
  // The pattern ^a\.b$ is written as "^a\\.b$", which the page's parser turns back into the
  // original.
  return fw::script_value(fw::Json(std::string(text)));
}

// Room for the largest wrapped script (the 13,392-byte extension bridge)
// without growing the buffer.
constexpr size_t kWrapReserve = 98'304;

}  // namespace

std::string inject_wrap(std::span<const std::string_view> bodies, std::string_view host_pattern,
                        std::optional<std::string_view> path_pattern) {
  std::string out;
  out.reserve(kWrapReserve);
  out += "(function(){\n";
  out += "if(!new RegExp(";
  out += js_literal(host_pattern);
  out += ").test(location.hostname))return;\n";
  if (path_pattern) {
    out += "if(!new RegExp(";
    out += js_literal(*path_pattern);
    out += ",'i').test(location.pathname))return;\n";
  }
  out += "var __zavRun=function(){\n";
  // The bodies share one function: a `var` of one is visible to the next, and a top-level `return`
  // or an uncaught exception in one stops those after it.
  for (std::string_view body : bodies) {
    out += body;
    out += "\n;\n";
  }
  out += "};\n";
  out += "__zavRun();\n";
  out += "})();\n";
  return out;
}

std::string reporter_script() { return script_file("reporter.js"); }

std::optional<std::string> dock_tab_mark_script(std::string_view tab) {
  if (tab != "portal" && tab != "doc") return std::nullopt;
  std::string text = script_file("dock_tab_mark.js");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The tab name goes in as a JSON value, so the placeholder in the file must stand without quotes
  // of its own.
  return fw::fill_script(text, {{"__ZAV_TAB__", fw::Json(std::string(tab))}});
}

std::string dialog_neutralizer_script() { return script_file("dialog_neutralizer.js"); }

std::string foresight_window_fix_script() { return script_file("foresight_window_fix.js"); }

std::vector<fw::InitScript> dock_tab_scripts(std::string_view id, std::string_view tab,
                                             const TabScriptSlots& slots) {
  const std::string norm = tab_or_main(id, tab);
  std::vector<fw::InitScript> out;
  // Adds a top-frame script and drops an empty one, which is how slots left unfilled disappear
  // from the list.
  auto top = [&out](std::string text) {
    if (!text.empty()) out.push_back({std::move(text), false});
  };
  top(reporter_script());
  top(slots.pin_relay);
  if (auto mark = dock_tab_mark_script(norm)) top(std::move(*mark));
  // Set at all counts, the empty value included.
  if (fw::env_set("ZAV_THROTTLE_PROBE")) top(slots.clock_probe);
  for (auto& text : dock_frame_scripts(base::fill_test_mode(), slots.chrome_bridge))
    out.push_back({std::move(text), true});
  // Engine entries keep the frame flag they came with and are not checked for being empty.
  out.insert(out.end(), slots.engine.begin(), slots.engine.end());
  return out;
}

}  // namespace dock
