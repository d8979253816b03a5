/*
 * Carries the place saved before a quiet install to the next start: as JSON text, back into a
 * record, and on to a decision whether its page may be reopened. quiet_take_place reads and
 * removes the file, then parse_restore accepts the text only if every field has the right shape.
 * Age and origin are judged separately by restore_url, so a parsed record is not yet a page to
 * open. restore_text is the writing side that quiet_install calls, and its keys must stay those
 * parse_restore looks up.
 */
#include "updates/quiet.h"

#include "base/address.h"
#include "base/folders.h"
#include "base/private_files.h"
#include "framework/env.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace updates {

namespace fs = std::filesystem;

namespace quietupdate1 {

namespace {

constexpr std::uint64_t kMaxAgeMs = 900'000;
constexpr std::uint64_t kMaxAheadMs = 60'000;

// `at_ms` is a whole number written without fraction or exponent; nlohmann
// reads exactly those as integers.
std::optional<std::uint64_t> read_at_ms(const fw::Json& v) {
  // Refuses -5, 5.0 and 1e3 alike, and a number past 64 bits too, since the parser turns that into
  // a float.
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

// Missing or null: none; else exactly four numbers.
bool read_window(const fw::Json* v, std::optional<std::array<double, 4>>& out) {
  out.reset();
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_array() || v->size() != 4) return false;
  std::array<double, 4> w{};
  for (size_t i = 0; i < 4; ++i) {
    if (!(*v)[i].is_number()) return false;
    w[i] = (*v)[i].get<double>();
  }
  // Assigned only after all four entries passed, so a bad last number leaves `out` empty, not half
  // filled.
  out = w;
  return true;
}

std::optional<Restore> from_fields(const fw::Json& url, const fw::Json& at_ms, const fw::Json& from,
                                   const fw::Json& to, const fw::Json* window) {
  // Types are checked first because get<std::string>() throws on any other kind of value.
  if (!url.is_string() || !from.is_string() || !to.is_string()) return std::nullopt;
  auto at = read_at_ms(at_ms);
  if (!at) return std::nullopt;
  Restore r;
  r.url = url.get<std::string>();
  r.at_ms = *at;
  r.from = from.get<std::string>();
  r.to = to.get<std::string>();
  // A malformed window rejects the whole record, while an absent or null one is fine.
  if (!read_window(window, r.window)) return std::nullopt;
  return r;
}

}  // namespace

bool off() { return fw::env_trimmed_is("ZAV_QUIETUPDATE1_OFF", "1"); }

std::optional<std::string> restore_url(const Restore& restore, const std::string& origin,
                                       std::uint64_t now_ms) {
  // Clamped to 0 because the unsigned difference would wrap to a huge age when the clock was set
  // back. Saved at 1,000,000, the page still opens at 1,900,000 and no longer at 1,900,001.
  const std::uint64_t age = restore.at_ms > now_ms ? 0 : now_ms - restore.at_ms;
  if (age > kMaxAgeMs) return std::nullopt;
  if (restore.at_ms > now_ms && restore.at_ms - now_ms > kMaxAheadMs) return std::nullopt;
  auto o = base::url_origin(restore.url);
  if (!o || *o != origin) return std::nullopt;
  return restore.url;
}

std::optional<Restore> parse_restore(const std::string& text) {
  // A key given twice in the record makes the file invalid.
  bool duplicate = false;
  std::set<std::string> keys;
  // Depth 1 means the keys of the outermost object; without this watch the parser would quietly
  // keep one of two equal keys. Returning true keeps every value.
  auto watch = [&](int depth, fw::Json::parse_event_t event, fw::Json& parsed) {
    if (depth == 1 && event == fw::Json::parse_event_t::key &&
        !keys.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  // The false turns a syntax error into a discarded value instead of an exception.
  fw::Json j = fw::Json::parse(text, watch, false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  if (j.is_object()) {
    for (const char* key : {"url", "at_ms", "from", "to"})
      if (!j.contains(key)) return std::nullopt;
    auto w = j.find("window");
    return from_fields(j["url"], j["at_ms"], j["from"], j["to"], w == j.end() ? nullptr : &*w);
  }
  // The same record by position: url, at_ms, from, to and optionally window.
  if (j.is_array() && (j.size() == 4 || j.size() == 5))
    return from_fields(j[0], j[1], j[2], j[3], j.size() == 5 ? &j[4] : nullptr);
  return std::nullopt;
}

std::string restore_text(const Restore& r) {
  fw::OrderedJson j;
  j["url"] = r.url;
  j["at_ms"] = r.at_ms;
  j["from"] = r.from;
  j["to"] = r.to;
  // Null stands for no window, which read_window takes back as none.
  j["window"] =
      r.window
          ? fw::OrderedJson::array({(*r.window)[0], (*r.window)[1], (*r.window)[2], (*r.window)[3]})
          : fw::OrderedJson(nullptr);
  return fw::dump_json(j);
}

}  // namespace quietupdate1

std::optional<quietupdate1::Restore> quiet_take_place() {
  auto dir = base::app_data_dir();
  if (!dir) return std::nullopt;
  const fs::path path = *dir / "quietupdate1-restore.json";
  auto file = base::read_private(path, kRestoreFileLimit);
  std::error_code ec;
  // Larger than any place we save: corrupt, so taken away like a file that
  // does not parse.
  if (file.status == base::PrivateRead::Status::TooLarge) {
    fs::remove(path, ec);
    return std::nullopt;
  }
  if (file.status != base::PrivateRead::Status::Read) return std::nullopt;
  // Text that is not UTF-8 is not read, and so stays where it is.
  if (!fw::valid_utf8(file.bytes)) return std::nullopt;
  // Removed before parsing, so a place is used once and a broken file is not met again at the next
  // start. A failed removal is ignored and the place still returned.
  fs::remove(path, ec);
  return quietupdate1::parse_restore(file.bytes);
}

}  // namespace updates
