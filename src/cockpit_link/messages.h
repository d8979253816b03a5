#pragma once
// The background messages of the fill scripts in the portal pages: the
// dispatcher (messages_entry.cpp) and the handlers, one file per group. A
// handler gets the message with what the entry took natively of its sender
// and answers the reply; replies are fw::Json objects, so their keys go out
// sorted.

#include "cockpit_link/http_client.h"
#include "cockpit_link/services.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace cockpit_link::messages {

using Message = BgMessage;

// ---------------------------------------------------------------- entry

// The reply to one message of `type` by its row in `table`; none for an
// unknown type or a handler that failed (the page gets null).
std::optional<fw::Json> handle_bg(const BgTable& table, const Message& m, std::string_view type);

// The F&G illustration upload's gate on the sending page's address.
bool fg_upload_sender_allowed(std::string_view address, const fw::Json& msg);
// The one FireLight application host the gate admits.
std::string firelight_app_host();

// ---------------------------------------------------------------- helpers

// The text parsed as one JSON document, or an empty object.
fw::Json parse_or_empty(std::string_view text);
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string pct_enc(std::string_view text);
// GET `path` (10 s): {data, ok: true} on 2xx, else {error, ok: false}.
fw::Json get_ok_data(fw::App& app, std::string_view path);

// The member `key` when msg is an object holding it, else null.
const fw::Json* member(const fw::Json& msg, std::string_view key);
const fw::Json* member(const fw::Json&& msg, std::string_view key) = delete;  // would dangle
// The member when it is a text, else `fallback`.
std::string text_member(const fw::Json& msg, std::string_view key, std::string_view fallback = "");
// The member `payload` as it came, or an empty object when it is missing.
fw::Json payload_or_empty(const fw::Json& msg);
// {key: text, ok: false}
fw::Json failure(std::string_view key, std::string text);
bool is_2xx(std::uint16_t status);
// A post whose answer only says whether the server took it: {ok: true} on
// 2xx, else {error, ok: false} ("server returned N" or the client's text).
fw::Json post_payload(fw::App& app, std::string_view path, const fw::Json& body,
                      std::uint32_t max_s);
// What the event log may hold of a client value: its keys (for an object)
// and its size as compact JSON, never the value.
fw::Json shape_of(const fw::Json& value);

// ---------------------------------------------------------------- handlers

// Server relays.
fw::Json get_maps(const Message& m);
fw::Json get_fields(const Message& m);
fw::Json get_confirmation(const Message& m);
fw::Json extract_now(const Message& m);
fw::Json correction(const Message& m);
fw::Json find_doctor(const Message& m);
fw::Json walk_record(const Message& m);
fw::Json carrier_harvest(const Message& m);
fw::Json illustration_outcome(const Message& m);

// Status and connection.
fw::Json get_status(const Message& m);
fw::Json set_server(const Message& m);
fw::Json set_token(const Message& m);
fw::Json get_seat_lang(const Message& m);

// Rescue, pipeline status and capture.
fw::Json rescue_report(const Message& m);
fw::Json rescue_plan(const Message& m);
fw::Json status_report(const Message& m);
fw::Json ais_capture(const Message& m);
fw::Json fg_illustration_upload(const Message& m);
// The capture door's answer as the page's verdict.
fw::Json capture_door_verdict(std::uint16_t status, std::string_view body);

// Beats and the illustration job check.
fw::Json ill_job_check(const Message& m);
fw::Json login_gate_beat(const Message& m);
fw::Json fill_start_beat(const Message& m);
fw::Json part2_auto(const Message& m);
fw::Json part2_beat(const Message& m);

// Chain flags.
fw::Json chain_fill(const Message& m);
fw::Json chain_eapp(const Message& m);
fw::Json chain_ill(const Message& m);
fw::Json chain_fill_check(const Message& m);
fw::Json chain_check(const Message& m);
fw::Json chain_ill_check(const Message& m);
fw::Json chain_fill_peek(const Message& m);
fw::Json chain_ill_peek(const Message& m);

}  // namespace cockpit_link::messages
