#pragma once
// What the dock needs of the subsystems above it: their parts of a dock tab's
// page scripts, the download handler of its tabs, the geometry log that a
// re-layout writes, and who hears of a tab's new page or its close. The dock
// ranks lowest of the subsystems and includes none of theirs; the shell's
// setup hands these to each application's dock before any tab is built, and
// an install that lacks one is refused, so the shell cannot start without it.

#include "framework/platform.h"
#include "framework/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dock {

struct Neighbours {
  std::function<std::string()> pin_relay_script;    // the texted-code relay
  std::function<std::string()> clock_probe_script;  // while ZAV_THROTTLE_PROBE is set
  std::function<std::string()> chrome_bridge_script;
  // The fill-engine loaders of a tab of carrier `id`, finished, in order.
  std::function<std::vector<fw::InitScript>(std::string_view id, bool fill_test)> engine_scripts;
  // The download handler of a dock tab of carrier `id`, shown as `name`.
  std::function<fw::DownloadHandler(fw::App& app, std::string id, std::string name)>
      download_handler;
  // Writes one geometry-log record of `window` for the reason `why`.
  std::function<void(fw::App& app, fw::Window& window, std::string_view why)> geometry_log;
  // The main frame of the dock tab `label` committed a page at `url`; the
  // dock tab `label` was closed. Main thread, no dock lock held.
  std::function<void(fw::App& app, const std::string& label, const std::string& url)> tab_committed;
  std::function<void(fw::App& app, const std::string& label)> tab_closed;

  // Silent stand-ins for a test that wants a dock without the subsystems
  // above it: the scripts are empty and left out, a download is refused,
  // and a re-layout, a commit or a close tells nobody.
  static Neighbours for_tests();
};

// The name of the first member of `neighbours` left empty; none when every
// hook is present.
std::optional<std::string_view> missing_neighbour(const Neighbours& neighbours);
// Replaces what the neighbours hand the application's dock. Refused, and
// nothing replaced, when a hook is missing: the text names it. Any thread.
fw::Status install_neighbours(fw::App& app, Neighbours neighbours);
// What is installed in the application now, every member callable. The
// caller keeps what it took even when a later install replaces it. Throws
// when nothing was installed: an application whose shell never wired its
// dock must not build a tab without the others' parts.
std::shared_ptr<const Neighbours> neighbours(fw::App& app);

}  // namespace dock
