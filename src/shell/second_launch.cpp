#include "shell/second_launch.h"

#include "base/evlog.h"

namespace shell {

void on_second_launch(fw::App& app, const std::vector<std::string>&, const std::string&) {
  if (auto w = app.window("main")) {
    // Each request stands alone: one that fails does not stop the next.
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
  }
  base::evlog("single-instance",
              fw::Json{{"at", "second-launch"}, {"answer", "brought the running window forward"}});
}

}  // namespace shell
