// The signed-copy expectation on a driven clock, and the strict Base64 of
// the PDF hand-over.

#include "documents/signed_copy.h"
#include "documents/document_messages.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace documents {
namespace {

namespace fs = std::filesystem;

// Follows one expected signed copy from arming through taking to settling, then checks the Base64
// decoder for PDF hand-overs by itself. Arming stores the run's meta, a matching download takes it
// and moves the state to storing, and settling writes the shelf's answer as stored or refused. The
// state lives in the app, so tests that need a fresh arming or another clock create an app of
// their own.
const std::string kSignedPdf = "%PDF-1.4\nbody\n%%EOF\n";

// Gives each test an app on a clock that moves only when told to. The clock member is declared
// before the app, so it is destroyed after it and the app's pointer to it stays good.
class SignedCopy : public ::testing::Test {
 protected:
  // The evidence folder is set in the environment before the app is created, so nothing the app
  // writes lands outside the test's folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zav-signed-" + std::to_string(::getpid()));
    env_.set("ZAV_EVIDENCE_DIR", dir_.string());
    app_ = on(clock_);
  }
  // The app goes first, so that it no longer holds or writes files when the folder is removed.
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // An application of its own, timing on `clock` (which outlives it).
  static std::shared_ptr<fw::HeadlessApp> on(const fw::Clock& clock) {
    fw::AppSpec spec;
    spec.clock = &clock;
    return fw::HeadlessApp::create(spec);
  }
  static fw::Json arm(fw::App& app, const std::string& job) {
    return signed_expect_arm(app, {{"meta", {{"job_id", job}, {"client", "A"}}}});
  }
  fw::Json arm(const std::string& job) { return arm(*app_, job); }
  std::string state() { return signed_expect_status(*app_)["state"].get<std::string>(); }

  fw::ManualClock clock_;
  fw::ScopedEnv env_{std::map<std::string, std::string>{}};
  fs::path dir_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

// A run is named by a non-empty text job_id; an empty text, a number and a null meta are refused
// alike.
TEST_F(SignedCopy, ArmingNeedsARunAndMarksTheMeta) {
  EXPECT_EQ(signed_expect_status(*app_), (fw::Json{{"ok", true}, {"state", "idle"}}));
  const fw::Json refusal = {{"error", "a signed copy must name its run"}, {"ok", false}};
  EXPECT_EQ(signed_expect_arm(*app_, fw::Json::object()), refusal);
  // The meta says moo and signed_copy false on purpose. The take at the end must show fg and true,
  // so both fields are overwritten and not just filled in when absent.
  ASSERT_EQ(signed_expect_arm(
                *app_, {{"meta", {{"job_id", "r1"}, {"carrier", "moo"}, {"signed_copy", false}}}}),
            (fw::Json{{"ok", true}}));
  for (const fw::Json& bad : {fw::Json{{"meta", {{"job_id", ""}}}},
                              fw::Json{{"meta", {{"job_id", 17}}}}, fw::Json{{"meta", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(signed_expect_arm(*app_, bad), refusal);
  }
  // The refusals left the earlier arming in force.
  EXPECT_EQ(signed_expect_status(*app_),
            (fw::Json{{"job_id", "r1"}, {"ok", true}, {"state", "armed"}}));
  auto take = signed_copy_take(*app_, "fg", kSignedPdf);
  ASSERT_TRUE(take);
  EXPECT_EQ(take->meta, (fw::Json{{"carrier", "fg"}, {"job_id", "r1"}, {"signed_copy", true}}));
}

TEST_F(SignedCopy, TheWindowHoldsExactlySixHundredSeconds) {
  // The last millisecond of the window counts: 600000 is inside and 600001 is expired. Past it the
  // download is neither named as the copy nor taken, and the status changes to expired.
  for (const std::int64_t after_ms : {0, 600'000, 600'001}) {
    SCOPED_TRACE(after_ms);
    const bool inside = after_ms <= 600'000;
    fw::ManualClock clock;
    auto app = on(clock);
    ASSERT_EQ(arm(*app, "w")["ok"], true);
    clock.advance(std::chrono::milliseconds(after_ms));
    EXPECT_EQ(signed_copy_expected(*app, "fg"), inside);
    EXPECT_EQ(signed_copy_take(*app, "fg", kSignedPdf).has_value(), inside);
    EXPECT_EQ(signed_expect_status(*app),
              (fw::Json{{"job_id", "w"}, {"ok", true}, {"state", inside ? "storing" : "expired"}}));
  }
  // The clock set back before the arming: still named as the copy, never
  // taken, and the arming stays.
  struct BackClock final : fw::Clock {
    std::int64_t now_ms = 1'700'000'000'000;
    std::int64_t steady_ms() const override { return 0; }
    // Declaring sleep_for below would hide the base class's other overloads, so they are brought
    // back in.
    std::int64_t system_ms() const override { return now_ms; }
    using fw::Clock::sleep_for;
    bool sleep_for(std::chrono::milliseconds, std::stop_token) const override { return true; }
  } back;
  auto app = on(back);
  ASSERT_EQ(arm(*app, "back")["ok"], true);
  // The arming now lies in the future and its age is negative, which a plain test for "at most 600
  // seconds" would accept.
  back.now_ms = 1'600'000'000'000;
  EXPECT_TRUE(signed_copy_expected(*app, "fg"));
  EXPECT_FALSE(signed_copy_take(*app, "fg", kSignedPdf));
  EXPECT_EQ(signed_expect_status(*app)["state"], "armed");
}

// Downloads that do not match leave the arming in place, so a wrong file coming in first cannot
// use up the one chance.
TEST_F(SignedCopy, OnlyAnFgPdfTakesTheArmingAndOnlyOnce) {
  ASSERT_EQ(arm("r2")["ok"], true);
  EXPECT_FALSE(signed_copy_expected(*app_, "moo"));
  EXPECT_FALSE(signed_copy_take(*app_, "moo", kSignedPdf));
  EXPECT_FALSE(signed_copy_take(*app_, "fg", "<html>"));
  // Four characters are not enough; the PDF marker includes the dash.
  EXPECT_FALSE(signed_copy_take(*app_, "fg", "%PDF"));
  EXPECT_EQ(state(), "armed");
  // Eight threads race for one arming. Checking and clearing have to happen as one step, or two of
  // them could both find it armed.
  std::atomic<int> taken{0};
  std::vector<std::thread> finishers;
  finishers.reserve(8);
  for (int i = 0; i < 8; ++i)
    finishers.emplace_back([&] {
      if (signed_copy_take(*app_, "fg", kSignedPdf)) ++taken;
    });
  for (auto& t : finishers) t.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_FALSE(signed_copy_expected(*app_, "fg")) << "a used arming names no further download";
}

TEST_F(SignedCopy, TheOutcomeBelongsToItsRun) {
  ASSERT_EQ(arm("r3")["ok"], true);
  auto take = signed_copy_take(*app_, "fg", kSignedPdf);
  ASSERT_TRUE(take);
  EXPECT_EQ(signed_expect_status(*app_),
            (fw::Json{{"job_id", "r3"}, {"ok", true}, {"state", "storing"}}));
  // The shelf's answer is merged into the status beside the job id, and ok true turns the state
  // into stored.
  signed_copy_settle(*app_, *take, {{"error", nullptr}, {"id", "d9"}, {"ok", true}});
  EXPECT_EQ(
      signed_expect_status(*app_),
      (fw::Json{
          {"error", nullptr}, {"id", "d9"}, {"job_id", "r3"}, {"ok", true}, {"state", "stored"}}));

  // A new run arms while the old copy's post runs: the old outcome does not
  // overwrite the new arming, and the new meta stays armed.
  ASSERT_EQ(arm("r4")["ok"], true);
  auto old_take = signed_copy_take(*app_, "fg", kSignedPdf);
  ASSERT_TRUE(old_take);
  ASSERT_EQ(arm("r5")["ok"], true);
  // The take carries its own run, r4, and the status now belongs to r5, so this late outcome is
  // dropped.
  signed_copy_settle(*app_, *old_take,
                     {{"error", "cockpit server unreachable (curl exit 7)"}, {"ok", false}});
  EXPECT_EQ(signed_expect_status(*app_),
            (fw::Json{{"job_id", "r5"}, {"ok", true}, {"state", "armed"}}));
  auto next = signed_copy_take(*app_, "fg", kSignedPdf);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->job_id, "r5");
  // The text "yes" is not the boolean true, so the copy counts as refused.
  signed_copy_settle(*app_, *next, {{"error", "duplicate"}, {"id", nullptr}, {"ok", "yes"}});
  EXPECT_EQ(signed_expect_status(*app_)["state"], "refused") << "only the truth value true counts";
}

// Decoding is strict about padding, alphabet and leftover bits, and each error gives the symbol's
// character code with its offset from 0.
TEST(StrictBase64, DecodesAndNamesEachFault) {
  // The line feed is symbol 10 at offset 4, so line breaks are not skipped. "QUJDR" leaves one
  // symbol over, and its six bits cannot fill a byte, hence the length error. In "QR==" the R is
  // 010001, and its last four bits should be zero because one byte uses only two of them; "QQ=="
  // meets that and gives "A". The dash belongs to the URL alphabet and is not accepted.
  const struct {
    std::string text;
    std::optional<std::string> bytes;
    std::string error;
  } cases[] = {
      {"", std::string(), ""},
      {"JVBERi0=", std::string("%PDF-"), ""},
      {"QUJD", std::string("ABC"), ""},
      {"QQ==", std::string("A"), ""},
      {"JVBE\nRi0=", std::nullopt, "Invalid symbol 10, offset 4."},
      {"JVBERi0", std::nullopt, "Invalid padding"},
      {"QQ=", std::nullopt, "Invalid padding"},
      {"QUJD=", std::nullopt, "Invalid symbol 61, offset 4."},
      {"Q=Q=", std::nullopt, "Invalid symbol 81, offset 2."},
      {"QUJDR", std::nullopt, "Invalid input length: 5"},
      {"QR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"QUJ-", std::nullopt, "Invalid symbol 45, offset 3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decode_base64_strict(c.text);
    // An empty text decodes to empty bytes and is a success, so rows are told apart by whether
    // bytes is set, not by its length.
    if (c.bytes) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace documents
