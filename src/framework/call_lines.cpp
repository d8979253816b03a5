/*
 * Keeps one first-in, first-out line of calls for each page and counts the bytes they hold. A call
 * is pushed with its cost, a large one gets its value through set_read, and pop_ready hands calls
 * out from the front. The per-line and total byte counts change together on every push and
 * removal. A line left empty is erased at once, so a page found in the map has at least one call.
 */
#include "framework/call_lines.h"

#include <utility>

namespace fw {

Json read_call_args(std::string_view args_json) {
  if (args_json.empty()) return Json(nullptr);
  return parse_json(args_json).value_or(Json(nullptr));
}

void HeldCall::set_read(Json args) {
  std::lock_guard lk(mu_);
  read_ = std::move(args);
}

bool HeldCall::take_if_ready() {
  std::lock_guard lk(mu_);
  if (!large_) {
    // Empty text leaves call.args alone, which keeps a value the call was pushed with.
    if (!small_args.empty()) call.args = read_call_args(small_args);
    small_args.clear();
    return true;
  }
  if (!read_) return false;
  call.args = std::move(*read_);
  read_.reset();
  return true;
}

bool CallLines::waiting(const std::string& page) const { return lines_.contains(page); }

std::size_t CallLines::cost(std::string_view command, std::size_t args_size, const Caller& caller) {
  return command.size() + args_size + caller.origin.url.size() + kHeldCallCost;
}

std::optional<std::string> CallLines::refusal(const std::string& page, std::size_t bytes) const {
  // Reaching a bound exactly is allowed: with 100 MiB in the line, 28 MiB more fits. push does not
  // check, so ask here first.
  if (held_by(page) + bytes > kPageCallsHeld || held_ + bytes > kCallsHeld)
    return std::string(kCallsHeldFull);
  return std::nullopt;
}

std::shared_ptr<HeldCall> CallLines::push(const std::string& page, Invoke call, std::size_t bytes,
                                          bool large, std::string small_args) {
  auto held = std::make_shared<HeldCall>();
  held->call = std::move(call);
  held->bytes = bytes;
  held->small_args = std::move(small_args);
  held->large_ = large;
  Line& line = lines_[page];
  line.calls.push_back(held);
  line.bytes += bytes;
  held_ += bytes;
  return held;
}

void CallLines::take_off(std::map<std::string, Line>::iterator line) {
  if (line->second.calls.empty()) lines_.erase(line);
}

void CallLines::drop_last(const std::string& page) {
  auto it = lines_.find(page);
  if (it == lines_.end()) return;
  // Read before the pop, which may destroy the call.
  const std::size_t bytes = it->second.calls.back()->bytes;
  it->second.calls.pop_back();
  it->second.bytes -= bytes;
  held_ -= bytes;
  take_off(it);
}

std::shared_ptr<HeldCall> CallLines::pop_ready(const std::string& page) {
  auto it = lines_.find(page);
  if (it == lines_.end()) return nullptr;
  std::shared_ptr<HeldCall> front = it->second.calls.front();
  // An unread front call holds back those behind it, even ready ones, which keeps the page's
  // order.
  if (!front->take_if_ready()) return nullptr;
  it->second.calls.pop_front();
  it->second.bytes -= front->bytes;
  held_ -= front->bytes;
  take_off(it);
  return front;
}

std::size_t CallLines::held_by(const std::string& page) const {
  auto it = lines_.find(page);
  return it == lines_.end() ? 0 : it->second.bytes;
}

}  // namespace fw
