// One page's flood of slow calls takes only its own share of the shell's
// workers, child places and curl slots, on the real binary: a carrier tab
// keeps 40 reads of a server that never answers in flight and asks a burst
// past its share, another tab's and the cockpit's calls beside it keep
// their pace and never fail; a carrier's slow relays leave another carrier
// its reads. The flooding page's own calls are served in turn.
#include "dock_e2e.h"

#include "devserver/product.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// What a page is told when it asks past its share of the blocking pool.
constexpr const char* kPoolShareFull =
    "this page's share of the blocking pool is full (8 at once and 64 waiting); try again";

// Keeps `in_flight` calls of `send` (a script expression giving a promise)
// going until window.__stopFlood, then reports {kind: "flood-done", ok,
// refused: {text: count}} once the last has answered. An answer that is an
// object with `ok` false counts as a refusal with its `error`.
std::string flood_script(const std::string& send, int in_flight) {
  return "(function(){" + kRep +
         "var s=window.__SHELL__,open=0,ok=0,refused={};var outcome=function(p){return "
         "p.then(function(v){return v&&v.ok===false?String(v.error):'ok';},function(e){"
         "return String(e);});};var one=function(){open++;outcome(" +
         send +
         ").then(function(x){if(x==='ok')ok++;else refused[x]=(refused[x]||0)+1;open--;"
         "if(!window.__stopFlood)one();else if(open===0)rep({kind:'flood-done',ok:ok,"
         "refused:refused});});};for(var i=0;i<" +
         std::to_string(in_flight) + ";i++)one();rep({kind:'flooding'});})();";
}

// Sends `count` more calls of `send` at once; reports {kind: "burst",
// outcomes: {outcome: count}} when all have answered.
std::string burst_script(const std::string& send, int count) {
  return "(function(){" + kRep + "var s=window.__SHELL__,w=[];for(var i=0;i<" +
         std::to_string(count) + ";i++)w.push((" + send +
         ").then(function(){return 'ok';},function(e){return String(e);}));"
         "Promise.all(w).then(function(r){var o={};r.forEach(function(x){o[x]=(o[x]||0)+1;});"
         "rep({kind:'burst',outcomes:o});});})();";
}

// Makes `rounds` rounds of `calls` ([command, args] pairs), one call after
// another, each timed by the page; reports {kind: "victim", where, times,
// errors}. An answer that is an object with `ok` false is an error too.
std::string victim_script(const std::string& where, const fw::Json& calls, int rounds) {
  return "(function(){" + kRep + "var s=window.__SHELL__,calls=" + fw::dump_json(calls) +
         ",times=[],errors=[],n=0,all=calls.length*" + std::to_string(rounds) +
         ";var next=function(){if(n>=all)return rep({kind:'victim',where:" +
         fw::dump_json(fw::Json(where)) +
         ",times:times,errors:errors});var c=calls[n%calls.length];n++;var t=performance.now();"
         "Promise.resolve(s.core.invoke(c[0],c[1])).then(function(v){times.push(performance.now()"
         "-t);if(v&&v.ok===false)errors.push(c[0]+': '+JSON.stringify(v));next();},function(e){"
         "times.push(performance.now()-t);errors.push(c[0]+': "
         "'+String(e));next();});};next();})();";
}

class SharesE2ETest : public DockE2ETest {
 protected:
  // The shell with a stand-in opener first on the search path (no real
  // browser starts) and the portals of `carriers` loaded, each on a page
  // of the devserver that counts as the carrier's own.
  void start_with(const std::vector<std::string>& carriers) {
    const fs::path bin = dir() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const fs::path hosts = dir() / "shares-hosts.json";
    std::ofstream(hosts) << R"({"fg_domain": "localhost", "firelight_domain": "127.0.0.1",)"
                         << R"( "amer_agent_domain": "localhost", "moo_domain": "localhost"})";
    const char* path = std::getenv("PATH");
    ASSERT_NO_FATAL_FAILURE(
        start({{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
               {"ZAV_DOCK_HOSTS_FILE", hosts.string()},
               {"ZAV_FILL_TEST_URL", std::string(kServer) + "/portal/amer/home"}}));
    for (const auto& c : carriers) {
      EXPECT_EQ(answer("carrier_open", {{"id", c}}), fw::Json(nullptr));
      // Every tab shows the same page: each answers for itself.
      ASSERT_TRUE(wait_for(
          [&] {
            if (first_of("alive", c)) return true;
            (void)drop("zav-carrier-eval-" + c, "(function(){" + kRep +
                                                    "if(window.__SHELL__)rep({kind:'alive',where:" +
                                                    fw::dump_json(fw::Json(c)) + "});})();");
            std::this_thread::sleep_for(500ms);
            return first_of("alive", c).has_value();
          },
          kPage))
          << "the " << c << " portal never loaded";
    }
  }

  std::optional<fw::Json> first_of(const std::string& kind, const std::string& where = "") {
    for (auto& r : reports_of(kind))
      if (where.empty() || text(r, "where") == where) return r;
    return std::nullopt;
  }

  // Every call of the victim answered, and 95 of 100 within 2 s.
  void expect_kept_pace(const std::string& where) {
    std::optional<fw::Json> got;
    ASSERT_TRUE(wait_for([&] { return (got = first_of("victim", where)).has_value(); }, 90s))
        << where << "'s calls never all answered";
    EXPECT_EQ((*got)["errors"], fw::Json::array()) << where << ": " << got->dump();
    std::vector<double> times = (*got)["times"].get<std::vector<double>>();
    ASSERT_FALSE(times.empty());
    std::sort(times.begin(), times.end());
    const double p95 = times[(times.size() * 95 + 99) / 100 - 1];
    EXPECT_LT(p95, 2000.0) << where << ": " << got->dump();
  }
};

const std::string kSlowRead = "s.core.invoke('server_get',{path:'/api/slow?ms=600000'})";

TEST_F(SharesE2ETest, ATabsSlowReadsLeaveTheOtherPagesCallsTheirPace) {
  ASSERT_NO_FATAL_FAILURE(start_with({"moo", "amer"}));
  ASSERT_TRUE(drop("zav-carrier-eval-amer", flood_script(kSlowRead, 40)));
  ASSERT_TRUE(wait_for([&] { return first_of("flooding").has_value(); }, 20s));
  // Past its share: what its line takes waits, the rest is refused.
  ASSERT_TRUE(drop("zav-carrier-eval-amer", burst_script(kSlowRead, 100)));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(drop(
      "zav-carrier-eval-moo",
      victim_script("moo",
                    fw::Json::array({fw::Json::array({"server_get", {{"path", "/api/slow?ms=10"}}}),
                                     fw::Json::array({"fetch_engine", fw::Json::object()})}),
                    15)));
  ASSERT_TRUE(drop(
      "zav-cockpit-eval",
      victim_script(
          "cockpit",
          fw::Json::array({fw::Json::array({"open_external", {{"url", "https://vendor.test/a"}}}),
                           fw::Json::array({"carrier_keychain", {{"req", {{"op", "held"}}}}}),
                           fw::Json::array({"server_get", {{"path", "/api/slow?ms=10"}}})}),
          10)));
  expect_kept_pace("moo");
  expect_kept_pace("cockpit");

  ASSERT_TRUE(drop("zav-carrier-eval-amer", "window.__stopFlood=true;"));
  std::optional<fw::Json> burst, done;
  ASSERT_TRUE(wait_for([&] { return (burst = first_of("burst")).has_value(); }, 90s))
      << "the burst's calls never all answered";
  // Its line took what it could hold beside the 40, and every call it took
  // was served.
  const fw::Json& outcomes = (*burst)["outcomes"];
  EXPECT_GT(outcomes.value("ok", 0), 0) << burst->dump();
  EXPECT_GT(outcomes.value(kPoolShareFull, 0), 0) << burst->dump();
  EXPECT_EQ(outcomes.value("ok", 0) + outcomes.value(kPoolShareFull, 0), 100) << burst->dump();
  ASSERT_TRUE(wait_for([&] { return (done = first_of("flood-done")).has_value(); }, 90s))
      << "the flood's calls never all answered";
  EXPECT_GE(done->value("ok", 0), 40) << done->dump();
  for (const auto& [why, n] : (*done)["refused"].items()) EXPECT_EQ(why, kPoolShareFull) << n;
  EXPECT_TRUE(shell()->running()) << shell()->describe();
}

TEST_F(SharesE2ETest, ACarriersSlowRelaysLeaveAnotherCarrierItsReads) {
  ASSERT_NO_FATAL_FAILURE(start_with({"amer", "fg"}));
  devserver::ScriptedAnswer slow{.body = R"({"fields":{},"ok":true})"};
  slow.delay = 4s;
  server_.state().product().set_answer("POST", "/api/extract-fields", slow);
  ASSERT_TRUE(drop("zav-carrier-eval-fg",
                   flood_script("s.core.invoke('bg_message',{msg:{type:'zav-extract-now'}})", 40)));
  ASSERT_TRUE(wait_for([&] { return first_of("flooding").has_value(); }, 20s));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(drop(
      "zav-carrier-eval-amer",
      victim_script(
          "amer",
          fw::Json::array({fw::Json::array({"bg_message", {{"msg", {{"type", "zav-get-fields"}}}}}),
                           fw::Json::array({"server_get", {{"path", "/api/slow?ms=10"}}}),
                           fw::Json::array({"fetch_engine", fw::Json::object()})}),
          10)));
  ASSERT_TRUE(drop(
      "zav-cockpit-eval",
      victim_script(
          "cockpit",
          fw::Json::array({fw::Json::array({"open_external", {{"url", "https://vendor.test/b"}}})}),
          15)));
  expect_kept_pace("amer");
  expect_kept_pace("cockpit");
  // The relays were served in turn meanwhile, none refused.
  ASSERT_TRUE(drop("zav-carrier-eval-fg", "window.__stopFlood=true;"));
  std::optional<fw::Json> done;
  ASSERT_TRUE(wait_for([&] { return (done = first_of("flood-done")).has_value(); }, 90s))
      << "the relays never all answered";
  EXPECT_EQ((*done)["refused"], fw::Json::object()) << done->dump();
  EXPECT_GE(done->value("ok", 0), 40) << done->dump();
  EXPECT_TRUE(shell()->running()) << shell()->describe();
}

}  // namespace
}  // namespace e2e
