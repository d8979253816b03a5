/*
 * Lets keychain code run with no system keychain and no network. FakeStore keeps items in a map by
 * service and account, and FakeServer hands out a function that returns a prepared identity
 * answer. Code under test goes through find, put and erase, which look for a refusal first; tests
 * seed and inspect with set, get and size, which ignore refusals.
 */
#pragma once
// Test doubles of the keychain: an in-memory store whose refusals a test
// sets per act, and a product server that names an agent.

#include "input/keychain_carrier.h"
#include "input/keychain_store.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace input_test {

class FakeStore final : public input::KeyStore {
 public:
  input::KeyFind find(const std::string& service, const std::string& account) override {
    std::lock_guard lk(mu_);
    // Checked before the lookup, so a refused account reports its status even when it holds
    // nothing.
    if (auto s = refusal(read_refusals_, account)) return {*s, {}};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {input::kKeyNotFound, {}};
    return {input::kKeyOk, it->second};
  }
  std::int32_t put(const std::string& service, const std::string& account,
                   const std::string& data) override {
    std::lock_guard lk(mu_);
    // Applies to every service and account, and leaves any older item as it was.
    if (write_refusal_) return *write_refusal_;
    items_[{service, account}] = data;
    return input::kKeyOk;
  }
  std::int32_t erase(const std::string& service, const std::string& account) override {
    std::lock_guard lk(mu_);
    if (auto s = refusal(remove_refusals_, account)) return *s;
    // The map reports how many entries it removed, 0 or 1, so a missing item becomes kKeyNotFound.
    return items_.erase({service, account}) ? input::kKeyOk : input::kKeyNotFound;
  }

  // Works even while writes are refused, so a test can seed an item at any point.
  void set(const std::string& service, const std::string& account, const std::string& data) {
    std::lock_guard lk(mu_);
    items_[{service, account}] = data;
  }
  std::optional<std::string> get(const std::string& service, const std::string& account) {
    std::lock_guard lk(mu_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  // An account of "" refuses every account.
  void refuse_read(const std::string& account, std::int32_t status) {
    read_refusals_[account] = status;
  }
  void refuse_remove(const std::string& account, std::int32_t status) {
    remove_refusals_[account] = status;
  }
  void refuse_write(std::int32_t status) { write_refusal_ = status; }

 private:
  static std::optional<std::int32_t> refusal(const std::map<std::string, std::int32_t>& table,
                                             const std::string& account) {
    // An account's own entry wins over the one for "". With only "" set to -25308, a/fg gets
    // -25308. The service is not considered.
    if (auto it = table.find(account); it != table.end()) return it->second;
    if (auto it = table.find(""); it != table.end()) return it->second;
    return std::nullopt;
  }
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::map<std::string, std::int32_t> read_refusals_, remove_refusals_;
  std::optional<std::int32_t> write_refusal_;
};

// A whoami that answers what the test sets and counts its requests.
struct FakeServer {
  std::mutex mu;
  fw::Result<input::ServerAnswer> answer = input::ServerAnswer{200, R"({"agentId":"agent-7"})"};
  std::atomic<int> requests{0};

  input::IdentityRequest request() {
    // Captures this, so the server must outlive every function it hands out.
    return [this]() -> fw::Result<input::ServerAnswer> {
      // Counted before the answer is read, so a failing request counts too.
      ++requests;
      std::lock_guard lk(mu);
      return answer;
    };
  }
  void answer_with(int status, std::string body) {
    std::lock_guard lk(mu);
    answer = input::ServerAnswer{static_cast<std::uint16_t>(status), std::move(body)};
  }
  void fail_with(std::string text) {
    std::lock_guard lk(mu);
    // Makes the request itself fail, unlike answer_with, which gives an answer with a status.
    answer = fw::err(std::move(text));
  }
};

}  // namespace input_test
