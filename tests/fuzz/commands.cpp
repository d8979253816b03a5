// Every command of the table as a page calls it: the first line names the
// command, the rest is its arguments as JSON text. The call goes from the
// cockpit page through the access check and the dispatcher of an
// application wired like the real one; it must be answered exactly once.
#include "shell/commands.h"
#include "documents/services.h"
#include "framework/headless/headless_app.h"
#include "fuzz.h"
#include "shell/menu.h"
#include "shell/second_launch.h"
#include "shell/setup.h"
#include "shell/window_events.h"

#include <chrono>
#include <cstdio>

namespace {

std::shared_ptr<fw::HeadlessApp> app;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_environment();
  // Nobody listens there: the calls to the server fail at once.
  ::setenv("ZAV_COCKPIT_URL", "http://127.0.0.1:9/", 1);
  fw::AppSpec spec;
  spec.info = {"Zav Helmora Staging", "0.1.89-11", "com.orvanel.helmora.desktop.staging"};
  spec.commands = shell::command_handler();
  spec.window_events = shell::on_window_event;
  spec.menu = shell::on_menu;
  spec.second_launch = shell::on_second_launch;
  app = fw::HeadlessApp::create(spec);
  shell::wire_subsystems(*app);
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
  app->pump();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [name, rest] = fuzz::first_line(fuzz::text(data, size));
  if (shell::find_command(name) == nullptr) return 0;
  auto args = fw::parse_json(rest);
  if (!args) return 0;
  auto pending = app->invoke("cockpit", std::string(name), std::move(*args));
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
