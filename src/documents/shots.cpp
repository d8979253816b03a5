// Support screenshots and the cockpit's still: one snapshot path for every
// user, files only inside the evidence folder's shots folder.

#include "documents/shots.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/private_files.h"
#include "base/text.h"
#include "dock/services.h"
#include "documents/services.h"
#include "documents/state.h"
#include "framework/env.h"
#include "framework/main_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace documents {

namespace fs = std::filesystem;

namespace {

// Bounds the whole wait of a worker, for the main thread's turn as well as the engine's picture.
constexpr std::chrono::seconds kSnapshotWait{8};

// Null when the dock has no active carrier; snapshot_view turns a null view into the "no carrier
// webview" error, so callers need no test of their own.
std::shared_ptr<fw::Webview> active_carrier_webview(fw::App& app) {
  const dock::DockView view = dock::dock_view(app);
  if (view.active.empty()) return nullptr;
  return dock::tab_webview(app, view.active, dock::active_tab(view.tab_active, view.active));
}

// An existing entry is let through by EEXIST, so the lstat decides. It does not follow links, so a
// link to a folder fails the directory test, and a folder owned by another user fails the owner
// test.
bool make_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::string shot_slug(std::string_view label) {
  const std::string head = base::first_chars(label, 80);
  std::string slug;
  for (std::size_t i = 0; i < head.size();) {
    const auto c = static_cast<unsigned char>(head[i]);
    // The lead byte gives the character's length, so a multi-byte character is stepped over whole
    // and adds at most one dash. "F&G – Step 2" becomes "f-g-step-2": the space after "G" adds the
    // dash, and the long dash and second space find one already there.
    std::size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    if (fw::ascii::is_alnum(static_cast<char>(c))) {
      slug += fw::ascii::to_lower(static_cast<char>(c));
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
    i += len;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 60) slug.resize(60);
  return slug;
}

std::string shot_file_name(std::uint64_t ms, std::uint32_t seq, std::string_view label) {
  // Sixteen bytes hold the ten digits of the largest 32-bit number and the terminator. Sequence 7
  // gives "007", while 1234 keeps its four digits.
  char number[16];
  std::snprintf(number, sizeof number, "%03u", seq);
  return std::to_string(ms) + "-" + number + "-" + shot_slug(label) + ".png";
}

fw::Result<fs::path> shots_folder() {
  auto evidence = base::ready_evidence_dir();
  if (!evidence) return fw::err(evidence.error());
  const fs::path shots = *evidence / "shots";
  if (!make_private_folder(shots))
    return fw::err("the shots folder " + shots.string() + " cannot be ours");
  return shots;
}

bool inside_shots(const fs::path& shots, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::absolute(shots, ec).lexically_normal();
  const fs::path full = fs::absolute(path, ec).lexically_normal();
  // After normalising, "shots/a/../b.png" leaves "b.png" and passes, "shots/../x.png" leaves
  // "../x.png" and fails, and the folder itself leaves "." and fails too.
  const fs::path rel = full.lexically_relative(root);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || *rel.begin() == ".") return false;
  fs::path walk = root;
  for (const auto& part : rel) {
    walk /= part;
    // A part that does not exist yet is no link, so the name of a new file passes.
    if (fs::is_symlink(fs::symlink_status(walk, ec))) return false;
  }
  return true;
}

namespace {
fw::Result<std::string> snapshot_view(fw::App& app, std::shared_ptr<fw::Webview> view,
                                      fw::ImageFormat format) {
  if (!view) return fw::err("no carrier webview");
  std::weak_ptr<fw::Webview> weak = view;
  // The wait can last seconds, so the strong reference is dropped first; the main thread takes a
  // new one only if the view still lives.
  view.reset();
  using Shot = fw::Result<std::string>;
  // Two results are nested: the outer one says whether an answer came at all, the inner one is the
  // engine's picture or error. An outer failure keeps its own text when the loop has ended and
  // otherwise becomes the time-out text.
  auto shot = fw::wait_for_main_answer<Shot>(
      app,
      [weak, format](const fw::MainAnswer<Shot>& answer) {
        auto v = weak.lock();
        if (!v) return answer(fw::err("no carrier webview"));
        // The answer travels with the engine's callback: an engine that drops
        // it unanswered ends the wait at once.
        v->snapshot(format, [answer](Shot got) { answer(std::move(got)); });
      },
      kSnapshotWait);
  if (!shot)
    return shot.error_kind() == fw::ErrorKind::LoopEnded ? shot.failure()
                                                         : fw::err("snapshot timed out");
  return std::move(*shot);
}
}  // namespace

fw::Result<std::string> snapshot_carrier(fw::App& app, fw::ImageFormat format) {
  return snapshot_view(app, active_carrier_webview(app), format);
}

fw::Result<std::string> snapshot_tab(fw::App& app, const std::string& label,
                                     fw::ImageFormat format) {
  return snapshot_view(app, app.webview(label), format);
}

fw::Result<fs::path> save_carrier_shot(fw::App& app, const std::string& label,
                                       std::optional<fs::path> path) {
  // The picture comes first, so a failed snapshot creates no folder and uses up no sequence
  // number.
  auto png = snapshot_carrier(app, fw::ImageFormat::Png);
  if (!png) return fw::err(png.error());
  auto shots = shots_folder();
  if (!shots) return fw::err(shots.error());
  fs::path dest;
  if (path) {
    // A relative path starts at the shots folder, not the working directory; an absolute one must
    // pass the same containment test.
    dest = path->is_relative() ? *shots / *path : *path;
    if (!inside_shots(*shots, dest))
      return fw::err("screenshot path " + path->string() + " is outside " + shots->string());
  } else {
    // The atomic count gives two shots taken in the same millisecond different names.
    const std::uint32_t seq = state(app).SHOT_SEQ.fetch_add(1);
    dest = *shots / shot_file_name(base::now_ms(), seq, label);
  }
  if (auto written = base::write_private(dest, *png); !written) return fw::err(written.error());
  const std::string shown = dest.string();  // the log writes invalid UTF-8 as U+FFFD
  base::evlog("shot", {{"bytes", png->size()}, {"label", label}, {"path", shown}});
  if (fw::env_set("ZAV_DEBUG")) std::cout << "[shot] " << label << " -> " << shown << std::endl;
  return dest;
}

}  // namespace documents
