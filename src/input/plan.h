#pragma once
// The first stage of trusted_input: who may call, on which page and host,
// and the checks of every step. The first failing check ends the command
// with its refusal answer (and its "trusted-input-refused" record where it
// has one); nothing is posted and the dock is not looked at.

#include "framework/json.h"
#include "input/trust_rules.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace input {

// The plan after the checks.
struct CheckedPlan {
  std::string host;  // the plan's `host` text, unchanged
  std::vector<StepRow> rows;
};

// The calling webview's current address, "" when it cannot be read. Asked at
// most once per plan.
using PageAddress = std::function<std::string()>;

// The refusal answer: `detail`, `ok` false, `reason`, and one context key
// when `key` is not empty.
fw::Json refusal(const std::string& reason, const std::string& detail, const std::string& key = {},
                 const fw::Json& value = {});

// A checked plan, or the refusal answer that ends the command.
std::variant<CheckedPlan, fw::Json> check_plan(const fw::Json& plan, const std::string& label,
                                               const PageAddress& page_address);

}  // namespace input
