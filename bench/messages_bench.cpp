// The background-message dispatch against the devserver at 1 to 64 messages
// at once, beside the bare http_call of the same path in the same run: the
// difference is what the entry, the sender check and the reply cost on top
// of one curl child. And the dispatch path itself: quick calls through the
// command table while 16 slow relays are in flight.
#include "cockpit_link/http_client.h"
#include "cockpit_link/services.h"
#include "devserver/server.h"
#include "dock/hosts.h"
#include "framework/headless/headless_app.h"
#include "percentile.h"
#include "report.h"
#include "shell/assembly.h"
#include "support/mute_server.h"
#include "support/private_env.h"
#include "unit/framework/test_grants.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

struct World {
  devserver::Server server;
  std::shared_ptr<fw::HeadlessApp> app;
  fw::Caller caller;
  cockpit_link::BgTable table = cockpit_link::own_bg_table();
  fs::path dir;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "zav-msg-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    auto port = server.start(0, 8);
    if (!port) std::abort();
    test_support::apply_private_env(dir);
    ::setenv("ZAV_COCKPIT_URL", ("http://127.0.0.1:" + std::to_string(server.port()) + "/").c_str(),
             1);
    std::ofstream(dir / "hosts.json") << R"({"fg_domain":"fg.test"})";
    ::setenv(dock::kHostsFileVar, (dir / "hosts.json").c_str(), 1);
    app = fw::HeadlessApp::create(shell::assemble_app(
        {.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"}}));
    caller.window = "main";
    caller.webview = "carrier_fg";
    caller.origin = fw::CallerOrigin::from_url("https://portal.fg.test/quote", "zav");
  }
  ~World() {
    server.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_BareHttpCall(benchmark::State& state) {
  world();
  for (auto _ : state) {
    auto r = cockpit_link::http_call(*world().app, "GET", "/api/fields", std::nullopt, {}, 10);
    if (!r || r->status != 200) state.SkipWithError("the devserver did not answer");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BgMessageGetFields(benchmark::State& state) {
  World& w = world();
  const fw::Json msg = {{"type", "zav-get-fields"}};
  for (auto _ : state) {
    auto r = cockpit_link::command::bg_message(*w.app, w.table, w.caller, msg);
    if (!r || !(*r)["ok"].get<bool>()) state.SkipWithError("the message was not answered ok");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// No server call: the dispatch alone.
void BM_BgMessageChainPeek(benchmark::State& state) {
  World& w = world();
  const fw::Json msg = {{"type", "zav-chain-fill-peek"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(cockpit_link::command::bg_message(*w.app, w.table, w.caller, msg));
  state.SetItemsProcessed(state.iterations());
}

// The application as the shell wires its command table, its cockpit on a
// server that never answers, and a carrier page whose relays wait on it.
struct SlowWorld {
  test_support::MuteServer mute;
  std::shared_ptr<fw::HeadlessApp> app;
  std::vector<fw::PendingCall> relays;

  SlowWorld() {
    World& w = world();  // folders, hosts table
    const std::string cockpit = "http://127.0.0.1:" + std::to_string(mute.port()) + "/";
    ::setenv("ZAV_COCKPIT_URL", cockpit.c_str(), 1);
    ::setenv("ZAV_QUIETRETRY_OFF", "1", 1);
    app = fw::HeadlessApp::create(shell::assemble_app({
        .info = w.app->info(),
        .grants = fw::testing::build_table({
            {{"main"}, {"carrier_fg"}, {"https://*.fg.test"}, {"bg_message"}},
            {{"main"}, {"cockpit"}, {"http://127.0.0.1:*"}, {"dock_state", "engine_delivery"}},
        }),
    }));
    auto window =
        app->create_window({.label = "main", .title = "bench", .width = 1600, .height = 1000});
    if (!window) std::abort();
    for (auto [label, url] :
         {std::pair{"cockpit", cockpit + "app"}, {"carrier_fg", "https://portal.fg.test/quote"}}) {
      fw::WebviewOptions v;
      v.label = label;
      v.url = url;
      if (!(*window)->add_webview(std::move(v))) std::abort();
    }
    app->pump();
  }
  ~SlowWorld() {
    app->exit(0);
    (void)app->stop_threads();
  }
  // Tops the relays in flight up to `n` (curl gives up on each after 10 s).
  void keep_in_flight(size_t n) {
    std::erase_if(relays, [](const fw::PendingCall& c) { return c.answered(); });
    while (relays.size() < n)
      relays.push_back(
          app->invoke("carrier_fg", "bg_message", {{"msg", {{"type", "zav-get-fields"}}}}));
  }
};

// engine_delivery (an async task) and dock_state (answered in the
// dispatcher) from the cockpit, each iteration with 16 relays in flight.
void BM_QuickCallsBesideSixteenSlowRelays(benchmark::State& state) {
  SlowWorld w;
  w.keep_in_flight(16);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (w.mute.connections() < 16 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (w.mute.connections() < 16) state.SkipWithError("the relays never reached the server");
  std::vector<double> ms;
  std::uint64_t id = 1;
  for (auto _ : state) {
    state.PauseTiming();
    w.keep_in_flight(16);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto delivery = w.app->invoke("cockpit", "engine_delivery",
                                  {{"reqId", id++}, {"status", 200}, {"body", ""}});
    auto dock = w.app->invoke("cockpit", "dock_state");
    if (!delivery.wait(std::chrono::seconds(30)) || !dock.answered())
      state.SkipWithError("a quick call got no answer");
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.SetLabel(percentile(ms, 0.99) < 50 ? "under 50 ms" : "OVER 50 ms");
}

BENCHMARK(BM_QuickCallsBesideSixteenSlowRelays)->Iterations(500)->UseRealTime();

BENCHMARK(BM_BareHttpCall)->ThreadRange(1, 64)->UseRealTime();
BENCHMARK(BM_BgMessageGetFields)->ThreadRange(1, 64)->UseRealTime();
BENCHMARK(BM_BgMessageChainPeek)->ThreadRange(1, 64)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::Collect c;
  bench::run_all(argc, argv, c);
  for (const char* threads : {"1", "8", "64"}) {
    const std::string tail = std::string("/real_time/threads:") + threads;
    if (const double bare = c.ns("BM_BareHttpCall" + tail); bare > 0)
      bench::row(std::string("bg_message get-fields, ") + threads + " at once (vs bare http_call)",
                 c.ns("BM_BgMessageGetFields" + tail) / 1e3, bare / 1e3, "us", "-",
                 bench::Holds::none);
  }
  return 0;
}
