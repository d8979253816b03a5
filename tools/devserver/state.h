#pragma once
// What the devserver remembers between requests: the reports pages post and
// the switches tests set. Shared by every connection, so each member is
// guarded by one mutex held only for the copy in or out.

#include "devserver/product.h"
#include "framework/json.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

struct Request;

// A behaviour a test may turn on over /__test/switch.
struct SwitchInfo {
  std::string_view name;
  std::string_view effect;
};

// Every switch there is; setting any other name is refused so a typo in a
// test fails loudly instead of scripting nothing.
std::span<const SwitchInfo> known_switches();
bool is_known_switch(std::string_view name);

class State {
 public:
  // Pages that post in a loop must not grow the process without bound.
  static constexpr std::size_t kMaxReports = 10000;

  // False when the store is full.
  bool add_report(fw::Json report);
  std::vector<fw::Json> reports() const;
  // Forgets the reports so far and nothing else: a long run that has read
  // its reports makes room for the next ones.
  void forget_reports();

  // An empty value clears the switch.
  void set_switch(const std::string& name, const std::string& value);
  std::optional<std::string> switch_value(const std::string& name) const;
  bool switch_is(const std::string& name, std::string_view want) const;
  std::map<std::string, std::string> switches() const;

  // Files a test put up for the server to answer with (the update host's
  // manifest and archives), by path without the leading "/".
  void set_file(const std::string& path, std::string body);
  std::optional<std::string> file(const std::string& path) const;
  void remove_file(const std::string& path);

  // Told of every request as it arrives, before it is answered (the request
  // and its path without the query), on the connection's thread: a
  // benchmark stamps the times pages ask. Set before the server starts; it
  // must not block.
  using ArrivalHook = std::function<void(const Request&, std::string_view path)>;
  void set_arrival_hook(ArrivalHook hook) { arrival_ = std::move(hook); }
  void arrived(const Request& request, std::string_view path) const {
    if (arrival_) arrival_(request, path);
  }

  // How long every read and write of an HTTP connection may take; an idle
  // keep-alive connection is closed after it. A /live socket, once
  // upgraded, has no such limit. Set before the server starts.
  void set_stream_timeout(std::chrono::milliseconds timeout) { stream_timeout_ = timeout; }
  std::chrono::milliseconds stream_timeout() const { return stream_timeout_; }

  // Forgets reports, switches and files: the state of a fresh server.
  void reset();

  // The product server's /api/ and /live fixtures (routes_product.cpp).
  Product& product() { return product_; }

 private:
  mutable std::mutex mutex_;
  std::vector<fw::Json> reports_;
  std::map<std::string, std::string> switches_;
  std::map<std::string, std::string> files_;
  Product product_;
  ArrivalHook arrival_;
  std::chrono::milliseconds stream_timeout_ = std::chrono::seconds(30);
};

}  // namespace devserver
