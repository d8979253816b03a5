#pragma once
// One page call as the command handler takes it: who called, the answer
// channel, the call itself.

#include "framework/acl.h"
#include "framework/json.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

class App;

// Who called, filled in natively. No field comes from anything a page sends.
struct Caller {
  std::string window;   // label of the window holding the calling webview
  std::string webview;  // label of the calling webview
  CallerOrigin origin;  // the calling (top) frame's origin
};

// The answer channel of one page call. Exactly one answer reaches the page:
// the first resolve/reject wins, later ones are ignored, and a Reply dropped
// unanswered rejects with "the command gave no answer". Safe from any thread.
class Reply {
 public:
  // sink(ok, json): ok → resolve with the value that JSON text holds; !ok →
  // reject with it. The text keeps the key order it was written in.
  using Sink = std::function<void(bool ok, std::string json)>;
  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const Json& value);
  // A typed record whose keys go out in their declared order.
  void resolve_ordered(const OrderedJson& value);
  void reject(const Json& value);  // a JSON string as a rule
  void reject(const std::string& text) { reject(Json(text)); }
  void reject(const char* text) { reject(Json(text)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One admitted call, as the command handler receives it.
struct Invoke {
  std::string command;
  Json args;  // the page's argument value (an object as a rule; anything else when malformed)
  Caller caller;
  Reply reply;
};

// Takes an admitted call. Returns true when the command is known (it then owns
// call.reply and answers it now or later), false for an unknown name (the
// framework then answers with its unknown-command rejection).
using CommandHandler = std::function<bool(App& app, Invoke& call)>;

std::string unknown_command_text(std::string_view command);

}  // namespace fw
