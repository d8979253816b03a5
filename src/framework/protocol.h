#pragma once
// The messages between the UI process and the web-process extension. Both
// sides include this header, so a name and a layout are written once.
//
// Bridge.Invoke   page → UI, one text: the command and the frame's address,
//                 each after its length, then the arguments (JSON) to the end;
//                 the UI answers with a reply message of the same name, one
//                 text: "1" (resolved) or "0" (rejected), then the value (JSON).
// Bridge.Event    UI → page, one text: the event name and the listener ids
//                 (a JSON array), each after its length, then the payload (JSON).
//
// Each message carries a single text ("s") rather than a tuple: WebKit moves a
// text across its user messages much faster (about 20 us a round trip here).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::protocol {

inline constexpr const char* kInvoke = "Bridge.Invoke";
inline constexpr const char* kInvokeType = "s";
inline constexpr const char* kReplyType = "s";
inline constexpr const char* kEvent = "Bridge.Event";
inline constexpr const char* kEventType = "s";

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

// Two fields, then the rest of the text as it is: the layout of a call and of
// an event.
struct Fields {
  std::string_view first;
  std::string_view second;
  std::string_view rest;
};

inline std::string join_fields(std::string_view first, std::string_view second,
                               std::string_view rest) {
  std::string out;
  out.reserve(first.size() + second.size() + rest.size() + 8);
  put_field(out, first);
  put_field(out, second);
  out += rest;
  return out;
}

inline std::optional<Fields> split_fields(std::string_view text) {
  auto first = take_field(text);
  if (!first) return std::nullopt;
  auto second = take_field(text);
  if (!second) return std::nullopt;
  return Fields{*first, *second, text};
}

struct CallParts {
  std::string_view command;
  std::string_view uri;
  std::string_view args_json;
};

inline std::string encode_call(std::string_view command, std::string_view uri,
                               std::string_view args_json) {
  return join_fields(command, uri, args_json);
}

inline std::optional<CallParts> decode_call(std::string_view text) {
  auto f = split_fields(text);
  if (!f) return std::nullopt;
  return CallParts{f->first, f->second, f->rest};
}

struct ReplyParts {
  bool ok;
  std::string_view value_json;
};

inline std::string encode_reply(bool ok, std::string_view value_json) {
  std::string out(1, ok ? '1' : '0');
  out += value_json;
  return out;
}

inline std::optional<ReplyParts> decode_reply(std::string_view text) {
  if (text.empty() || (text[0] != '1' && text[0] != '0')) return std::nullopt;
  return ReplyParts{text[0] == '1', text.substr(1)};
}

struct EventParts {
  std::string_view name;
  std::string_view ids_json;
  std::string_view payload_json;
};

inline std::string encode_event(std::string_view name, const std::vector<uint64_t>& ids,
                                std::string_view payload_json) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return join_fields(name, list, payload_json);
}

inline std::optional<EventParts> decode_event(std::string_view text) {
  auto f = split_fields(text);
  if (!f) return std::nullopt;
  return EventParts{f->first, f->second, f->rest};
}

}  // namespace fw::protocol
