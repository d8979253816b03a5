/*
 * Runs three polling loops that turn small text files into actions on the running application.
 * Each thread body hands its poll function to one shared loop, which opens the trigger folder and
 * then, after every pause, lends the poll the application and that folder. The poll consumes its
 * file and passes the text on: to a screenshot at a checked path, to a dock command, or to a
 * script posted to the main thread. The loops share no state of their own, and between polls they
 * hold the application only weakly.
 */
#include "shell/triggers.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/text.h"
#include "dock/services.h"
#include "documents/services.h"
#include "framework/env.h"

#include <cstdio>
#include <iostream>

namespace shell {

namespace fs = std::filesystem;

namespace {

bool debug() { return fw::env_set("ZAV_DEBUG"); }

// True when `inner` lies strictly below `outer`, component by component.
bool strictly_inside(const fs::path& outer, const fs::path& inner) {
  // Whole components are compared, so with outer /e/shots the path /e/shots-old/a fails, where a
  // text prefix would pass. Equal paths give false. Both paths must be normalised first, since
  // ".." counts as an ordinary component here.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *o != *i) return false;
  return i != inner.end();
}

// Sleeps, then runs one poll while the application lives.
template <typename Poll>
void watch(std::shared_ptr<fw::App> app, const fw::Clock& clock, std::chrono::milliseconds interval,
           Poll poll) {
  std::weak_ptr<fw::App> weak = app;
  auto folder = TriggerFolder::open(TriggerFolder::default_path());
  if (!folder) {
    base::evlog("trigger-folder-refused", fw::Json{{"error", folder.error()}});
    return;
  }
  // Gives up this thread's strong reference before the first sleep, so a waiting watcher does not
  // keep the application alive.
  app.reset();
  for (;;) {
    if (!clock.sleep_for(interval)) return;
    auto a = weak.lock();
    // The strong reference lasts for this one poll and is dropped before the next sleep.
    if (!a || a->loop_ended()) return;
    poll(*a, *folder);
  }
}

}  // namespace

// ---------------------------------------------------------------- shots

fw::Result<std::optional<fs::path>> shot_destination(const std::string& trimmed) {
  if (trimmed.empty()) return std::optional<fs::path>();
  std::error_code ec;
  const fs::path shots = fs::absolute(base::evidence_dir() / "shots", ec).lexically_normal();
  fs::path dest(trimmed);
  if (dest.is_relative()) dest = shots / dest;
  // Normalised before the test below, so "a/../../x.png" becomes a path beside the shots folder
  // and is refused.
  dest = dest.lexically_normal();
  // The file name test catches "." and "sub/": both normalise to a path with a trailing slash,
  // whose empty last component would pass as lying inside.
  if (!strictly_inside(shots, dest) || !dest.has_filename())
    return fw::err("screenshot path " + trimmed + " is outside " + shots.string());
  // Neither the shots folder nor anything below it may be a link.
  fs::path walk = shots;
  auto rel = dest.lexically_relative(shots);
  if (fs::is_symlink(fs::symlink_status(walk, ec)))
    return fw::err("screenshot path " + trimmed + " runs through a symbolic link");
  // Checks each prefix in turn, for "sub/a.png" first sub, then sub/a.png. A part that does not
  // exist yet is no link, so new files pass.
  for (const auto& part : rel) {
    walk /= part;
    if (fs::is_symlink(fs::symlink_status(walk, ec)))
      return fw::err("screenshot path " + trimmed + " runs through a symbolic link");
  }
  return std::optional<fs::path>(dest);
}

void poll_shot_trigger(fw::App& app, const TriggerFolder& folder) {
  auto text = folder.consume(kShotTrigger);
  if (!text) return;
  // A blank file still asks for a screenshot, with no path given. A refused path is logged and not
  // tried again, as consuming the file normally removes it.
  auto dest = shot_destination(fw::trim_ws(*text));
  if (!dest) {
    base::evlog("shot-error", fw::Json{{"error", dest.error()}});
    return;
  }
  // The screenshot prints its own debug line; the watcher says its own after it.
  auto shot = documents::save_carrier_shot(app, "on-demand", *dest);
  if (!shot) {
    base::evlog("shot-error", fw::Json{{"error", shot.error()}});
    return;
  }
  if (debug()) std::cout << "[shot] on-demand -> " << shot->string() << std::endl;
}

// ---------------------------------------------------------------- focus

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void run_focus_command(fw::App& app, const std::string& command) {
  if (debug()) std::cout << "[focus] " << command << std::endl;
  // Carrier ids are tried before the fixed words, so an id equal to one of them would win.
  if (dock::carrier(command)) return dock::open_carrier(app, command, true);
  if (command == "max") {
    return dock::open_carrier(app, dock::dock_view(app).active, true);
  }
  if (command == "min") {
    dock::close_dock(app);
    dock::retile(app);
    dock::emit_dock(app);
    return;
  }
  // The tab form: only Mutual of Omaha's WinFlex tab; pieces after a second
  // colon do not count.
  if (auto colon = command.find(':'); colon != std::string::npos) {
    const std::string first = command.substr(0, colon);
    const std::string rest = command.substr(colon + 1);
    // "moo:winflex:x" leaves "winflex" here; without a second colon the whole rest is taken. Any
    // other pair falls through to the ignored line.
    const std::string second = rest.substr(0, rest.find(':'));
    if (first == "moo" && second == "winflex") {
      dock::open_carrier(app, "moo", true);
      dock::switch_tab(app, "moo", "winflex", std::nullopt);
      return;
    }
  }
  if (debug()) std::cout << "[focus] ignored unknown command " << quoted(command) << std::endl;
}

void poll_focus_trigger(fw::App& app, const TriggerFolder& folder) {
  if (auto text = folder.consume(kFocusTrigger)) run_focus_command(app, fw::trim_ws(*text));
}

// ---------------------------------------------------------------- drive

std::vector<DriveEntry> drive_entries() {
  std::vector<DriveEntry> entries;
  entries.push_back({"zav-carrier-eval", std::nullopt});
  entries.push_back({"zav-cockpit-eval", std::string("cockpit")});
  // A row added to the carriers gets its own file here, while a tab needs an entry by hand, as
  // below.
  for (const auto& row : dock::CARRIERS)
    entries.push_back({"zav-carrier-eval-" + std::string(row.id), dock::dock_label(row.id)});
  entries.push_back({"zav-carrier-eval-" + dock::dock_key("moo", "winflex"),
                     dock::dock_tab_label("moo", "winflex")});
  return entries;
}

void run_drive_script(fw::App& app, const DriveEntry& entry, const std::string& script,
                      const fs::path& channel) {
  // A fault in one file's handling is contained here; the channel goes on.
  try {
    std::string label;
    if (entry.label) {
      label = *entry.label;
    } else {
      label = dock::dock_label(dock::dock_view(app).active);
    }
    base::evlog("drive-eval", fw::Json{{"js_head", base::first_chars(script, 200)},
                                       {"len", script.size()},
                                       {"webview", label}});
    // The record above tells that a script was received, not that it ran: without the main window
    // it is dropped here.
    if (!app.window("main")) return;
    auto view = app.webview(label);
    if (!view) {
      base::evlog("drive-eval-error", fw::Json{{"error", "no such webview"}, {"webview", label}});
      return;
    }
    // The job runs later on the main thread, so it copies the script and label and holds the view
    // weakly; a view closed by then is skipped.
    std::weak_ptr<fw::Webview> target = view;
    bool posted = app.post_to_main([target, script, label] {
      auto v = target.lock();
      if (!v) return;
      if (auto s = v->eval(script); !s)
        base::evlog("drive-eval-error", fw::Json{{"error", s.error()}, {"webview", label}});
    });
    if (!posted)
      base::evlog("drive-eval-error",
                  fw::Json{{"error", fw::loop_ended_text()}, {"webview", label}});
  } catch (...) {
    base::evlog("drive-eval-panic", fw::Json{{"channel", channel.string()}, {"survived", true}});
  }
}

void poll_drive_channel(fw::App& app, const TriggerFolder& folder,
                        const std::vector<DriveEntry>& entries) {
  for (const auto& entry : entries) {
    auto text = folder.consume(entry.file);
    // A blank file is used up without running anything; other scripts go on untrimmed.
    if (!text || fw::trim_ws(*text).empty()) continue;
    run_drive_script(app, entry, *text, folder.path() / entry.file);
  }
}

// ---------------------------------------------------------------- threads

void run_shot_watcher(std::shared_ptr<fw::App> app, const fw::Clock& clock) {
  // Moved, not copied: a reference left in this parameter would keep the application alive for as
  // long as the loop runs.
  watch(std::move(app), clock, kWatchInterval, poll_shot_trigger);
}

void run_focus_watcher(std::shared_ptr<fw::App> app, const fw::Clock& clock) {
  watch(std::move(app), clock, kWatchInterval, poll_focus_trigger);
}

void run_drive_channel(std::shared_ptr<fw::App> app, const fw::Clock& clock) {
  // Built once and captured by reference below, which holds because the loop runs inside this
  // call.
  const auto entries = drive_entries();
  watch(std::move(app), clock, kDriveInterval,
        [&entries](fw::App& a, const TriggerFolder& f) { poll_drive_channel(a, f, entries); });
}

}  // namespace shell
