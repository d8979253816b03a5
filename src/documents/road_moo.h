#pragma once
// The WinFlex document road of Mutual of Omaha: its address check and start,
// the sign-in page test, and its walk (a direct fetch with the carrier's
// cookies, the companion, a print of the companion's page).

#include "documents/road_env.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace documents {

// The parsed address, or the refusal sentence.
fw::Result<std::string> moo_url_check(std::string_view address);

// WinFlex's sign-in, sign-out or session-timeout page.
bool moo_page_is_signin(const fw::Json& page);

// Serves "zav-moo-docroad" (the sender already checked).
fw::Json moo_docroad_start(const std::shared_ptr<fw::App>& app, const fw::Json& msg, RoadEnv env);

// The walk of one road, to its end, on the calling thread.
void moo_docroad_run(fw::App& app, const RoadEnv& env, const std::string& address,
                     const fw::Json& meta, std::uint64_t road);

}  // namespace documents
