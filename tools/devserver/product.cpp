#include "devserver/product.h"

#include <algorithm>

namespace devserver {

void Product::record_request(fw::Json request) {
  std::lock_guard lock(mu_);
  // Past `kMaxRecords` new entries are dropped and the oldest stay, so a full list shows the first
  // 10000 requests.
  if (requests_.size() < kMaxRecords) requests_.push_back(std::move(request));
}

std::vector<fw::Json> Product::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int Product::count(const std::string& key) {
  std::lock_guard lock(mu_);
  // A new key starts at 0, so three calls give 0, 1, 2; a caller testing `count(key) >= n`
  // therefore lets exactly n calls through.
  return counts_[key]++;
}

int Product::counted(const std::string& key) const {
  std::lock_guard lock(mu_);
  // Uses `find` because `operator[]` would insert the key, which a const method cannot do.
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

void Product::set_settings(std::string body) {
  std::lock_guard lock(mu_);
  settings_ = std::move(body);
}

std::string Product::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void Product::set_live_script(LiveScript script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

LiveScript Product::live_script() const {
  std::lock_guard lock(mu_);
  return script_;
}

std::optional<std::string> Product::take_redirect() {
  std::lock_guard lock(mu_);
  if (script_.redirects <= 0) return std::nullopt;
  // Test and decrement share one lock, so with `redirects` at 2 exactly two handshakes get a
  // redirect, even when they arrive together.
  --script_.redirects;
  return script_.redirect_to;
}

void Product::add_live(std::weak_ptr<LiveLink> link) {
  std::lock_guard lock(mu_);
  // Closed connections leave only expired weak pointers; pruning them here keeps the list from
  // growing with each reconnect.
  std::erase_if(links_, [](const std::weak_ptr<LiveLink>& w) { return w.expired(); });
  links_.push_back(std::move(link));
}

std::vector<std::shared_ptr<LiveLink>> Product::live_links() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<LiveLink>> out;
  for (auto& w : links_)
    if (auto l = w.lock()) out.push_back(std::move(l));
  return out;
}

void Product::record_handshake(fw::Json handshake) {
  std::lock_guard lock(mu_);
  if (handshakes_.size() < kMaxRecords) handshakes_.push_back(std::move(handshake));
}

std::vector<fw::Json> Product::handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

void Product::record_frame(std::string text) {
  std::lock_guard lock(mu_);
  if (frames_.size() < kMaxRecords) frames_.push_back(std::move(text));
}

std::vector<std::string> Product::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

// `links_` is left alone, so connections open across a reset can still be reached through
// `live_links`.
void Product::reset() {
  std::lock_guard lock(mu_);
  requests_.clear();
  counts_.clear();
  settings_.clear();
  script_ = {};
  handshakes_.clear();
  frames_.clear();
  answers_.clear();
}

void Product::set_answer(const std::string& method, const std::string& path,
                         ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[method + " " + path] = std::move(answer);
}

std::optional<ScriptedAnswer> Product::answer(const std::string& method,
                                              const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = answers_.find(method + " " + path);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace devserver
