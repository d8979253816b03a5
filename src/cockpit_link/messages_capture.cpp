// What the fill scripts found in a portal page, carried to the server: the
// pipeline status, the rescue report and plan, the capture door, the F&G
// illustration upload and the illustration PDF.
#include "base/base64.h"
#include "base/evlog.h"
#include "cockpit_link/messages.h"
#include "cockpit_link/services.h"

namespace cockpit_link::messages {

namespace {

// The payload of a rescue or status message, or an empty object.
fw::Json posted_body(const Message& m) { return payload_or_empty(m.msg); }

// Only a failed call gives ok: false with a reason. An answer of whatever status goes to the page
// as its JSON, or as an empty object when it does not parse.
fw::Json rescue_answer(HttpResult r) {
  if (!r) return failure("reason", r.error());
  return parse_or_empty(r->body);
}

}  // namespace

// Both handoffs run before the post, so they see the status even when the server can't be reached.
// They are tested first because a table made by own_bg_table alone is given none.
fw::Json status_report(const Message& m) {
  const fw::Json payload = posted_body(m);
  const DocumentHandoffs& docs = m.docs;
  if (docs.note_esign_status) docs.note_esign_status(m.app, payload);
  base::evlog("status", shape_of(payload));
  if (docs.maybe_shot_on_status) docs.maybe_shot_on_status(m.app, payload);
  return post_payload(m.app, "/api/pipeline/status", payload, 10);
}

fw::Json rescue_report(const Message& m) {
  const fw::Json payload = posted_body(m);
  base::evlog("rescue-report", shape_of(payload));
  return rescue_answer(post_json(m.app, "/api/rescue/report", payload, 15));
}

fw::Json rescue_plan(const Message& m) {
  // A changeable copy, since the picture is written into it before it is posted.
  fw::Json payload = posted_body(m);
  const fw::Json* screen_name = member(payload, "screenName");
  const fw::Json screen = screen_name ? *screen_name : fw::Json();
  // The picture is of the tab that asked, not of whichever tab is in front.
  const DocumentHandoffs& docs = m.docs;
  fw::Result<std::string> shot =
      docs.snapshot_tab
          ? docs.snapshot_tab(m.app, m.caller.webview, true)
          : fw::Result<std::string>(fw::err("the tab picture is not taken in this build"));
  // Only an object can take the two screenshot members; a payload of another kind is posted as it
  // came. Both members are set on either path: a picture with a null error, or a null picture with
  // the reason, and the rescue goes ahead without it.
  if (payload.is_object()) {
    if (shot) {
      payload["screenshot_b64"] = base::base64_encode(*shot);
      payload["screenshot_error"] = nullptr;
    } else {
      payload["screenshot_b64"] = nullptr;
      payload["screenshot_error"] =
          "desktop webview snapshot failed: " + shot.error() + " (structure-only rescue)";
    }
  }
  // The size logged is that of the raw picture: 3,000 bytes here are 4,000 characters of base64 in
  // the payload.
  base::evlog("rescue-plan", {{"screen", screen},
                              {"screenshot_bytes", shot ? shot->size() : 0},
                              {"screenshot_error", shot ? fw::Json() : fw::Json(shot.error())}});
  return rescue_answer(post_json(m.app, "/api/rescue", payload, 90));
}

// A 2xx passes unless the body says ok: false outright. So 200 with {"id": 7} becomes {"id": 7,
// "ok": true}, and 200 with {"ok": false} becomes a refusal that still shows status 200.
fw::Json capture_door_verdict(std::uint16_t status, std::string_view body) {
  fw::Json parsed = parse_or_empty(body);
  const fw::Json* ok = member(parsed, "ok");
  const bool refused_by_door = ok && ok->is_boolean() && !ok->get<bool>();
  if (is_2xx(status) && !refused_by_door) {
    // A JSON list or number can't hold an ok member, so it is replaced by a bare {ok: true}.
    if (!parsed.is_object()) return {{"ok", true}};
    parsed["ok"] = true;
    return parsed;
  }
  // These point into parsed, which must stay unchanged until the reply below has copied them.
  const fw::Json* error = member(parsed, "error");
  const fw::Json* reason = member(parsed, "reason");
  const fw::Json* copy = member(parsed, "copy");
  return {{"ok", false},
          {"status", status},
          {"error",
           error && error->is_string() ? *error : fw::Json("the capture door refused the record")},
          {"reason", reason ? *reason : fw::Json()},
          {"copy", copy ? *copy : fw::Json()}};
}

fw::Json ais_capture(const Message& m) {
  const fw::Json* record = member(m.msg, "data");
  if (!record || !record->is_object()) {
    base::evlog("ais-capture-refused", {{"why", "no record under data"}});
    return failure("error",
                   "the capture message carried no record under data, so nothing was sent. Nothing "
                   "was saved.");
  }
  // The log gets the names of the record's members, never their values.
  fw::Json keys = fw::Json::array();
  for (const auto& [k, v] : record->items()) keys.push_back(k);
  base::evlog("ais-capture", {{"keys", keys}});
  auto r = post_json(m.app, "/api/ais-capture", *record, 10);
  if (!r) return failure("error", r.error());
  // Each path of capture_door_verdict sets ok to a boolean, which the get<bool> below relies on.
  fw::Json verdict = capture_door_verdict(r->status, r->body);
  // The door's answer may echo the record: its size only.
  if (!verdict["ok"].get<bool>())
    base::evlog("ais-capture-refused", {{"status", r->status}, {"body_bytes", r->body.size()}});
  return verdict;
}

// When called through bg_message, the payload has passed fg_upload_sender_allowed and so names an
// activityId and one of its operations.
fw::Json fg_illustration_upload(const Message& m) {
  const fw::Json* payload = member(m.msg, "payload");
  auto r =
      post_json(m.app, "/api/carrier-submit/fg-illustration", payload ? *payload : fw::Json(), 15);
  if (!r) return failure("error", "The upload response could not be confirmed.");
  fw::Json parsed = parse_or_empty(r->body);
  // On 2xx the parsed body goes back without an ok being added. On any other status ok is forced
  // to false, even over an ok: true in the body.
  if (is_2xx(r->status)) return parsed;
  if (!parsed.is_object()) parsed = fw::Json::object();
  parsed["ok"] = false;
  return parsed;
}

}  // namespace cockpit_link::messages
