// Cockpit link benchmarks, in one run, against the devserver in-process on a
// free port:
//  - http_call per call (spawn, config on a pipe, answer split) at 1 and 32
//    concurrent calls, beside a bare curl of the same request through
//    fw::run_process (the floor: one child per call, no config, no parse);
//  - pushes from /live to the cockpit page at 100 frames/s: latency p50/p99
//    from the server's send to the page's listener (the live socket, the
//    event emission and the page bridge), beside the same frames read by a
//    bare Beast client on the same server, all on the one wall clock; the
//    first frames warm the roads and are not counted. Needs a display (run
//    it under xvfb-run); without one that part is skipped with a note. A
//    watchdog ends a push run that does not finish with an error.

#include "cockpit_link/http_client.h"
#include "cockpit_link/services.h"
#include "devserver/server.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/gtk/gtk_app.h"
#include "framework/headless/headless_app.h"
#include "framework/process.h"
#include "framework/threads.h"
#include "percentile.h"
#include "report.h"
#include "zav_bench_cockpit_link_pages.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

devserver::Server& server() {
  static devserver::Server s;
  return s;
}
std::string origin() { return "http://127.0.0.1:" + std::to_string(server().port()); }

// ---------------------------------------------------------------- http_call

void BM_BareCurl(benchmark::State& state) {
  const std::string url = origin() + "/api/echo";
  fw::ProcessOptions opts;
  opts.capture_stdout = true;
  opts.timeout = std::chrono::seconds(20);
  for (auto _ : state) {
    auto r = fw::run_process({"curl", "-s", "-g", "--max-time", "10", "-w", "\n%{http_code}", url},
                             opts);
    if (!r || r->exit_code != 0) state.SkipWithError("bare curl failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurl)->Threads(1)->Threads(32)->UseRealTime();

void BM_HttpCall(benchmark::State& state) {
  static const auto app = fw::HeadlessApp::create(fw::AppSpec{});
  const cockpit_link::Headers headers = {{"Accept", "application/json"}};
  for (auto _ : state) {
    auto r =
        cockpit_link::http_call(*app, "GET", "/api/echo?case=bench", std::nullopt, headers, 10);
    if (!r || r->status != 200) state.SkipWithError("http_call failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpCall)->Threads(1)->Threads(32)->UseRealTime();

// ---------------------------------------------------------------- pushes

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

constexpr int kWarmFrames = 50;                                 // sent first, not counted
const int kFrames = kWarmFrames + (bench::quick() ? 50 : 600);  // 6.5 s at 100 frames/s
constexpr auto kFrameGap = 10ms;
constexpr auto kReadyLimit = 20s;  // the page listening and both readers on /live
constexpr auto kDrain = 1s;        // after the last frame, for stragglers
constexpr auto kFlushLimit = 5s;   // the page hands its arrivals over
constexpr auto kWatchdog = 45s;    // the whole push part, whatever happens

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the two roads saw, by frame number, on the one wall clock.
struct PushRun {
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<double> sent = std::vector<double>(kFrames, -1);
  std::map<int, double> page, bare;  // frame → arrival
  bool page_ready = false, page_flushed = false, bare_open = false;
  double page_clock_step_ms = -1;
  std::string failure;

  void arrived(std::map<int, double>& road, int seq, double at) {
    if (seq >= 0 && seq < kFrames) road.emplace(seq, at);
  }
  void fail(std::string why) {
    std::lock_guard lk(mu);
    if (failure.empty()) failure = std::move(why);
  }
  template <typename Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, fw::current_stop_token(), limit, pred);
  }
};

// The baseline: a bare Beast client on the same /live, on an io_context of
// its own that the thread's stop ends.
void bare_reader(std::uint16_t port, PushRun& run) {
  namespace websocket = beast::websocket;
  asio::io_context ioc;
  std::stop_callback on_stop(fw::current_stop_token(), [&] { ioc.stop(); });
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::flat_buffer buffer;
  std::function<void()> read_next = [&] {
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      const double at = wall_ms();
      auto j = fw::parse_json(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (j && j->is_object() && j->contains("seq") && (*j)["seq"].is_number_integer()) {
        std::lock_guard lk(run.mu);
        run.arrived(run.bare, (*j)["seq"].get<int>(), at);
      }
      read_next();
    });
  };
  beast::get_lowest_layer(ws).expires_after(5s);
  beast::get_lowest_layer(ws).async_connect(
      asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code ec) {
        if (ec) return run.fail("bare client: " + ec.message());
        ws.async_handshake("127.0.0.1:" + std::to_string(port), "/live",
                           [&](beast::error_code hec) {
                             if (hec) return run.fail("bare client: " + hec.message());
                             beast::get_lowest_layer(ws).expires_never();
                             {
                               std::lock_guard lk(run.mu);
                               run.bare_open = true;
                             }
                             run.cv.notify_all();
                             read_next();
                           });
      });
  ioc.run_for(kWatchdog);
}

// The measuring thread: waits for both readers, sends the frames at 100/s to
// every open /live connection, then has the page hand over what it noted.
void send_frames(const std::weak_ptr<fw::App>& weak, PushRun& run) {
  auto end = [&](int code, std::string why) {
    if (!why.empty()) run.fail(std::move(why));
    if (auto a = weak.lock()) a->exit(code);
  };
  auto& product = server().state().product();
  // Both readers on /live (the bare client and the cockpit's live socket)
  // and the page listening.
  auto ready = [&] {
    std::lock_guard lk(run.mu);
    return run.page_ready && run.bare_open;
  };
  const auto ready_by = std::chrono::steady_clock::now() + kReadyLimit;
  while (!ready() || product.live_links().size() < 2) {
    if (std::chrono::steady_clock::now() > ready_by)
      return end(1, "the page or a /live reader was not ready within " +
                        std::to_string(std::chrono::seconds(kReadyLimit).count()) + " s");
    if (!fw::real_clock().sleep_for(50ms)) return;
  }

  auto links = product.live_links();
  auto next = std::chrono::steady_clock::now();
  for (int seq = 0; seq < kFrames; ++seq) {
    const std::string frame = fw::dump_json(fw::Json{{"type", "bench"}, {"seq", seq}});
    const double at = wall_ms();
    for (auto& link : links) link->send_text(frame);
    {
      std::lock_guard lk(run.mu);
      run.sent[static_cast<std::size_t>(seq)] = at;
    }
    next += kFrameGap;
    auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    if (wait.count() > 0 && !fw::real_clock().sleep_for(wait)) return;
  }
  if (!fw::real_clock().sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kDrain)))
    return;
  if (auto a = weak.lock())
    a->emit("bench-flush", nullptr, [](const fw::EventPage&) { return true; });
  if (!run.wait(kFlushLimit, [&] { return run.page_flushed; })) {
    if (!fw::stop_requested()) end(1, "the page did not hand over its arrivals within 5 s");
    return;
  }
  end(0, "");
}

// Runs the cockpit page in a real GTK application with the live socket, and
// the bare client beside it. False on a failed run (said on standard error).
bool measure_pushes(PushRun& run) {
  fw::ThreadGroup bare("the bare /live client");
  if (auto s = bare.start("bare-live", [&run] { bare_reader(server().port(), run); }); !s) {
    std::fprintf(stderr, "pushes: %s\n", s.error().c_str());
    return false;
  }
  fw::AppSpec spec;
  spec.info = {"zav-bench", "0", "zav.bench.push"};
  spec.assets = std::make_shared<fw::Assets>(zav_bench_cockpit_link_pages());
  spec.commands = [&run](fw::App&, fw::Invoke& call) -> bool {
    const fw::Json& a = call.args;
    if (call.command == "bench_ready") {
      std::lock_guard lk(run.mu);
      run.page_ready = true;
      if (a.is_object() && a.contains("clock_step_ms") && a["clock_step_ms"].is_number())
        run.page_clock_step_ms = a["clock_step_ms"].get<double>();
    } else if (call.command == "bench_arrivals") {
      std::lock_guard lk(run.mu);
      if (a.is_object() && a.contains("arrivals") && a["arrivals"].is_array())
        for (const auto& p : a["arrivals"])
          if (p.is_array() && p.size() == 2 && p[0].is_number_integer() && p[1].is_number())
            run.arrived(run.page, p[0].get<int>(), p[1].get<double>());
      run.page_flushed = true;
    } else {
      return false;
    }
    run.cv.notify_all();
    call.reply.resolve(nullptr);
    return true;
  };
  spec.setup = [&run](fw::App& app) -> fw::Status {
    auto w =
        app.create_window({.label = "main", .title = "push latency", .width = 400, .height = 300});
    if (!w) return fw::err(w.error());
    fw::WebviewOptions vo;
    vo.label = "cockpit";  // the live socket's pushes go to the cockpit webview
    vo.url = fw::local_url("push_latency.html");
    vo.bounds = {0, 0, 400, 300};
    if (auto v = (*w)->add_webview(std::move(vo)); !v) return fw::err(v.error());
    cockpit_link::spawn_live_socket(app.shared_from_this());
    return app.start_thread("bench-push",
                            [weak = app.weak_from_this(), &run] { send_frames(weak, run); });
  };
  auto code = fw::gtk::run(std::move(spec));
  bare.stop_and_join(fw::ThreadGroup::kJoinLimit);
  std::lock_guard lk(run.mu);
  if (!code || *code != 0 || !run.failure.empty()) {
    std::fprintf(stderr, "pushes: failed (%s)\n",
                 !run.failure.empty() ? run.failure.c_str()
                 : !code              ? code.error().c_str()
                                      : "the application failed");
    return false;
  }
  return true;
}

struct RoadNumbers {
  std::size_t got = 0;
  double p50 = 0, p99 = 0, min = 0;
};

// Latencies of the counted frames, each arrival read through `clock`.
RoadNumbers road_numbers(const PushRun& run, const std::map<int, double>& road,
                         const std::function<double(double)>& clock) {
  std::vector<double> ms;
  for (auto [seq, at] : road)
    if (seq >= kWarmFrames && run.sent[static_cast<std::size_t>(seq)] >= 0)
      ms.push_back(clock(at) - run.sent[static_cast<std::size_t>(seq)]);
  RoadNumbers n;
  n.got = ms.size();
  n.p50 = percentile(ms, 0.5);
  n.p99 = percentile(ms, 0.99);
  n.min = ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
  return n;
}

int run_pushes() {
  // A bench that hangs is a failed bench: whatever blocks, the process ends
  // with an error after kWatchdog.
  fw::ThreadGroup watchdog("the push watchdog");
  (void)watchdog.start("push-watchdog", [] {
    if (!fw::real_clock().sleep_for(
            std::chrono::duration_cast<std::chrono::milliseconds>(kWatchdog)))
      return;
    std::fprintf(stderr, "pushes: failed (no end within %lld s; watchdog)\n",
                 static_cast<long long>(std::chrono::seconds(kWatchdog).count()));
    std::fflush(nullptr);
    std::_Exit(3);
  });
  PushRun run;
  if (!measure_pushes(run)) return 1;
  const double step = run.page_clock_step_ms;
  if (!(step > 0 && step <= 16)) {
    std::fprintf(stderr, "pushes: failed (the page's clock step, %.3f ms, is unusable)\n", step);
    return 1;
  }

  // The page's clock is cut down to whole steps: an arrival it reads as t
  // happened in [t, t + step). Its latencies are counted at t + step, never
  // less than they were; the baseline is shown exact and read the same way.
  auto page_clock = [step](double at) { return at + step; };
  auto cut_clock = [step](double at) { return std::floor(at / step) * step + step; };
  auto exact = [](double at) { return at; };
  const auto page = road_numbers(run, run.page, page_clock);
  const auto bare_cut = road_numbers(run, run.bare, cut_clock);
  const auto bare = road_numbers(run, run.bare, exact);
  const std::size_t counted = kFrames - kWarmFrames;
  std::printf(
      "pushes at 100 frames/s: %zu frames after %d warm-up, ms from the server's send to arrival\n",
      counted, kWarmFrames);
  std::printf("  %-44s %5s %5s %7s %7s %7s\n", "road", "got", "lost", "p50", "p99", "min");
  auto row = [counted](const char* name, const RoadNumbers& n) {
    std::printf("  %-44s %5zu %5zu %7.2f %7.2f %7.2f\n", name, n.got, counted - n.got, n.p50, n.p99,
                n.min);
  };
  row("live socket -> cockpit page (at most)", page);
  row("bare Beast client, on the page's clock", bare_cut);
  row("bare Beast client, exact (baseline)", bare);
  std::printf("  the page's clock steps %.3f ms: its times are rounded up to the next step\n",
              step);
  if (page.got > 0 && page.min < 0)
    std::printf("  warning: a page arrival before its send (%.2f ms): the clocks disagree\n",
                page.min);
  std::printf("  goal page p50 < 5 ms: %s (page p50 at most %.2f ms; baseline %.2f ms)\n",
              page.got > 0 && page.p50 < 5 ? "met" : "NOT met", page.p50, bare.p50);
  const bool all = page.got == counted;
  bench::row("pushes /live to cockpit page p50 (vs bare client, page's clock)", page.p50,
             bare_cut.p50, "ms", "<= 1.5x, no frame lost",
             bench::holds(all && bare_cut.p50 > 0 && page.p50 <= 1.5 * bare_cut.p50));
  bench::row("pushes /live to cockpit page p99 (vs bare client, page's clock)", page.p99,
             bare_cut.p99, "ms", "<= 2x, no frame lost",
             bench::holds(all && bare_cut.p99 > 0 && page.p99 <= 2 * bare_cut.p99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto port = server().start(0, 4);
  if (!port) {
    std::fprintf(stderr, "devserver: %s\n", port.error().c_str());
    return 1;
  }
  const std::filesystem::path evidence =
      std::filesystem::temp_directory_path() / ("zav-bench-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(evidence);
  fw::ScopedEnv env({{"ZAV_COCKPIT_URL", origin()}, {"ZAV_EVIDENCE_DIR", evidence.string()}});

  bench::Collect c;
  bench::run_all(argc, argv, c);
  for (const char* threads : {"1", "32"}) {
    const std::string tail = std::string("/real_time/threads:") + threads;
    if (const double curl = c.ns("BM_BareCurl" + tail); curl > 0)
      bench::row(std::string("http_call, ") + threads + " at once (vs bare curl)",
                 c.ns("BM_HttpCall" + tail) / 1e3, curl / 1e3, "us", "-", bench::Holds::none);
  }

  int rc = 0;
  if (std::getenv("DISPLAY"))
    rc = run_pushes();
  else
    std::printf("pushes: skipped (no display; run under xvfb-run)\n");
  server().stop();
  std::filesystem::remove_all(evidence);
  return rc;
}
