// Every command of the table as a page calls it: the first line names the
// command and, after a blank, the page that calls it (the cockpit's local
// page when none is named, or a carrier's portal page: "carrier_fg"); the
// rest is its arguments as JSON text. The call goes through the access check
// and the dispatcher of an application wired like the real one; it must be
// answered exactly once. From a carrier's own page the carrier-gated
// messages of bg_message run their bodies.
#include "shell/commands.h"
#include "dock/labels.h"
#include "dock/services.h"
#include "documents/services.h"
#include "framework/headless/headless_app.h"
#include "fuzz.h"
#include "shell/assembly.h"
#include "shell/subsystems.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::shared_ptr<fw::HeadlessApp> app;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_environment();
  // Nobody listens there: the calls to the server fail at once.
  ::setenv("ZAV_COCKPIT_URL", "http://127.0.0.1:9/", 1);
  app = fw::HeadlessApp::create(shell::assemble_app(
      {.info = {"Zav Helmora Staging", "0.1.89-11", "com.orvanel.helmora.desktop.staging"}}));
  if (!shell::wire_subsystems(*app)) std::abort();
  auto window = app->create_window({.label = "main",
                                    .title = "Zav Helmora STAGING",
                                    .width = 1600,
                                    .height = 1000,
                                    .min_width = 900,
                                    .min_height = 640});
  if (!window) std::abort();
  fw::WebviewOptions cockpit;
  cockpit.label = "cockpit";
  cockpit.url = fw::local_url("connecting.html");
  cockpit.bounds = {0, 28, 1600, 972};
  if (!(*window)->add_webview(std::move(cockpit))) std::abort();
  // Each carrier's portal tab, on its own home address.
  for (const auto& row : dock::CARRIERS) {
    fw::WebviewOptions portal;
    portal.label = dock::dock_tab_label(row.id, "portal");
    portal.url = dock::carrier_home_url(row.id);
    portal.bounds = {1632, 28, 936, 878};
    if (!(*window)->add_webview(std::move(portal))) std::abort();
  }
  app->pump();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [line, rest] = fuzz::first_line(fuzz::text(data, size));
  std::string_view name = line, page = "cockpit";
  if (const auto blank = line.find(' '); blank != std::string_view::npos) {
    name = line.substr(0, blank);
    page = line.substr(blank + 1);
  }
  if (shell::find_command(name) == nullptr) return 0;
  if (page != "cockpit" && !(page.starts_with("carrier_") && app->webview(std::string(page))))
    return 0;
  auto args = fw::parse_json(rest);
  if (!args) return 0;
  auto pending = app->invoke(std::string(page), std::string(name), std::move(*args));
  if (!app->pump_until([&] { return pending.answers() > 0; }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "%.*s was never answered\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  app->pump();
  if (pending.answers() != 1) {
    std::fprintf(stderr, "%.*s was answered %d times\n", static_cast<int>(name.size()), name.data(),
                 pending.answers());
    std::abort();
  }
  return 0;
}
