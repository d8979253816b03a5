#pragma once
// The messages between the UI process and the web-process extension. Both
// sides include this header, so a name and a layout are written once.
//
// Each page has a channel of its own to the UI: a socket pair whose one end
// the UI hands over. Everything the UI sends a page (answers and events)
// goes through it in the order the UI's main thread sent it. WebKit's user
// messages carry the page's calls only: a message from the UI to an idle web
// process passes three threads (0.4 ms here), a socket one.
//
// Bridge.Channel  page → UI, one text: the page's channel token (decimal), a
//                 random number the page picks once. The UI answers with a
//                 message of the same name: an empty text and the page's end
//                 of the socket pair as its one file descriptor, or the reason
//                 it has none.
// Bridge.Invoke   page → UI, one text: the page's channel token, the call's
//                 number, the command and the document's address (or "null",
//                 see kOpaqueCaller), each after its length, then the
//                 arguments (JSON) to the end. Arguments longer than
//                 kArgsInFile travel in a memory file instead, the message's
//                 one file descriptor, and the text ends at the address:
//                 WebKit copies a message's text on the UI's main thread,
//                 a file it only hands over. No reply: the answer comes on
//                 the channel whose token the call names.
// On a channel    frames, each after its length, one of
//                 'R' then the call's number after its length, then "1"
//                 (resolved) or "0" (rejected), then the value (JSON);
//                 'E' then the event name and the listener ids (a JSON
//                 array), each after its length, then the payload (JSON).
//
// Each message carries a single text ("s") rather than a tuple: WebKit moves a
// text across its user messages much faster (about 20 us a round trip here).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::protocol {

inline constexpr const char* kChannel = "Bridge.Channel";
inline constexpr const char* kInvoke = "Bridge.Invoke";
inline constexpr const char* kTextType = "s";  // every message's parameters

// The largest call a page may make (its command and arguments), and the
// refusal of a larger one.
inline constexpr std::size_t kMaxCall = std::size_t{64} << 20;
inline constexpr const char* kCallTooLarge = "the call is larger than the page API's 64 MiB";
inline constexpr std::size_t kArgsInFile = std::size_t{64} << 10;

// The address a call carries when its document's origin is not the one its
// address names (a sandboxed document's is opaque): it names no origin, so
// no grant admits it.
inline constexpr std::string_view kOpaqueCaller = "null";

// Framework commands the bridge itself calls for event.listen/unlisten.
inline constexpr const char* kListen = "event:listen";
inline constexpr const char* kUnlisten = "event:unlisten";

// A field of any content: its length in decimal, ':', then the field.
inline void put_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Takes one field off the front of `in`; nullopt when `in` does not start
// with a well-formed one. A length has one way of being written (no sign, no
// leading zero), so a text reads as one message only.
inline std::optional<std::string_view> take_field(std::string_view& in) {
  const auto colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 9) return std::nullopt;
  if (colon > 1 && in[0] == '0') return std::nullopt;
  size_t size = 0;
  const char* end = in.data() + colon;
  auto [p, ec] = std::from_chars(in.data(), end, size);
  if (ec != std::errc() || p != end || size > in.size() - colon - 1) return std::nullopt;
  std::string_view field = in.substr(colon + 1, size);
  in.remove_prefix(colon + 1 + size);
  return field;
}

// A number in decimal, written one way only (no sign, no leading zero).
inline std::optional<uint64_t> read_number(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

inline std::optional<uint64_t> take_number(std::string_view& in) {
  auto f = take_field(in);
  return f ? read_number(*f) : std::nullopt;
}

inline void put_number(std::string& out, uint64_t n) { put_field(out, std::to_string(n)); }

// ---------------------------------------------------------------- calls

struct CallParts {
  uint64_t token;  // the calling page's channel
  uint64_t id;     // the call's number on that channel
  std::string_view command;
  std::string_view uri;
  std::string_view args_json;
};

inline std::string encode_call(uint64_t token, uint64_t id, std::string_view command,
                               std::string_view uri, std::string_view args_json) {
  std::string out;
  out.reserve(command.size() + uri.size() + args_json.size() + 56);
  put_number(out, token);
  put_number(out, id);
  put_field(out, command);
  put_field(out, uri);
  out += args_json;
  return out;
}

inline std::optional<CallParts> decode_call(std::string_view text) {
  auto token = take_number(text);
  if (!token) return std::nullopt;
  auto id = take_number(text);
  if (!id) return std::nullopt;
  auto command = take_field(text);
  if (!command) return std::nullopt;
  auto uri = take_field(text);
  if (!uri) return std::nullopt;
  return CallParts{*token, *id, *command, *uri, text};
}

// ---------------------------------------------------------------- the channel

inline constexpr char kAnswerFrame = 'R';
inline constexpr char kEventFrame = 'E';

// One frame as it goes on the socket: its body after the body's length.
inline std::string frame(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 10);
  put_field(out, body);
  return out;
}

// What the front of a channel's bytes holds: a whole frame (taken off into
// `body`), only the start of one (wait for more bytes), or no frame at all.
enum class Take { Frame, More, Bad };

inline Take take_frame(std::string_view& in, std::string_view& body) {
  const std::size_t digits = std::min<std::size_t>(in.size(), 10);
  std::size_t colon = 0;
  while (colon < digits && in[colon] >= '0' && in[colon] <= '9') ++colon;
  if (colon == in.size())
    return colon <= 9 && !(colon > 1 && in[0] == '0') ? Take::More : Take::Bad;
  if (colon == 0 || colon > 9 || in[colon] != ':' || (colon > 1 && in[0] == '0')) return Take::Bad;
  std::size_t size = 0;
  std::from_chars(in.data(), in.data() + colon, size);
  if (size > in.size() - colon - 1) return Take::More;
  body = in.substr(colon + 1, size);
  in.remove_prefix(colon + 1 + size);
  return Take::Frame;
}

inline std::string encode_answer(uint64_t id, bool ok, std::string_view value_json) {
  std::string body(1, kAnswerFrame);
  put_number(body, id);
  body += ok ? '1' : '0';
  body += value_json;
  return frame(body);
}

inline std::string encode_event(std::string_view name, const std::vector<uint64_t>& ids,
                                std::string_view payload_json) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  std::string body(1, kEventFrame);
  body.reserve(name.size() + list.size() + payload_json.size() + 16);
  put_field(body, name);
  put_field(body, list);
  body += payload_json;
  return frame(body);
}

struct AnswerParts {
  uint64_t id;
  bool ok;
  std::string_view value_json;
};

struct EventParts {
  std::string_view name;
  std::string_view ids_json;
  std::string_view payload_json;
};

// A frame's body (what take_field gave): an answer or an event; neither when
// it is malformed.
struct FrameParts {
  std::optional<AnswerParts> answer;
  std::optional<EventParts> event;
};

inline FrameParts decode_frame(std::string_view body) {
  FrameParts out;
  if (body.empty()) return out;
  const char kind = body[0];
  body.remove_prefix(1);
  if (kind == kAnswerFrame) {
    auto id = take_number(body);
    if (!id || body.empty() || (body[0] != '1' && body[0] != '0')) return out;
    out.answer = AnswerParts{*id, body[0] == '1', body.substr(1)};
  } else if (kind == kEventFrame) {
    auto name = take_field(body);
    if (!name) return out;
    auto ids = take_field(body);
    if (!ids) return out;
    out.event = EventParts{*name, *ids, body};
  }
  return out;
}

}  // namespace fw::protocol
