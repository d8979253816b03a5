// The background-message dispatch against the devserver at 1 to 64 messages
// at once, beside the bare http_call of the same path in the same run: the
// difference is what the entry, the sender check and the reply cost on top
// of one curl child.
#include "cockpit/http_client.h"
#include "cockpit/services.h"
#include "devserver/server.h"
#include "dock/hosts.h"
#include "framework/headless/headless_app.h"
#include "report.h"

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
  fs::path dir;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "zav-msg-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    auto port = server.start(0, 8);
    if (!port) std::abort();
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::setenv("ZAV_COCKPIT_URL", ("http://127.0.0.1:" + std::to_string(server.port()) + "/").c_str(), 1);
    std::ofstream(dir / "hosts.json") << R"({"fg_domain":"fg.test"})";
    ::setenv(dock::kHostsFileVar, (dir / "hosts.json").c_str(), 1);
    fw::AppSpec spec;
    spec.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    app = fw::HeadlessApp::create(spec);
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
    auto r = cockpit::http_call("GET", "/api/fields", std::nullopt, {}, 10);
    if (!r || r->status != 200) state.SkipWithError("the devserver did not answer");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BgMessageGetFields(benchmark::State& state) {
  World& w = world();
  const fw::Json msg = {{"type", "zav-get-fields"}};
  for (auto _ : state) {
    auto r = cockpit::command::bg_message(*w.app, w.caller, msg);
    if (!r || !(*r)["ok"].get<bool>()) state.SkipWithError("the message was not answered ok");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// No server call: the dispatch alone.
void BM_BgMessageChainPeek(benchmark::State& state) {
  World& w = world();
  const fw::Json msg = {{"type", "zav-chain-fill-peek"}};
  for (auto _ : state) benchmark::DoNotOptimize(cockpit::command::bg_message(*w.app, w.caller, msg));
  state.SetItemsProcessed(state.iterations());
}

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
                 c.ns("BM_BgMessageGetFields" + tail) / 1e3, bare / 1e3, "us", "-", bench::Holds::none);
  }
  return 0;
}
