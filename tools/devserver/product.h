#pragma once
// The product server's stand-in for the cockpit link: what its /api/ paths
// and its /live socket remember and how a test scripts them. Held by State,
// so every server in a process has its own.

#include "framework/json.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// One open /live connection, as the test controls reach it. Each call is
// posted to the connection's own strand, so any thread may make it.
class LiveLink {
 public:
  virtual ~LiveLink() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  virtual void send_ping() = 0;
  // A close frame; without a code the frame carries no payload.
  virtual void send_close(std::optional<std::uint16_t> code, std::string reason) = 0;
  // Resets the TCP connection without a close frame.
  virtual void drop() = 0;
};

// How the next /live handshakes are answered.
struct LiveScript {
  int refuse_status = 0;    // non-zero: answer the handshake with this status
  int redirects = 0;        // answer this many handshakes with a redirect
  std::string redirect_to;  // the Location of those redirects
  int ping_ms = 0;          // non-zero: ping every so many ms while open
  std::string greeting;     // non-empty: a text frame sent right after the handshake
};

// A test's answer for one method and path of /api/ (routes_messages.cpp).
struct ScriptedAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  bool drop = false;                   // close the connection without answering
  std::chrono::milliseconds delay{0};  // answered after this long
};

class Product {
 public:
  static constexpr std::size_t kMaxRecords = 10000;

  // What /api/ received: method, path, query, headers that matter, body size.
  void record_request(fw::Json request);
  std::vector<fw::Json> requests() const;

  // Answers how many times `key` was counted before this call.
  int count(const std::string& key);
  // How many times `key` was counted, without counting.
  int counted(const std::string& key) const;

  // The body of /api/agent-settings (a 200); empty: the default.
  void set_settings(std::string body);
  std::string settings() const;

  void set_live_script(LiveScript script);
  LiveScript live_script() const;
  // Takes one redirect from the script when any is left; its Location then.
  std::optional<std::string> take_redirect();

  void add_live(std::weak_ptr<LiveLink> link);
  // The connections still open.
  std::vector<std::shared_ptr<LiveLink>> live_links();
  void record_handshake(fw::Json handshake);
  std::vector<fw::Json> handshakes() const;
  void record_frame(std::string text);
  std::vector<std::string> frames() const;

  // Replaces the answer to `method` `path` until reset.
  void set_answer(const std::string& method, const std::string& path, ScriptedAnswer answer);
  std::optional<ScriptedAnswer> answer(const std::string& method, const std::string& path) const;

  void reset();

 private:
  std::map<std::string, ScriptedAnswer> answers_;  // by "METHOD path"
  mutable std::mutex mu_;
  std::vector<fw::Json> requests_;
  std::map<std::string, int> counts_;
  std::string settings_;
  LiveScript script_;
  std::vector<std::weak_ptr<LiveLink>> links_;
  std::vector<fw::Json> handshakes_;
  std::vector<std::string> frames_;
};

}  // namespace devserver
