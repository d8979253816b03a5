// Texted-code pages for the relay's tests: a carrier's code box behind a
// Verify button (/pin/code, answered by /pin/verify), a screen that only
// offers to send a code (/pin/send), and an are-you-human check
// (/pin/human). Every press the pages see is posted as a report, so a test
// can count them.
#include "devserver/routes.h"

#include <string_view>

namespace devserver {

namespace {

constexpr std::string_view kPinHead = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>@TITLE@</title>
<style>body{font:15px sans-serif;margin:16px;background:#f3ede4}</style></head>
<body>
<script>
function pinReport(rec) {
  rec.href = location.href;
  return fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                   body: JSON.stringify(rec) }).catch(function () {});
}
</script>
)HTML";

std::string pin_page(std::string_view title, std::string_view body) {
  std::string out(kPinHead);
  out.replace(out.find("@TITLE@"), 7, title);
  out += body;
  out += "\n</body></html>\n";
  return out;
}

constexpr std::string_view kCode = R"HTML(<h1>Verify it's you</h1>
<form id="f" method="post" action="/pin/verify">
  <label for="otp">Enter the security code we texted you</label>
  <input id="otp" name="otp" maxlength="6" autocomplete="one-time-code">
  <button type="submit" id="verify">Verify</button>
</form>)HTML";

constexpr std::string_view kSend = R"HTML(<h1>Confirm your identity</h1>
<p>We can text a one-time code to the phone on file.</p>
<button type="button" id="send" onclick="pinReport({kind: 'pin-send-press'});
  document.getElementById('sent').textContent = 'Sent.'">Send code</button>
<p id="sent"></p>)HTML";

constexpr std::string_view kHuman = R"HTML(<h1>One more step</h1>
<p>Please confirm you're not a robot.</p>)HTML";

// The posted form's `otp` value (the body is application/x-www-form-urlencoded).
std::string posted_code(const std::string& body) {
  auto at = body.find("otp=");
  if (at == std::string::npos) return {};
  auto end = body.find('&', at);
  return body.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

}  // namespace

void add_pin_routes(RouteTable& table) {
  table.add("GET", "/pin/code", [](const Incoming&, State&) {
    return Response::html(pin_page("Security code", kCode));
  });
  table.add("GET", "/pin/send",
            [](const Incoming&, State&) { return Response::html(pin_page("Send a code", kSend)); });
  table.add("GET", "/pin/human",
            [](const Incoming&, State&) { return Response::html(pin_page("Check", kHuman)); });
  table.add("POST", "/pin/verify", [](const Incoming& in, State& state) {
    state.add_report(fw::Json{{"kind", "pin-verify"}, {"code", posted_code(in.request.body)}});
    return Response::html(pin_page("Verified", "<h1>Thank you</h1><p>You are signed in.</p>"));
  });
}

}  // namespace devserver
