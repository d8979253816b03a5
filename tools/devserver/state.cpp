/*
 * Holds what tests script and pages report, and lists the switches that exist. Readers get copies
 * made under the mutex, so they can use them after it is released while other connections go on
 * changing the originals.
 */
#include "devserver/state.h"

#include <algorithm>
#include <iterator>

namespace devserver {

namespace {

// The one list behind both known_switches and is_known_switch: a new switch needs a row here to be
// known. The rows only describe; nothing in this table acts on a value.
constexpr SwitchInfo kSwitches[] = {
    {"down", "1: every path outside /__test/ closes the connection without an answer"},
    {"update_hold", "1: the update manifest waits (up to 30 s) until the switch is cleared"},
    {"update_once", "1: once an update archive has been served, the manifest is taken down"},
    {"whoami_status", "N: /api/whoami answers status N (default 200)"},
    {"whoami_body", "text: /api/whoami answers this body (default: a signed-in agent's profile)"},
    {"cockpit", "run: / serves the cockpit of scripts/run (default: the test cockpit)"},
    {"first_page_delay", "N: the first request of / is answered after N ms, later ones at once"},
    {"cockpit_drop",
     "MODE:N: the first N requests of / by anything but curl (the shell's probe) get no answer: "
     "close (the connection is closed), reset (it is reset) or hold (it is held open 30 s, then "
     "closed)"},
    {"cockpit_status",
     "STATUS:N: the first N requests of / by anything but curl (the shell's probe) are answered "
     "STATUS (400 to 599) with an error page, and curl gets the same answer until then"},
};

}  // namespace

std::span<const SwitchInfo> known_switches() { return kSwitches; }

bool is_known_switch(std::string_view name) {
  return std::any_of(std::begin(kSwitches), std::end(kSwitches),
                     [&](const SwitchInfo& s) { return s.name == name; });
}

bool State::add_report(fw::Json report) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the push, so two threads cannot both take the last place: with
  // 9999 reports held, one gets true and the other false.
  if (reports_.size() >= kMaxReports) return false;
  reports_.push_back(std::move(report));
  return true;
}

std::vector<fw::Json> State::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void State::set_switch(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  // Since empty values are erased, a stored value is never empty.
  if (value.empty())
    switches_.erase(name);
  else
    switches_[name] = value;
}

std::optional<std::string> State::switch_value(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = switches_.find(name);
  if (it == switches_.end()) return std::nullopt;
  return it->second;
}

// Takes no lock itself, as switch_value does and the mutex is not recursive. A switch that is not
// set matches nothing, not even an empty want.
bool State::switch_is(const std::string& name, std::string_view want) const {
  auto v = switch_value(name);
  return v && *v == want;
}

std::map<std::string, std::string> State::switches() const {
  std::lock_guard lock(mutex_);
  return switches_;
}

void State::forget_reports() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

// One lock covers all the clearing, so forget_reports must not be called from here: it would lock
// again. The arrival hook and stream timeout stay as set.
void State::reset() {
  std::lock_guard lock(mutex_);
  reports_.clear();
  switches_.clear();
  files_.clear();
  product_.reset();
}

void State::set_file(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(body);
}

std::optional<std::string> State::file(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  // nullopt means no such file; a file put up with an empty body comes back as an empty string.
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void State::remove_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

}  // namespace devserver
