// The cockpit link on the real binary: pushes from the devserver's /live
// reach the cockpit page and the carrier tabs as `zav-push`, but not a tab
// whose page is on a foreign host, and arrive again after the socket drops
// and reconnects; the agent's sign-in takes the cockpit to the onboarding
// /login and the return watch brings it back once the agent is through.
#include "dock_e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The onboarding application on the same devserver under another origin.
constexpr const char* kOnboarding = "http://127.0.0.1:3000";

// Makes the page of the webview behind `trigger` report every event `name`
// as {kind, where, text (the payload as JSON)}, then report {kind:
// "listening", where}. The page also counts the events it heard by name.
std::string listen_script(const std::string& where, const std::string& name,
                          const std::string& kind) {
  const std::string post =
      "function(r){return "
      "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
      "body:JSON.stringify(r)});}";
  return "(function(){var rep=" + post + ";window.__SHELL__.event.listen(" +
         fw::dump_json(fw::Json(name)) +
         ",function(e){window.__heard=window.__heard||{};window.__heard[" +
         fw::dump_json(fw::Json(name)) + "]=(window.__heard[" + fw::dump_json(fw::Json(name)) +
         "]||0)+1;rep({kind:" + fw::dump_json(fw::Json(kind)) +
         ",where:" + fw::dump_json(fw::Json(where)) +
         ",text:JSON.stringify(e.payload)});}).then(function(){rep({kind:'listening',where:" +
         fw::dump_json(fw::Json(where + ":" + name)) + "});});})();";
}

class CockpitLinkE2ETest : public DockE2ETest {
 protected:
  // The shell with the host table `hosts` (JSON), the National Life portal
  // tab loaded and its page and the cockpit's listening for pushes.
  void start_listening(const std::string& hosts) {
    const fs::path file = dir() / "link-hosts.json";
    std::ofstream(file) << hosts;
    ASSERT_NO_FATAL_FAILURE(start({{"ZAV_DOCK_HOSTS_FILE", file.string()}}));
    ASSERT_TRUE(wait_for([&] { return portal_reported("nationallife", "portal"); }, kPage))
        << "the National Life portal never loaded";
    listen("cockpit", "zav-cockpit-eval", "zav-push", "push");
    listen("nationallife", "zav-carrier-eval-nationallife", "zav-push", "push");
    ASSERT_TRUE(wait_for([&] { return !server_.state().product().live_links().empty(); }, 20s))
        << "the shell never opened /live";
  }

  void listen(const std::string& where, const std::string& trigger, const std::string& name,
              const std::string& kind) {
    ASSERT_TRUE(drop(trigger, listen_script(where, name, kind)));
    const std::string heard = where + ":" + name;
    ASSERT_TRUE(wait_for(
        [&] {
          for (auto& r : reports_of("listening"))
            if (text(r, "where") == heard) return true;
          return false;
        },
        15s))
        << where << " never listened for " << name;
  }

  // How many events `name` the page behind `trigger` has heard so far, read
  // by a script run after everything handed to that page before it.
  std::optional<int> heard(const std::string& trigger, const std::string& name) {
    const std::string tag = "heard#" + std::to_string(++asks_);
    if (!drop(trigger,
              "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
              "body:JSON.stringify({kind:'heard',name:" +
                  fw::dump_json(fw::Json(tag)) + ",n:(window.__heard||{})[" +
                  fw::dump_json(fw::Json(name)) + "]||0})});"))
      return std::nullopt;
    std::optional<fw::Json> got;
    if (!wait_for([&] { return (got = report("heard", tag)).has_value(); }, 10s))
      return std::nullopt;
    return got->value("n", -1);
  }
  int asks_ = 0;

  // Sends one text frame on every open /live connection.
  void push(const fw::Json& value) {
    for (auto& link : server_.state().product().live_links()) link->send_text(fw::dump_json(value));
  }

  // A tab broadcast from the National Life tab, waited for until that tab
  // reports it (it listens for "zav-tab" as "tab-event").
  void broadcast_to_tabs() {
    const std::string note = "beat#" + std::to_string(++beats_);
    fw::Json r = invoke_in("zav-carrier-eval-nationallife", "bg_message",
                           {{"msg", {{"type", "zav-part2-beat"}, {"note", note}}}});
    ASSERT_EQ(r.value("ok", false), true) << r.dump();
    ASSERT_TRUE(wait_for(
        [&] {
          for (auto& e : reports_of("tab-event"))
            if (text(e, "where") == "nationallife" &&
                text(e, "text").find(note) != std::string::npos)
              return true;
          return false;
        },
        10s))
        << "the tab never heard the broadcast";
  }
  int beats_ = 0;

  // The payloads of `zav-push` that reached `where`, in order.
  std::vector<fw::Json> pushes_at(const std::string& where) const {
    std::vector<fw::Json> out;
    for (auto& r : reports_of("push"))
      if (text(r, "where") == where)
        out.push_back(fw::parse_json(text(r, "text")).value_or(fw::Json()));
    return out;
  }
  bool arrived(const std::string& where, const fw::Json& value) const {
    for (auto& p : pushes_at(where))
      if (p == value) return true;
    return false;
  }
};

TEST_F(CockpitLinkE2ETest, PushesReachTheCockpitAndCarrierTabsAndAgainAfterAReconnect) {
  ASSERT_NO_FATAL_FAILURE(start_listening(R"({"nationallife_portal_domain": "localhost"})"));

  const fw::Json first = {{"type", "fields"}, {"n", 1}, {"doctor", "Dr. O'Hara \"quoted\" <b>"}};
  push(first);
  ASSERT_TRUE(
      wait_for([&] { return arrived("cockpit", first) && arrived("nationallife", first); }, 10s));

  // A frame that is no JSON is dropped; the connection stays and the next
  // one arrives.
  for (auto& link : server_.state().product().live_links()) link->send_text("not json at all");
  push(fw::Json(5));
  ASSERT_TRUE(wait_for([&] { return arrived("cockpit", fw::Json(5)); }, 10s));
  EXPECT_EQ(pushes_at("cockpit").size(), 2u);

  // Dropped without a close frame: logged, reconnected after its pause, and
  // pushes flow again.
  const std::size_t handshakes = server_.state().product().handshakes().size();
  for (auto& link : server_.state().product().live_links()) link->drop();
  ASSERT_TRUE(wait_for(
      [&] {
        return server_.state().product().handshakes().size() > handshakes &&
               !server_.state().product().live_links().empty();
      },
      20s))
      << "the shell never reconnected";
  ASSERT_TRUE(wait_for([&] { return !records("live-socket-dropped").empty(); }, 5s));
  const fw::Json second = {{"type", "fields"}, {"n", 2}};
  push(second);
  ASSERT_TRUE(
      wait_for([&] { return arrived("cockpit", second) && arrived("nationallife", second); }, 10s));
  EXPECT_EQ(pushes_at("cockpit"), (std::vector<fw::Json>{first, fw::Json(5), second}));
}

TEST_F(CockpitLinkE2ETest, ATabOnAForeignHostGetsNoPush) {
  // The built-in host table: the tab's page on localhost is no carrier's,
  // though its origin may listen.
  ASSERT_NO_FATAL_FAILURE(start_listening("{}"));
  listen("nationallife", "zav-carrier-eval-nationallife", "zav-tab", "tab-event");

  const fw::Json value = {{"type", "pin"}, {"code", "secret-ish"}};
  push(value);
  ASSERT_TRUE(wait_for([&] { return arrived("cockpit", value); }, 10s));
  // The tab's listener works: the next tab broadcast reaches it.
  ASSERT_NO_FATAL_FAILURE(broadcast_to_tabs());
  push(fw::Json{{"type", "after"}});
  ASSERT_TRUE(wait_for([&] { return arrived("cockpit", fw::Json{{"type", "after"}}); }, 10s));
  // Asked after the pushes reached the cockpit: a push handed to the tab
  // would have been heard before this question.
  EXPECT_EQ(heard("zav-carrier-eval-nationallife", "zav-push"), 0);
  EXPECT_GE(heard("zav-carrier-eval-nationallife", "zav-tab").value_or(0), 1)
      << "the tab's counter heard nothing";
  EXPECT_TRUE(pushes_at("nationallife").empty());
}

TEST_F(CockpitLinkE2ETest, ACarrierTabThatListensForTheDocksStateHearsNothingWhileTheCockpitDoes) {
  ASSERT_NO_FATAL_FAILURE(start_listening(R"({"nationallife_portal_domain": "localhost"})"));
  listen("nationallife", "zav-carrier-eval-nationallife", "dock", "tab-dock");
  listen("nationallife", "zav-carrier-eval-nationallife", "zav-tab", "tab-event");
  listen("cockpit", "zav-cockpit-eval", "dock", "cockpit-dock");

  EXPECT_EQ(answer("carrier_open", {{"id", "nationallife"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return !reports_of("cockpit-dock").empty(); }, 10s))
      << "the cockpit heard no dock state";
  // Sent after the dock's state: what the tab hears before it, it has heard
  // by then.
  ASSERT_NO_FATAL_FAILURE(broadcast_to_tabs());
  EXPECT_EQ(heard("zav-carrier-eval-nationallife", "dock"), 0);
  EXPECT_TRUE(reports_of("tab-dock").empty());
}

TEST_F(CockpitLinkE2ETest, SignInGoesToTheOnboardingLoginAndComesBackToTheCockpit) {
  ASSERT_NO_FATAL_FAILURE(start({{"ZAV_ONBOARDING_URL", std::string(kOnboarding) + "/ "}}));
  const std::size_t cockpit_loads = reports_of("done").size();

  // The call answers before the navigation runs; its outcome is read from
  // the log and from where the cockpit is.
  ASSERT_TRUE(drop("zav-cockpit-eval", "window.__SHELL__.core.invoke('agent_login_begin',{});"));
  // Where the cockpit is: its page reports its address; "" when it did not.
  int asks = 0;
  auto where = [&]() {
    const std::string tag = "where#" + std::to_string(++asks);
    if (!drop("zav-cockpit-eval",
              "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
              "body:JSON.stringify({kind:'where',name:" +
                  fw::dump_json(fw::Json(tag)) + ",href:location.href})});"))
      return std::string();
    std::optional<fw::Json> got;
    wait_for([&] { return (got = report("where", tag)).has_value(); }, 3s);
    return got ? text(*got, "href") : std::string();
  };
  ASSERT_TRUE(wait_for([&] { return !records("agent-login-begin").empty(); }, 10s));
  EXPECT_EQ(records("agent-login-begin").front(), (fw::Json{{"onboarding", kOnboarding}}));
  std::string href;
  ASSERT_TRUE(
      wait_for([&] { return (href = where()) == std::string(kOnboarding) + "/login"; }, 30s))
      << href;

  // Signing in: the pages below /login keep the watch waiting.
  ASSERT_TRUE(drop("zav-cockpit-eval", "document.forms[0].submit();"));
  ASSERT_TRUE(
      wait_for([&] { return (href = where()) == std::string(kOnboarding) + "/login/verify"; }, 30s))
      << href;

  // Through: the onboarding home, and the watch sends the cockpit back. The
  // page says where it is as it leaves: a return from the sign-in pages
  // would have brought the cockpit page back before that.
  ASSERT_TRUE(
      drop("zav-cockpit-eval",
           "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
           "body:JSON.stringify({kind:'leaving',href:location.href})})"
           ".then(function(){location.href='/welcome';});"));
  ASSERT_TRUE(wait_for([&] { return !records("agent-login-return").empty(); }, 20s));
  EXPECT_EQ(records("agent-login-return").front(),
            (fw::Json{{"ok", true}, {"via", "redirect_to_cockpit"}}));
  ASSERT_TRUE(wait_for([&] { return reports_of("done").size() > cockpit_loads; }, kPage))
      << "the cockpit page never came back";
  EXPECT_EQ(where(), kCockpitUrl);
  EXPECT_EQ(records("agent-login-return").size(), 1u);
  // In the order the server heard them: the page left the sign-in pages
  // from /login/verify, and only then did the cockpit page load again.
  std::vector<std::string> order;
  std::size_t loads = 0;
  for (const auto& r : reports()) {
    const std::string kind = text(r, "kind");
    if (kind == "leaving") order.push_back("left " + text(r, "href"));
    if (kind == "done" && ++loads == cockpit_loads + 1) order.push_back("cockpit back");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"left " + std::string(kOnboarding) + "/login/verify",
                                             "cockpit back"}));
}

}  // namespace
}  // namespace e2e
