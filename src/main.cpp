// zav-desktop: start-up and assembly only.

#include "base/folders.h"
#include "base/identity.h"
#include "context/context.h"
#include "framework/gtk/gtk_app.h"
#include "framework/process.h"
#include "framework/single_instance.h"
#include "shell/commands.h"
#include "shell/menu.h"
#include "shell/second_launch.h"
#include "shell/setup.h"
#include "shell/window_events.h"
#include "zav_ui_files.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<fw::Result<context::AppContext>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace(context::build_context(zav_ui_files()));
  } catch (const std::exception& e) {
    job->result.emplace(fw::err(e.what()));
  } catch (...) {
    job->result.emplace(fw::err("unknown failure"));
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack.
context::AppContext make_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(*job.result).value();
}

std::string current_dir() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: a write to a closed pipe answers EPIPE, never ends
  // the shell.
  fw::ignore_sigpipe();
  std::vector<std::string> args(argv, argv + argc);

  // One shell per user: a later launch hands over and ends at once.
  fw::SingleInstance::Role role = fw::SingleInstance::Role::Primary;
  auto guard = fw::SingleInstance::acquire(base::kBundleId, args, current_dir(), &role);
  if (guard && role == fw::SingleInstance::Role::Secondary) return 0;
  if (guard && role == fw::SingleInstance::Role::Unanswered) {
    // Another shell holds the guard; a second one beside it would fight it
    // for the same data. Nothing starts.
    std::fprintf(stderr, "zav-desktop: another instance is running but did not take this launch\n");
    return 1;
  }
  if (!guard)
    std::fprintf(stderr, "single-instance guard unavailable: %s\n", guard.error().c_str());

  context::AppContext ctx = make_context();

  fw::AppSpec spec;
  spec.info = {ctx.config.product_name, ctx.config.version, ctx.config.identifier};
  spec.grants = ctx.grants;
  spec.assets = ctx.assets;
  spec.second_launch = shell::on_second_launch;
  spec.commands = shell::command_handler();
  std::shared_ptr<fw::SingleInstance> instance;
  if (guard) instance = std::move(guard).value();
  spec.setup = [instance](fw::App& app) -> fw::Status {
    if (instance) {
      std::weak_ptr<fw::App> weak = app.shared_from_this();
      auto listening = instance->listen([weak](std::vector<std::string> a, std::string cwd) {
        auto app = weak.lock();
        if (!app) return;
        app->post_to_main([weak, a = std::move(a), cwd = std::move(cwd)] {
          if (auto app = weak.lock())
            if (app->spec().second_launch) app->spec().second_launch(*app, a, cwd);
        });
      });
      if (!listening)
        std::fprintf(stderr, "single-instance guard: %s\n", listening.error().c_str());
    }
    return shell::setup(app);
  };
  spec.window_events = shell::on_window_event;
  spec.menu = shell::on_menu;
  if (auto dir = base::app_data_dir()) spec.data_dir = (*dir / "webdata").string();

  auto run = fw::gtk::run(std::move(spec));
  if (!run) {
    std::fprintf(stderr, "error while running zav-desktop: %s\n", run.error().c_str());
    return 101;
  }
  return *run;
}
