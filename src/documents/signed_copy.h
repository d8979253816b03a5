#pragma once
// The F&G signed-copy expectation: a fill script arms it with the run's meta
// (zav-fg-signed-expect), the next F&G PDF download within 600 s of arming is
// taken as that run's signed copy and posted, and the script reads the
// outcome (zav-fg-signed-status).
//
// SIGNED_EXPECT is a leaf lock, held only for its own tests and writes: no
// file, log or network work happens under it, so the main thread (the
// download handler's naming test) never waits behind a disk.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace documents {

inline constexpr std::uint64_t kSignedWindowMs = 600'000;

struct SignedExpect {
  fw::Json status = {{"state", "idle"}};  // what the status message answers, less `ok`
  std::optional<fw::Json> meta;           // the armed meta, until a download takes it or it expires
  std::uint64_t armed_at_ms = 0;
  std::uint64_t arming = 0;  // counts armings: a post's outcome belongs to one
};

// The message bodies. Arming needs meta.job_id, a non-empty text; it sets
// signed_copy true and carrier "fg" in the stored meta. The status answers
// {ok: true, state, job_id (once armed), error and id (after a post)}.
fw::Json signed_expect_arm(fw::App& app, const fw::Json& msg);
fw::Json signed_expect_status(fw::App& app);

// At a download's request: an F&G download is named as the signed copy while
// an unexpired meta is armed (a clock read earlier than the arming counts
// as no time passed). Changes nothing but an expiry.
bool signed_copy_expected(fw::App& app, std::string_view carrier);

// At a download's finish: takes the armed meta when the carrier is "fg", the
// bytes are a PDF and the clock lies within the window (not before the
// arming); the status becomes "storing". At most one caller takes an arming.
struct SignedTake {
  fw::Json meta;
  std::uint64_t arming = 0;
  std::string job_id;
};
std::optional<SignedTake> signed_copy_take(fw::App& app, std::string_view carrier,
                                           std::string_view bytes);
// Writes the post's outcome ("stored" or "refused", with its id and error)
// unless the script has armed again since the take: the new arming keeps its
// status.
void signed_copy_settle(fw::App& app, const SignedTake& take, const fw::Json& reply);

}  // namespace documents
