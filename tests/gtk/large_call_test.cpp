// A granted page's large calls beside another page's small ones, in real
// WebKit: reading a large call's arguments holds no page's calls up, and
// what the calls in flight may hold is bounded.

#include "page_test.h"

#include "framework/call_lines.h"
#include "framework/protocol.h"

#include <atomic>
#include <string>
#include <thread>

namespace fw::gtk::test {
namespace {

// The longest a cockpit's small call may take beside the large ones. With
// the arguments read on the main thread, one large call held every page up
// for seconds (the worst small call took 6.8 to 9.2 s here); read off it,
// the worst is some 20 ms on an idle machine, and up to about a second when
// the machine's cores are all taken by other tests.
constexpr double kSmallCallWorstMs = 2500.0;

const char* kReportHere =
    "window.report = (key, value) => __SHELL__.core.invoke('test:report', {key, value});";

class LargeCallTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(server_.ok());
    server_.page("/carrier.html", "<!doctype html><title>carrier</title>");
  }

  // The app with `app:name` granted to the loopback pages.
  AppSpec spec_with_name() {
    AppSpec spec = base_spec();
    spec.grants = remote_grants({"http://127.0.0.1:*"}, {"app:name"}, spec.grants.get());
    return spec;
  }

  // The cockpit's small calls, each timed, from now until small.stop; the
  // worst time and the count are reported as "small".
  void start_small_calls() {
    ASSERT_TRUE(eval(*cockpit_, R"(
      window.small = {worst: 0, count: 0, stop: false};
      (async () => {
        while (!small.stop) {
          const t = performance.now();
          await __SHELL__.core.invoke('test:echo', {n: small.count});
          small.worst = Math.max(small.worst, performance.now() - t);
          small.count++;
          await new Promise(r => setTimeout(r, 5));
        }
        report('small', {worst: small.worst, count: small.count});
      })();
      0)"));
  }
  Json stop_small_calls() {
    EXPECT_TRUE(eval(*cockpit_, "small.stop = true; 0"));
    return wait_report("small");
  }

  // The cockpit on a local page, a carrier tab on a loopback one, both loaded.
  void open_pages() {
    cockpit_ = view(*main_, "cockpit", local_url("index.html"), {0, 0, 400, 300});
    carrier_ = view(*main_, "carrier_x", server_.url("/carrier.html"), {400, 0, 400, 300});
    ASSERT_TRUE(wait_loaded(*cockpit_));
    ASSERT_TRUE(wait_loaded(*carrier_));
    for (auto* v : {cockpit_.get(), carrier_.get()})
      ASSERT_TRUE(eval(*v, std::string(kReportHere) + "; 0"));
  }

  TestServer server_;
  std::shared_ptr<Webview> cockpit_;
  std::shared_ptr<Webview> carrier_;
};

// Eight 63 MiB calls, one after another, from the carrier tab, while the
// cockpit makes small calls: every small call is answered within the bound.
TEST_F(LargeCallTest, EightLargeCallsOfOnePageLeaveAnothersSmallCallsQuick) {
  start_main(spec_with_name());
  ASSERT_NO_FATAL_FAILURE(open_pages());
  ASSERT_NO_FATAL_FAILURE(start_small_calls());
  ASSERT_TRUE(eval(*carrier_, R"(
    (async () => {
      const big = 'x'.repeat(63 * 1024 * 1024);
      const answers = [];
      for (let i = 0; i < 8; i++) {
        try { answers.push(await __SHELL__.core.invoke('app:name', {big})); }
        catch (e) { answers.push('refused: ' + e); }
      }
      report('large', answers);
    })();
    0)"));
  const Json large = wait_report("large", 110s);
  EXPECT_EQ(large, Json(std::vector<std::string>(8, "Zav Test")));
  const Json small = stop_small_calls();
  ASSERT_TRUE(small.is_object()) << small;
  EXPECT_GT(small["count"].get<int>(), 8);
  EXPECT_LT(small["worst"].get<double>(), kSmallCallWorstMs);
}

// A command that reads its large arguments has them read off the main
// thread, and a page's calls in flight hold at most 128 MiB: with the
// readers held busy, two 63 MiB calls wait and the third is refused at once.
// Once read, the two are answered in order, and the cockpit's small calls
// never waited long meanwhile (read on the main thread, each such call held
// them up for seconds).
TEST_F(LargeCallTest, LargeArgumentsAreReadOffTheMainThreadAndTheCallsInFlightAreBounded) {
  AppSpec spec = spec_with_name();
  spec.runtime.task_threads = 2;
  // The size of `big`, for a call that has it; otherwise the fixture's.
  spec.commands = [base = spec.commands](App& app, Invoke& call) {
    if (call.command == "test:echo" && call.args.is_object() && call.args.contains("big")) {
      call.reply.resolve(call.args["big"].get_ref<const std::string&>().size());
      return true;
    }
    return base(app, call);
  };
  start_main(std::move(spec));
  ASSERT_NO_FATAL_FAILURE(open_pages());

  // Both readers busy until released (also when the test fails).
  std::atomic<bool> release{false};
  std::atomic<int> busy{0};
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release_at_end{release};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(app_->runtime().spawn([&] {
      ++busy;
      while (!release) std::this_thread::sleep_for(5ms);
    }));
  ASSERT_TRUE(wait_until([&] { return busy == 2; }));

  ASSERT_NO_FATAL_FAILURE(start_small_calls());
  ASSERT_TRUE(eval(*carrier_, R"(
    (async () => {
      const big = 'x'.repeat(63 * 1024 * 1024);
      const order = [];
      const calls = [0, 1, 2].map(i => __SHELL__.core.invoke('test:echo', {big}).then(
          size => { order.push(i); return size; },
          e => { window.refused = {i, e: String(e)}; return 'refused'; }));
      report('large', {answers: await Promise.all(calls), order});
    })();
    0)"));
  // Read from the page: its own calls wait behind the two.
  ASSERT_TRUE(wait_true(*carrier_, "window.refused !== undefined", 60s));
  EXPECT_EQ(js(*carrier_, "window.refused"), (Json{{"i", 2}, {"e", kCallsHeldFull}}));
  EXPECT_FALSE(reports_.contains("large"));

  release = true;
  const Json large = wait_report("large", 100s);
  const std::size_t size = (std::size_t{63} << 20);
  EXPECT_EQ(large, (Json{{"answers", {size, size, "refused"}}, {"order", {0, 1}}}));
  const Json small = stop_small_calls();
  ASSERT_TRUE(small.is_object()) << small;
  EXPECT_LT(small["worst"].get<double>(), kSmallCallWorstMs);
}

}  // namespace
}  // namespace fw::gtk::test
