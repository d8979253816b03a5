// Foundation benchmarks, in one run:
//  - one host event beside a tab that holds many listeners of another name;
//  - the command round trip through our page bridge against a raw WebKit
//    script-message round trip in the same window (ratio and p99), and
//    against a bare WebKit user-message round trip, the road the bridge
//    takes because it carries the calling frame (bench/user_message_ext.cpp);
//  - event-log throughput with 1 and 8 threads, and a torn-line check.
// The bridge part needs a display (run it under xvfb-run); without one it is
// skipped with a note.

#include "base/evlog.h"
#include "context/context.h"
#include "framework/acl.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/gtk/gtk_app.h"
#include "framework/headless/headless_app.h"
#include "framework/platform.h"
#include "percentile.h"
#include "report.h"
#include "zav_bench_pages.h"
#include "zav_ui_files.h"

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- event log

std::filesystem::path evlog_folder() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/zav-bench-evlog-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::filesystem::path(made ? made : "/tmp/zav-bench-evlog");
  }();
  return dir;
}

void BM_Evlog(benchmark::State& state) {
  for (auto _ : state) {
    base::evlog("bench-record", fw::Json{{"seq", state.iterations()},
                                         {"url", "https://portal.example/a/b?token=secret&v=1"},
                                         {"thread", state.thread_index()}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Evlog)->Threads(1)->Threads(8)->UseRealTime();

// Lines of different threads must never interleave.
bool all_lines_whole(const std::filesystem::path& file, size_t* lines) {
  std::ifstream in(file);
  std::string line;
  *lines = 0;
  while (std::getline(in, line)) {
    ++*lines;
    auto j = fw::parse_json(line);
    if (!j || !j->is_object() || !j->contains("kind")) return false;
  }
  return true;
}

// ---------------------------------------------------------------- the UI process's part of a call

// What the shell does with one page call between the message and its reply,
// piece by piece, on the program's own grant table: read the arguments, take
// the caller's origin from the frame address, check the grant, write the
// answer. The rest of a round trip is WebKit's and the web process's.
const char* const kCallArgs = R"({"i":123})";
const char* const kLocalPage = "zav://localhost/roundtrip.html";
const char* const kCockpitPage = "https://cockpit.helmora-staging.test/app/home?tab=1";

void BM_CallParseArgs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fw::parse_json(kCallArgs));
}
BENCHMARK(BM_CallParseArgs);

void BM_CallOrigin(benchmark::State& state) {
  const char* url = state.range(0) == 0 ? kLocalPage : kCockpitPage;
  state.SetLabel(state.range(0) == 0 ? "local page" : "cockpit page");
  for (auto _ : state) benchmark::DoNotOptimize(fw::CallerOrigin::from_url(url, fw::kLocalScheme));
}
BENCHMARK(BM_CallOrigin)->DenseRange(0, 1);

void BM_CallGrantCheck(benchmark::State& state) {
  static const auto table = context::build_context(zav_ui_files()).value().grants;
  const auto origin = fw::CallerOrigin::from_url(kCockpitPage, fw::kLocalScheme);
  const std::string command = "dock_state";
  for (auto _ : state) benchmark::DoNotOptimize(table->admit(command, "main", "cockpit", origin));
}
BENCHMARK(BM_CallGrantCheck);

void BM_CallReply(benchmark::State& state) {
  const fw::Json args = *fw::parse_json(kCallArgs);
  for (auto _ : state) benchmark::DoNotOptimize(fw::dump_json(args));
}
BENCHMARK(BM_CallReply);

// ---------------------------------------------------------------- host events

// One event to the cockpit's one listener while a tab holds N listeners
// for another name: an emit reads only its own name's, so N costs nothing.
void BM_EmitBesideListeners(benchmark::State& state) {
  fw::AppSpec spec;
  auto app = fw::HeadlessApp::create(std::move(spec));
  (void)app->create_window({.label = "main"});
  for (const char* label : {"cockpit", "carrier_fg"}) {
    (void)app->window("main")->add_webview({.label = label});
    (void)app->navigate(label, fw::local_url("index.html"));
  }
  (void)app->invoke("cockpit", "event:listen", fw::Json{{"event", "probe"}});
  for (int64_t n = 0; n < state.range(0); ++n)
    (void)app->invoke("carrier_fg", "event:listen", fw::Json{{"event", "dock"}});
  // Judged, not delivered: the headless page would keep every event.
  const fw::Audience cockpit = [](const fw::EventPage& p) {
    benchmark::DoNotOptimize(p.view.label());
    return false;
  };
  const fw::Json payload = {{"kind", "clock"}, {"ok", true}, {"detail", "{}"}};
  for (auto _ : state) app->emit("probe", payload, cockpit);
  state.SetLabel(std::to_string(state.range(0)) + " listeners beside");
}
BENCHMARK(BM_EmitBesideListeners)->Arg(0)->Arg(fw::App::kMaxListeners);

// ---------------------------------------------------------------- round trips

using Clock = std::chrono::steady_clock;

struct Timings {
  std::mutex mu;
  std::string kind;  // the block being timed
  Clock::time_point last{};
  bool have_last = false;
  int block = -1;
  std::map<std::string, std::vector<double>> gaps_us;  // by kind

  void block_starts(const std::string& k, int b) {
    std::lock_guard lk(mu);
    kind = k;
    block = b;
    have_last = false;
  }
  void arrival(const std::string& k) {
    auto now = Clock::now();
    std::lock_guard lk(mu);
    if (k != kind) return;
    // Block 0 warms both roads up and is not counted.
    if (have_last && block > 0)
      gaps_us[k].push_back(std::chrono::duration<double, std::micro>(now - last).count());
    last = now;
    have_last = true;
  }
};

gboolean on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) noexcept {
  static_cast<Timings*>(data)->arrival("raw");
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), 1);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The bare user-message road's UI side: an empty reply at once.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), "bench-user") != 0) return FALSE;
  static_cast<Timings*>(data)->arrival("user");
  webkit_user_message_send_reply(message, webkit_user_message_new("bench-user", nullptr));
  return TRUE;
}

int run_round_trips() {
  auto timings = std::make_shared<Timings>();
  std::string failure;

  fw::AppSpec spec;
  spec.info = {"zav-bench", "0", "zav.bench.roundtrip"};
  spec.assets = std::make_shared<fw::Assets>(zav_bench_pages());
  spec.webext_dir = ZAV_BENCH_WEBEXT_DIR;
  spec.commands = [timings, &failure](fw::App& app, fw::Invoke& call) -> bool {
    if (call.command == "bench_echo") {
      timings->arrival("bridge");
      call.reply.resolve(call.args);
      return true;
    }
    if (call.command == "bench_block") {
      timings->block_starts(call.args.value("kind", ""), call.args.value("block", -1));
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.command == "bench_done") {
      if (call.args.contains("error")) failure = call.args["error"].dump();
      call.reply.resolve(nullptr);
      app.exit(0);
      return true;
    }
    return false;
  };
  spec.setup = [timings](fw::App& app) -> fw::Status {
    fw::WindowOptions wo;
    wo.label = "main";
    wo.title = "round trip";
    wo.width = 400;
    wo.height = 300;
    auto w = app.create_window(wo);
    if (!w) return fw::err(w.error());
    fw::WebviewOptions vo;
    vo.label = "bench";
    // ZAV_BENCH_ROAD=bridge or raw runs one road alone, for a profiler.
    std::string query = bench::quick() ? "?quick" : "";
    if (const char* road = std::getenv("ZAV_BENCH_ROAD"))
      query += (query.empty() ? "?road=" : "&road=") + std::string(road);
    vo.url = fw::local_url("roundtrip.html" + query);
    vo.bounds = {0, 0, 400, 300};
    auto v = (*w)->add_webview(std::move(vo));
    if (!v) return fw::err(v.error());
    WebKitWebView* native = fw::gtk::native_view(**v);
    if (!native) return fw::err("no native view");
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(native);
    g_signal_connect(ucm, "script-message-with-reply-received::raw", G_CALLBACK(on_raw_message),
                     timings.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "raw", nullptr);
    g_signal_connect(native, "user-message-received", G_CALLBACK(on_user_message), timings.get());
    // A bench that hangs is a failed bench.
    std::weak_ptr<fw::App> weak = app.shared_from_this();
    (void)app.start_thread("bench-limit", [weak] {
      if (!fw::real_clock().sleep_for(std::chrono::seconds(120))) return;
      if (auto a = weak.lock()) a->exit(2);
    });
    return {};
  };

  auto r = fw::gtk::run(std::move(spec));
  if (!r || *r != 0 || !failure.empty()) {
    std::fprintf(stderr, "round trip: failed (%s)\n",
                 !r                ? r.error().c_str()
                 : failure.empty() ? "timed out"
                                   : failure.c_str());
    return 1;
  }
  std::lock_guard lk(timings->mu);
  auto& bridge = timings->gaps_us["bridge"];
  auto& raw = timings->gaps_us["raw"];
  auto& user = timings->gaps_us["user"];
  const double b50 = percentile(bridge, 0.5), r50 = percentile(raw, 0.5);
  const double b99 = percentile(bridge, 0.99), r99 = percentile(raw, 0.99);
  const double u50 = percentile(user, 0.5);
  std::printf("round trip (us)   calls   p50      p99\n");
  std::printf("  bridge          %5zu   %7.1f  %7.1f\n", bridge.size(), b50, b99);
  std::printf("  raw WebKit      %5zu   %7.1f  %7.1f\n", raw.size(), r50, r99);
  std::printf("  user message    %5zu   %7.1f  %7.1f\n", user.size(), u50, percentile(user, 0.99));
  std::printf("  ratio p50 bridge/raw: %.2f; bridge p99 %s 1 ms\n", r50 > 0 ? b50 / r50 : 0.0,
              b99 < 1000 ? "<" : ">=");
  bench::row("bridge round trip p50 (vs raw WebKit message)", b50, r50, "us", "<= 1.10x",
             bench::holds(r50 > 0 && b50 <= 1.10 * r50));
  bench::row("bridge round trip p99 (vs raw WebKit message)", b99, r99, "us", "< 1000 us",
             bench::holds(b99 < 1000));
  bench::row("bridge round trip p50 (vs bare WebKit user message, the road with the frame)", b50,
             u50, "us", "-", bench::Holds::none);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 0;
  if (std::getenv("DISPLAY"))
    rc = run_round_trips();
  else
    std::printf("round trip: skipped (no display; run under xvfb-run)\n");

  const auto dir = evlog_folder();
  {
    fw::ScopedEnv env({{"ZAV_EVIDENCE_DIR", dir.string()}});
    bench::Collect c;
    bench::run_all(argc, argv, c);
    const double one = c.per_second("BM_Evlog/real_time/threads:1");
    const double eight = c.per_second("BM_Evlog/real_time/threads:8");
    if (one > 0 && eight > 0)
      bench::row("event log records/s, 8 threads (vs 1 thread)", eight, one, "/s", ">= 0.90x",
                 bench::holds(eight >= 0.9 * one));
    const double shell = c.ns("BM_CallParseArgs") + c.ns("BM_CallOrigin/0") + c.ns("BM_CallReply");
    std::printf(
        "the shell's part of one local call: %.0f ns (arguments %.0f, origin %.0f, answer %.0f; "
        "a cockpit page's origin %.0f and grant check %.0f)\n",
        shell, c.ns("BM_CallParseArgs"), c.ns("BM_CallOrigin/0"), c.ns("BM_CallReply"),
        c.ns("BM_CallOrigin/1"), c.ns("BM_CallGrantCheck"));
  }
  size_t lines = 0;
  bool whole = all_lines_whole(dir / base::kLiveLog, &lines);
  std::printf("evlog: %zu lines written, %s\n", lines,
              whole ? "no torn lines" : "TORN LINES FOUND");
  std::filesystem::remove_all(dir);
  return (whole && rc == 0) ? 0 : 1;
}
