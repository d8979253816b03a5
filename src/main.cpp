// zav-desktop: start-up and assembly only.

#include "base/folders.h"
#include "context/context.h"
#include "framework/descriptors.h"
#include "framework/gtk/gtk_app.h"
#include "framework/process.h"
#include "shell/assembly.h"
#include "shell/memory_check.h"
#include "zav_ui_files.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kContextStack = size_t{8} * 1024 * 1024;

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

}  // namespace

int main() {
  // Before any thread: a write to a closed pipe answers EPIPE, never ends
  // the shell.
  fw::ignore_sigpipe();
  // The whole descriptor allowance, before any thread or child: every page,
  // download and curl run spends some.
  (void)fw::raise_descriptor_limit();
  // Before anything that starts WebKit's JavaScript engine, which aborts
  // without a word when the memory limits leave it no room.
  if (!shell::memory_allows_start()) return shell::kTooLittleMemoryStatus;

  context::AppContext ctx = make_context();

  shell::Assembly parts{
      .info = {ctx.config.product_name, ctx.config.version, ctx.config.identifier},
      .grants = ctx.grants,
      .assets = ctx.assets,
      .starts_up = true,
  };
  if (auto dir = base::app_data_dir()) {
    parts.data_dir = (*dir / "webdata").string();
    parts.downloads_record = (*dir / "downloads-in-flight").string();
  }

  auto run = fw::gtk::run(shell::assemble_app(std::move(parts)));
  if (!run) {
    std::fprintf(stderr, "error while running zav-desktop: %s\n", run.error().c_str());
    return 101;
  }
  return *run;
}
