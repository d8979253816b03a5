/*
 * Keeps one signed-copy expectation for the application and moves it from armed to storing to
 * stored or refused, or from armed to expired. Arming replaces whatever was there; a matching
 * download moves the meta out under the lock, and the caller later settles the outcome with the
 * take it was given. No timer runs: expiry is applied whenever the status, the naming test or a
 * take looks at the expectation.
 */
#include "documents/signed_copy.h"

#include "base/evlog.h"
#include "base/guarded.h"
#include "documents/pdf_tests.h"
#include "documents/state.h"

namespace documents {

namespace {

std::uint64_t now(fw::App& app) {
  const std::int64_t ms = app.clock().system_ms();
  // A clock set before the epoch counts as 0, since the cast would turn a negative time into a
  // huge one.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string job_of(const fw::Json& meta) {
  auto it = meta.find("job_id");
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The window ends 600 000 ms after the arming, that instant included. An
// expectation past it is dropped, so a later download cannot revive it and
// the status says so. Called with the lock held; a clock read before the
// arming expires nothing.
void expire_locked(SignedExpect& s, std::uint64_t t) {
  // The earlier-clock test must precede the unsigned subtraction, which would wrap. Armed at 1000,
  // a reading of 601000 keeps the meta and 601001 drops it.
  if (!s.meta || t < s.armed_at_ms || t - s.armed_at_ms <= kSignedWindowMs) return;
  s.status = {{"job_id", job_of(*s.meta)}, {"state", "expired"}};
  s.meta.reset();
}

bool reply_is_true(const fw::Json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

fw::Json reply_member(const fw::Json& reply, const char* key) {
  auto it = reply.find(key);
  return it == reply.end() ? fw::Json(nullptr) : *it;
}

}  // namespace

fw::Json signed_expect_arm(fw::App& app, const fw::Json& msg) {
  fw::Json meta = msg.is_object() && msg.contains("meta") ? msg["meta"] : fw::Json::object();
  if (!meta.is_object() || job_of(meta).empty())
    return {{"error", "a signed copy must name its run"}, {"ok", false}};
  meta["signed_copy"] = true;
  meta["carrier"] = "fg";
  // Copied before the lock because `meta` is moved into the state ahead of the status that needs
  // the name.
  const std::string job = job_of(meta);
  {
    auto s = state(app).SIGNED_EXPECT.lock();
    s->meta = std::move(meta);
    s->armed_at_ms = now(app);
    s->arming += 1;
    s->status = {{"job_id", job}, {"state", "armed"}};
  }
  base::evlog("dock-download", {{"action", "signed-armed"}});
  return {{"ok", true}};
}

fw::Json signed_expect_status(fw::App& app) {
  fw::Json out;
  {
    auto s = state(app).SIGNED_EXPECT.lock();
    expire_locked(*s, now(app));
    out = s->status;
  }
  out["ok"] = true;
  return out;
}

bool signed_copy_expected(fw::App& app, std::string_view carrier) {
  if (carrier != "fg") return false;
  const std::uint64_t t = now(app);
  auto s = state(app).SIGNED_EXPECT.lock();
  expire_locked(*s, t);
  return s->meta.has_value();
}

std::optional<SignedTake> signed_copy_take(fw::App& app, std::string_view carrier,
                                           std::string_view bytes) {
  if (carrier != "fg" || !is_pdf(bytes)) return std::nullopt;
  const std::uint64_t t = now(app);
  auto s = state(app).SIGNED_EXPECT.lock();
  expire_locked(*s, t);
  // expire_locked leaves the meta in place when the clock reads earlier than the arming, so that
  // case is refused here and the meta stays for a later download.
  if (!s->meta || t < s->armed_at_ms) return std::nullopt;
  SignedTake take{std::move(*s->meta), s->arming, {}};
  // Moving the value out leaves the optional engaged; the reset is what stops a second caller from
  // taking the same arming.
  s->meta.reset();
  take.job_id = job_of(take.meta);
  s->status = {{"job_id", take.job_id}, {"state", "storing"}};
  return take;
}

void signed_copy_settle(fw::App& app, const SignedTake& take, const fw::Json& reply) {
  // Just a boolean true counts as stored; a missing `ok` or the text "true" ends as refused.
  const bool ok = reply_is_true(reply, "ok");
  fw::Json status = {{"error", reply_member(reply, "error")},
                     {"id", reply_member(reply, "id")},
                     {"job_id", take.job_id},
                     {"state", ok ? "stored" : "refused"}};
  auto s = state(app).SIGNED_EXPECT.lock();
  // If arming 3 was taken and the script has since made arming 4, the outcome of 3 is dropped.
  if (s->arming == take.arming) s->status = std::move(status);
}

}  // namespace documents
