// The server relays of the background messages and the small readers every
// handler shares.
#include "base/evlog.h"
#include "cockpit_link/messages.h"

#include <array>

namespace cockpit_link::messages {

// Text that does not parse turns into an empty object, so later member lookups find nothing
// instead of failing. Valid JSON of another kind, such as an array, comes through unchanged;
// callers must not assume an object.
fw::Json parse_or_empty(std::string_view text) {
  auto parsed = fw::parse_json(text);
  return parsed ? std::move(*parsed) : fw::Json::object();
}

// Keeps letters, digits and "-._~" and writes each other byte as % and two hex digits. The loop
// variable is unsigned so that the shift stays within kHex: byte 0xC3 gives 12 and 3, hence "%C3".
// A space becomes "%20", not "+".
std::string pct_enc(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

fw::Json failure(std::string_view key, std::string text) {
  fw::Json out = fw::Json::object();
  out[std::string(key)] = std::move(text);
  out["ok"] = false;
  return out;
}

// The pointer leads into `msg`, so it holds only while that value lives unchanged. A key present
// with a JSON null gives a pointer, not nullptr.
const fw::Json* member(const fw::Json& msg, std::string_view key) {
  if (!msg.is_object()) return nullptr;
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

// The fallback stands in for a missing or non-string member; an empty string that is present is
// returned as it is.
std::string text_member(const fw::Json& msg, std::string_view key, std::string_view fallback) {
  const fw::Json* v = member(msg, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// Returns a copy of whatever kind the payload is; only a missing one becomes an empty object.
fw::Json payload_or_empty(const fw::Json& msg) {
  const fw::Json* v = member(msg, "payload");
  return v ? *v : fw::Json::object();
}

// Takes the dumped length and the top-level key names but no values, so the log line of
// illustration_outcome does not carry the payload's contents.
fw::Json shape_of(const fw::Json& value) {
  fw::Json out = {{"bytes", fw::dump_json(value).size()}};
  if (value.is_object()) {
    fw::Json keys = fw::Json::array();
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    out["keys"] = std::move(keys);
  }
  return out;
}

// The status alone decides success: a 2xx answer whose body is not JSON still gives ok, with an
// empty object as data.
fw::Json get_ok_data(fw::App& app, std::string_view path) {
  auto r = http_call(app, "GET", path, std::nullopt, {}, 10);
  if (!r) return failure("error", r.error());
  if (!is_2xx(r->status)) return failure("error", "server returned " + std::to_string(r->status));
  return {{"data", parse_or_empty(r->body)}, {"ok", true}};
}

fw::Json post_payload(fw::App& app, std::string_view path, const fw::Json& body,
                      std::uint32_t max_s) {
  auto r = post_json(app, path, body, max_s);
  if (!r) return failure("error", r.error());
  // A record the server refused is lost unless the page hears of it.
  if (!is_2xx(r->status)) return failure("error", "server returned " + std::to_string(r->status));
  return {{"ok", true}};
}

// Both spellings of the one carrier select its map; any other value, a missing carrier included,
// gets the National Life map.
fw::Json get_maps(const Message& m) {
  const std::string carrier = text_member(m.msg, "carrier");
  const bool moo = carrier == "mutualofomaha" || carrier == "moo";
  return get_ok_data(m.app, moo ? "/api/maps/mutualofomaha" : "/api/maps/nationallife");
}

fw::Json get_fields(const Message& m) { return get_ok_data(m.app, "/api/fields"); }

fw::Json get_confirmation(const Message& m) {
  return get_ok_data(m.app, "/api/confirmation-state");
}

fw::Json extract_now(const Message& m) {
  auto r = post_json(m.app, "/api/extract-fields", fw::Json::object(), 30);
  if (!r) return failure("error", r.error());
  // Parsed before the status is looked at, because a refusal's body can hold the error text to
  // show. Without a string there, a 500 reads "server returned 500".
  fw::Json parsed = parse_or_empty(r->body);
  if (is_2xx(r->status)) return {{"data", std::move(parsed)}, {"ok", true}};
  const fw::Json* err = member(parsed, "error");
  return failure("error", err && err->is_string() ? err->get<std::string>()
                                                  : "server returned " + std::to_string(r->status));
}

// Unlike post_payload, this hands the server's body back on a refusal too, with ok following the
// status.
fw::Json correction(const Message& m) {
  const fw::Json body = {{"key", text_member(m.msg, "key")},
                         {"reason", text_member(m.msg, "reason", "carrier window popup answer")},
                         {"uid", text_member(m.msg, "uid")},
                         {"value", text_member(m.msg, "value")}};
  auto r = post_json(m.app, "/api/agent-correction", body, 10);
  if (!r) return failure("error", r.error());
  return {{"data", parse_or_empty(r->body)}, {"ok", is_2xx(r->status)}};
}

fw::Json find_doctor(const Message& m) {
  const fw::Json* query = member(m.msg, "query");
  std::string pairs;
  // Empty or missing parts are skipped, and the '&' goes in only once something precedes it: first
  // "Ana" and city "San Jose" give "first=Ana&city=San%20Jose".
  for (const char* key : {"first", "last", "city", "state"}) {
    const std::string v = query ? text_member(*query, key) : std::string();
    if (v.empty()) continue;
    if (!pairs.empty()) pairs += '&';
    pairs += std::string(key) + "=" + pct_enc(v);
  }
  auto r = http_call(m.app, "GET", "/api/find-doctor?" + pairs, std::nullopt, {}, 15);
  if (!r) return failure("error", r.error());
  return {{"data", parse_or_empty(r->body)}, {"ok", true}};
}

fw::Json walk_record(const Message& m) {
  return post_payload(m.app, "/api/walk/record", payload_or_empty(m.msg), 10);
}

fw::Json carrier_harvest(const Message& m) {
  return post_payload(m.app, "/api/carrier-agent/harvest", payload_or_empty(m.msg), 10);
}

fw::Json illustration_outcome(const Message& m) {
  const fw::Json body = payload_or_empty(m.msg);
  // Logged before the post, so the outcome leaves a trace even when the server cannot be reached.
  base::evlog("illustration-outcome", shape_of(body));
  return post_payload(m.app, "/api/illustration-outcome", body, 10);
}

}  // namespace cockpit_link::messages
