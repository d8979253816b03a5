/*
 * Checks a JSON input plan and turns it into typed rows, or gives back the refusal that ends the
 * command. check_plan tests the caller's label, the host, the calling page, the steps and last the
 * signature page, and returns at the first failure. Rows collected before a bad step are dropped
 * with it, so the caller gets a whole plan or none. Some refusals also leave a record in the event
 * log. The helpers read members leniently, so a missing or mistyped one becomes empty text or no
 * number and is left to the tests that follow.
 */
#include "input/plan.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/loopback.h"
#include "base/scrub.h"
#include "context/grants.h"
#include "framework/url.h"

#include <cmath>
#include <optional>

namespace input {

namespace {

// A missing key, a value of another type and a real empty string all read the same here, so
// callers cannot tell them apart.
std::string plan_text(const fw::Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike plan_text this does not test for an object. The click branch may call it because a step
// whose op was read as "click" is one.
std::optional<double> number_member(const fw::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void refused_record(fw::Json data) { base::evlog("trusted-input-refused", std::move(data)); }

std::string host_detail(const std::string& host) {
  return "the trusted input channel is not measured for " +
         (host.empty() ? std::string("(no host)") : host);
}

// The page the call came from must be the plan's host, over https; plain
// http only on loopback in the local fill-test mode.
bool page_matches_host(const std::string& address, const std::string& host) {
  // Hosts are compared whole, so a subdomain of the plan's host does not match. An address that
  // does not parse, including an empty one, matches nothing.
  auto page = base::parse_web_address(address);
  if (!page || page->host != trim_lower(host)) return false;
  return base::https_or_test_loopback(page->scheme, page->host);
}

}  // namespace

fw::Json refusal(const std::string& reason, const std::string& detail, const std::string& key,
                 const fw::Json& value) {
  fw::Json out = {{"detail", detail}, {"ok", false}, {"reason", reason}};
  if (!key.empty()) out[key] = value;
  return out;
}

std::variant<CheckedPlan, fw::Json> check_plan(const fw::Json& plan, const std::string& label,
                                               const PageAddress& page_address) {
  // The address is fetched on first use and then kept, so the host test and the signature test
  // judge the same page even if the tab navigates in between.
  std::optional<std::string> address;
  auto page = [&]() -> const std::string& {
    if (!address) address = page_address ? page_address() : std::string();
    return *address;
  };

  // 1. Caller.
  if (!context::carrier_tab_label(label)) {
    refused_record({{"label", label}, {"why", "not a carrier surface"}});
    return refusal("refused", "the trusted input channel serves only a docked carrier portal",
                   "label", label);
  }

  // 2. Host: named by the plan, served, and the host of the calling page.
  const std::string host = plan_text(plan, "host");
  // Missing steps become null here and are refused only in part 3, after the host tests. They are
  // read this early because the host test depends on them.
  const fw::Json steps = plan.is_object() && plan.contains("steps") ? plan["steps"] : fw::Json();
  // A host outside the allowed list can still pass when the plan as a whole is an identity press.
  // That exception does not lift the page test below.
  const bool presses = steps.is_array() && plan_is_identity_press(host, steps);
  if (!trusted_input_host_allowed(host) && !presses) {
    refused_record({{"host", host}, {"label", label}, {"why", "host not measured"}});
    return refusal("refused", host_detail(host), "host", host);
  }
  if (!page_matches_host(page(), host)) {
    refused_record({{"host", host},
                    {"label", label},
                    {"page", base::redact_url(page())},
                    {"why", "host not the calling page's"}});
    // The answer is worded like the one for a host that is not served; only the record's why tells
    // the two cases apart.
    return refusal("refused", host_detail(host), "host", host);
  }

  // 3. Steps.
  if (!steps.is_array() || steps.empty())
    return refusal("refused", "a plan with no steps does nothing");

  // 4. Each step.
  CheckedPlan out{host, {}};
  // One agent_sign step anywhere marks the whole plan, whatever its op, so the page test in part 5
  // then covers every step of it.
  bool agent_sign = false;
  for (const auto& step : steps) {
    if (step.is_object() && step.contains("kind") && step["kind"] == "agent_sign")
      agent_sign = true;
  }
  for (const auto& step : steps) {
    // A step that is not an object gives an empty op and falls to the unknown op refusal.
    const std::string op = plan_text(step, "op");
    if (op == "key") {
      out.rows.push_back({"key", 0, 0, plan_text(step, "key")});
    } else if (op == "type") {
      auto it = step.find("text");
      if (it == step.end() || !it->is_string() || it->get<std::string>().empty())
        return refusal("refused", "an empty type step does nothing");
      const std::string text = it->get<std::string>();
      // Typed text passes the same test as a click's name. The text gets no field of its own in
      // the record or the answer.
      if (auto why = trusted_input_name_refused(text)) {
        refused_record({{"host", host}, {"why", *why}});
        return refusal("refused", *why);
      }
      out.rows.push_back({"type", 0, 0, text});
    } else if (op == "click") {
      const std::string kind = plan_text(step, "kind");
      const std::string name = plan_text(step, "name");
      // A click on anything but a field needs identity_press_allowed to accept its host, kind and
      // name together. A missing kind is empty text and so counts as not a field.
      if (kind != "field" && !identity_press_allowed(host, kind, name))
        return refusal("refused",
                       "a synthesised click may focus a field only, never a button or a link",
                       "kind", kind);
      if (!esign_verify_cleared(host, kind, name)) {
        if (auto why = trusted_input_name_refused(name)) {
          refused_record({{"host", host}, {"name", name}, {"why", *why}});
          return refusal("refused", *why, "name", name);
        }
      }
      auto x = number_member(step, "x");
      auto y = number_member(step, "y");
      // NaN is not below zero, so the finiteness test has to catch it. The point 0, 0 is accepted
      // and -0.5 is refused.
      if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || *x < 0 || *y < 0)
        return refusal("refused", "a click needs finite, non negative page coordinates");
      // The last value is true for a field click and false for a press let through by
      // identity_press_allowed.
      out.rows.push_back({"click", *x, *y, {}, kind == "field"});
    } else {
      return refusal("refused", "unknown step op " + op);
    }
  }

  // 5. The agent's own signature page, as the webview really shows it.
  if (agent_sign) {
    // This runs after the step loop, so a bad step is reported before a wrong signature page. An
    // address that does not parse is judged as empty text.
    const std::string shown = fw::parse_absolute_url(page()).value_or("");
    if (!agent_sign_page_allowed(shown)) {
      refused_record({{"host", host}, {"why", "agent_sign off the agent's own page"}});
      return refusal("refused",
                     "the agent's signature press serves only the agent's own FireLight pages");
    }
  }
  return out;
}

}  // namespace input
