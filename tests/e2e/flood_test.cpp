// What one page sends can never cut off another page's channel, on the
// real binary: a carrier tab floods probes beside a busy cockpit, and
// another floods tab broadcasts beside a busy carrier tab; the large ones
// are refused, the rest pass the busy page's bound, and each busy page's
// next call still answers. A tab's listeners are bounded, and the
// cockpit's calls answer beside a tab that holds all it may.
#include "dock_e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The longest a busy page spins; it stops once the flood beside it has
// ended.
constexpr int kBusyMs = 90000;
// Past a busy page's bound four times over, in parts a page may send.
constexpr int kParts = 1200;
constexpr int kPartBytes = 60 * 1024;

// A script's report through the devserver: rep({kind, ...}).
// Makes the page listen for `event` (counting what it hears), then spin
// reading nothing until the devserver holds the flood's report (asked
// synchronously, which reads nothing of the page's channel either), then call
// `command` with `args` and report
// {kind: "after", where, busy: [from, to], heard, ok, value or error}.
std::string busy_script(const std::string& where, const std::string& event,
                        const std::string& command, const fw::Json& args) {
  return "(function(){" + kRep + "var s=window.__SHELL__;window.__flooded=0;s.event.listen(" +
         fw::dump_json(fw::Json(event)) +
         ",function(){window.__flooded++;}).then(function(){"
         "rep({kind:'busy',where:" +
         fw::dump_json(fw::Json(where)) +
         "});setTimeout(function(){var t0=Date.now(),asked=0;while(Date.now()<t0+" +
         std::to_string(kBusyMs) +
         "){if(Date.now()-asked>250){asked=Date.now();var x=new XMLHttpRequest();"
         "x.open('GET','/__test/reports',false);x.send();"
         "if(x.responseText.indexOf('\"kind\":\"flood\"')>=0)break;}}var "
         "t1=Date.now();s.core.invoke(" +
         fw::dump_json(fw::Json(command)) + "," + fw::dump_json(args) +
         ").then(function(v){rep({kind:'after',where:" + fw::dump_json(fw::Json(where)) +
         ",busy:[t0,t1],heard:window.__flooded,ok:true,value:v===undefined?null:v});},"
         "function(e){rep({kind:'after',where:" +
         fw::dump_json(fw::Json(where)) +
         ",busy:[t0,t1],heard:window.__flooded,ok:false,error:String(e)});});},200);});})();";
}

// Makes the page send nine 8 MiB parts and then kParts parts of kPartBytes,
// each through `send(part)` (a script expression giving a promise), and
// report {kind: "flood", began, to, large: [the large ones' outcomes], passed:
// how many small ones were taken}. An answer that is an object with `ok`
// false counts as a refusal with its `error`.
std::string flood_script(const std::string& send) {
  return "(function(){" + kRep + "var s=window.__SHELL__;var send=function(part){return " + send +
         ";};var outcome=function(p){return p.then(function(v){"
         "return v&&v.ok===false?String(v.error):'taken';},function(e){return String(e);});};"
         "var large='x'.repeat(8<<20),small='y'.repeat(" +
         std::to_string(kPartBytes) +
         ");var t0=Date.now(),big=[],n=0;"
         "for(var i=0;i<9;i++)big.push(outcome(send(large)));"
         "Promise.all(big).then(function(large){var passed=0;var next=function(){"
         "if(n>=" +
         std::to_string(kParts) +
         ")return rep({kind:'flood',began:t0,to:Date.now(),large:large,passed:passed});"
         "var wave=[];for(var k=0;k<50;k++,n++)wave.push(outcome(send(small)));"
         "Promise.all(wave).then(function(r){r.forEach(function(x){if(x==='taken')passed++;});"
         "next();});};next();});})();";
}

class FloodE2ETest : public DockE2ETest {
 protected:
  // The shell with the National Life portal on loopback, loaded; with
  // `fg_too` the F&G portal beside it.
  void start_with_portal(bool fg_too = false) {
    const fs::path file = dir() / "flood-hosts.json";
    std::ofstream(file) << (fg_too ? R"({"nationallife_portal_domain": "localhost",
                                        "fg_domain": "localhost", "firelight_domain": "127.0.0.1"})"
                                   : R"({"nationallife_portal_domain": "localhost"})");
    ASSERT_NO_FATAL_FAILURE(start({{"ZAV_DOCK_HOSTS_FILE", file.string()}}));
    ASSERT_TRUE(wait_for([&] { return portal_reported("nationallife", "portal"); }, kPage))
        << "the National Life portal never loaded";
    if (!fg_too) return;
    EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
    ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "portal"); }, kPage))
        << "the F&G portal never loaded";
  }

  std::optional<fw::Json> first_of(const std::string& kind, const std::string& where = "") {
    for (auto& r : reports_of(kind))
      if (where.empty() || text(r, "where") == where) return r;
    return std::nullopt;
  }

  // Makes the page behind `busy_trigger` busy, floods it from the page
  // behind `flood_trigger`, and checks that the busy page's next call
  // answered and that the large parts were refused with `refusal`.
  void flood_beside_busy(const std::string& where, const std::string& busy_trigger,
                         const std::string& event, const std::string& command, const fw::Json& args,
                         const std::string& flood_trigger, const std::string& send,
                         const std::string& refusal) {
    ASSERT_TRUE(drop(busy_trigger, busy_script(where, event, command, args)));
    ASSERT_TRUE(wait_for([&] { return first_of("busy", where).has_value(); }, 15s))
        << where << " never listened";
    std::this_thread::sleep_for(1s);  // the page spins now
    ASSERT_TRUE(drop(flood_trigger, flood_script(send)));
    std::optional<fw::Json> flood, after;
    ASSERT_TRUE(wait_for([&] { return (flood = first_of("flood")).has_value(); }, 60s))
        << "the flood never ended";
    ASSERT_TRUE(wait_for([&] { return (after = first_of("after", where)).has_value(); }, 60s))
        << where << " never reported after its spin";
    // The flood ended while the page still spun: it met a page that read
    // nothing.
    EXPECT_LT(flood->value("to", 0.0), (*after)["busy"][1].get<double>())
        << flood->value("began", 0.0) << " " << after->dump();
    EXPECT_EQ((*flood)["large"], fw::Json(std::vector<std::string>(9, refusal)));
    EXPECT_EQ(flood->value("passed", 0), kParts);
    EXPECT_EQ(after->value("ok", false), true) << after->dump();
    EXPECT_FALSE(after->contains("error")) << after->value("error", "");
    // It lost what passed its bound, not all of it.
    const int heard = after->value("heard", 0);
    EXPECT_GT(heard, 0) << after->dump();
    EXPECT_LT(heard, kParts) << after->dump();
  }
};

TEST_F(FloodE2ETest, ACarriersProbesBesideABusyCockpitLeaveItsChannelOpen) {
  ASSERT_NO_FATAL_FAILURE(start_with_portal());
  ASSERT_NO_FATAL_FAILURE(
      flood_beside_busy("cockpit", "zav-cockpit-eval", "probe", "app:name", fw::Json::object(),
                        "zav-carrier-eval-nationallife",
                        "s.core.invoke('probe_report',{probe:{kind:'flood',ok:true,detail:part}})",
                        "the probe is larger than the 64 KiB that a page may send to other pages"));
  EXPECT_EQ(text(*first_of("after", "cockpit"), "value"), kProductName);
  // The cockpit's page API still answers a call made from outside.
  EXPECT_EQ(answer("app:name", fw::Json::object()), kProductName);
}

TEST_F(FloodE2ETest, TabBroadcastsBesideABusyCarrierTabLeaveItsChannelOpen) {
  ASSERT_NO_FATAL_FAILURE(start_with_portal(true));
  ASSERT_NO_FATAL_FAILURE(flood_beside_busy(
      "nationallife", "zav-carrier-eval-nationallife", "zav-tab", "probe_report",
      {{"probe", {{"kind", "after"}, {"ok", true}, {"detail", "{}"}}}}, "zav-carrier-eval-fg",
      "s.core.invoke('bg_message',{msg:{type:'zav-part2-beat',note:part}})",
      "the note is larger than the 64 KiB that a page may send to other pages"));
  // The tab hears the next broadcast.
  fw::Json r = invoke_in("zav-carrier-eval-fg", "bg_message",
                         {{"msg", {{"type", "zav-part2-beat"}, {"note", "after the flood"}}}});
  EXPECT_EQ(r.value("ok", false), true) << r.dump();
}

// A carrier tab that tries to register 300,000 listeners is refused past
// the document's bound, as is a 40 MiB event name, and the cockpit's calls
// still answer as an idle shell's do.
TEST_F(FloodE2ETest, ListenersPastTheBoundAreRefusedAndTheCockpitStillAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_with_portal());
  // Waves of a thousand; it stops trying two waves after the first refusal.
  ASSERT_TRUE(
      drop("zav-carrier-eval-nationallife",
           "(function(){" + kRep +
               "var s=window.__SHELL__,granted=0,tried=0,refused={},late=0;"
               "var note=function(e){e=String(e);refused[e]=(refused[e]||0)+1;};"
               "var wave=function(){if(tried>=300000||late>=2)return named();"
               "if(Object.keys(refused).length)late++;var w=[];"
               "for(var k=0;k<1000;k++,tried++)w.push(s.event.listen('dock',function(){})"
               ".then(function(){granted++;},note));Promise.all(w).then(wave);};"
               "var named=function(){s.event.listen('n'.repeat(40<<20),function(){}).then("
               "function(){finish('granted');},function(e){finish(String(e));});};"
               "var finish=function(name){rep({kind:'listeners',granted:granted,tried:tried,"
               "refused:refused,name:name});};wave();})();"));
  std::optional<fw::Json> got;
  ASSERT_TRUE(wait_for([&] { return (got = first_of("listeners")).has_value(); }, 90s))
      << "the tab never finished registering";
  const std::string full = "event:listen: a page holds at most 10000 listeners";
  // The tab's own scripts hold a few listeners of their own.
  EXPECT_LE(got->value("granted", 0), 10000) << got->dump();
  EXPECT_GE(got->value("granted", 0), 9990) << got->dump();
  EXPECT_LT(got->value("tried", 0), 300000);
  EXPECT_EQ((*got)["refused"],
            (fw::Json{{full, got->value("tried", 0) - got->value("granted", 0)}}));
  EXPECT_EQ(text(*got, "name"), "event:listen takes an event name of at most 128 bytes");

  // The cockpit's calls, one after another, each timed by the page.
  ASSERT_TRUE(
      drop("zav-cockpit-eval",
           "(function(){" + kRep +
               "var s=window.__SHELL__,times=[],n=0;var next=function(){"
               "if(n++>=20)return rep({kind:'timed',times:times});var t=performance.now();"
               "s.core.invoke('app:name',{}).then(function(){times.push(performance.now()"
               "-t);next();},function(e){rep({kind:'timed',times:times,error:String(e)});});"
               "};next();})();"));
  ASSERT_TRUE(wait_for([&] { return (got = first_of("timed")).has_value(); }, 60s))
      << "the cockpit's calls never answered";
  EXPECT_FALSE(got->contains("error")) << got->dump();
  std::vector<double> times = (*got)["times"].get<std::vector<double>>();
  ASSERT_EQ(times.size(), 20u);
  std::sort(times.begin(), times.end());
  // Idle, a call takes a millisecond or two; a generous bound, no benchmark.
  EXPECT_LT(times[times.size() / 2], 250.0) << got->dump();
}

}  // namespace
}  // namespace e2e
