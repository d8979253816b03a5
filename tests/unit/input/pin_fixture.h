#pragma once
// The texted-code entry's fixture: the callers a page call carries and the
// cockpit's entry of a code, shared by input's own tests and the shell's.

#include "input_fixture.h"

#include "base/address.h"
#include "input/services.h"

#include <string>

namespace input_test {

using input::PinAsk;

inline fw::Caller caller(const std::string& label, const std::string& page = {}) {
  fw::Caller c;
  c.window = "main";
  c.webview = label;
  if (!page.empty()) c.origin = fw::CallerOrigin::from_url(page, fw::kLocalScheme);
  return c;
}

// An ask told by the page at `page`, as the relay tells it.
inline PinAsk asked_from(const std::string& page) {
  PinAsk a{"Code", 6, "", ""};
  a.origin = base::url_origin(page).value_or("");
  return a;
}

inline constexpr const char* kCockpitPage = "http://localhost:3000/app";

class PinEnterTest : public InputTest {
 protected:
  fw::Json enter(const std::string& carrier, const std::string& code,
                 const std::string& from = "cockpit") {
    // The cockpit calls from its own page.
    auto out = input::command::carrier_pin_enter(
        *app_, caller(from, from == "cockpit" ? kCockpitPage : ""), carrier, code);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }
  static fw::Json refused(const char* reason, const char* detail) {
    return fw::Json{{"detail", detail}, {"ok", false}, {"reason", reason}};
  }
};

}  // namespace input_test
