// The cockpit's keychain acts in real WebKit, on real origins: a loopback
// TLS server plays both the staging cockpit and a carrier's upload host,
// through a proxy that tunnels every host to it. The bridge takes each
// document's origin natively, the build's grants decide the call, and the
// command decides who called.

#include "page_test.h"

// Xlib, in the precompiled GTK headers, names a macro Status: the
// framework's type of that name is meant below.
#undef Status

#include "context/grants.h"
#include "input/keychain_items.h"
#include "input/services.h"
#include "unit/input/keychain_fakes.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>

namespace input_test {
namespace {

using namespace std::chrono_literals;
using fw::Json;
using fw::gtk::test::TestServer;
using fw::gtk::test::TunnelProxy;

constexpr const char* kCockpitHost = "cockpit.helmora-staging.test";
constexpr const char* kUploadsHost = "uploads.fglife-sales.test";

class KeychainOriginTest : public fw::gtk::test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(make_certificate());
    server_ = std::make_unique<TestServer>(certificate_);
    ASSERT_TRUE(server_->ok());
    server_->page("/app", "<!doctype html><title>cockpit</title><a id=\"out\" href=\"https://" +
                              std::string(kUploadsHost) + "/evil\">a carrier document</a>");
    server_->page("/evil", "<!doctype html><title>evil</title>");
    proxy_ = std::make_unique<TunnelProxy>(server_->port());
    ASSERT_TRUE(proxy_->ok());

    fw::AppSpec spec = base_spec();
    auto grants = context::build_grant_table();
    ASSERT_TRUE(grants) << grants.error();
    spec.grants = *grants;
    extra_command_ = [](fw::App& app, fw::Invoke& call) {
      if (call.command != "carrier_keychain") return false;
      // The command waits on the keychain: a blocking worker runs it.
      auto reply = std::make_shared<fw::Reply>(std::move(call.reply));
      std::weak_ptr<fw::App> weak = app.shared_from_this();
      (void)app.runtime().spawn_blocking(
          [weak, reply, caller = call.caller, req = call.args.value("req", Json())] {
            auto a = weak.lock();
            if (!a) return;
            auto out = input::command::carrier_keychain(*a, caller, req);
            if (out)
              reply->resolve(*out);
            else
              reply->reject(out.error());
          });
      return true;
    };
    start_main(spec);
    input::use_key_store(*app_, &store_);
    ASSERT_TRUE(input::install_neighbours(*app_, {whoami_.request()}));
    store_.set(input::kCarrierService, "agent-7/fg", input::keychain_blob("fg-user", "fg-pass"));
    store_.set(input::kCarrierService, "agent-7/nationallife",
               input::keychain_blob("nl-user", "nl-pass"));
  }

  void TearDown() override {
    PageTest::TearDown();
    proxy_.reset();
    server_.reset();
    if (certificate_) g_object_unref(certificate_);
  }

  // A throwaway self-signed certificate for both hosts, trusted below for
  // those hosts alone.
  void make_certificate() {
    const std::string key = data_dir_ + "/tls.key", crt = data_dir_ + "/tls.crt";
    const std::string names =
        std::string("subjectAltName=DNS:") + kCockpitHost + ",DNS:" + kUploadsHost;
    const char* argv[] = {"openssl",   "req",         "-x509",   "-newkey",   "rsa:2048",
                          "-nodes",    "-days",       "2",       "-subj",     "/CN=zav gtk test",
                          "-addext",   names.c_str(), "-keyout", key.c_str(), "-out",
                          crt.c_str(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(
        nullptr, const_cast<char**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &status, &error))
        << error->message;
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "openssl failed";
    certificate_ = g_tls_certificate_new_from_files(crt.c_str(), key.c_str(), &error);
    ASSERT_NE(certificate_, nullptr) << error->message;
  }

  // The cockpit's view, its engine sent through the proxy and trusting the
  // test's certificate for the two hosts only.
  std::shared_ptr<fw::Webview> cockpit_view() {
    auto v = view(*main_, page_options("cockpit", "", {}));
    if (!v) return nullptr;
    WebKitWebView* native = fw::gtk::native_view(*v);
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(proxy_->uri().c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_view_get_website_data_manager(native), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    for (const char* host : {kCockpitHost, kUploadsHost})
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(native),
                                                        certificate_, host);
    return v;
  }

  bool shows(fw::Webview& v, const std::string& host) {
    return wait_true(v, "location.origin === 'https://" + host +
                            "' && document.readyState === 'complete' && !!window.__SHELL__");
  }

  // The page's own call of carrier_keychain: {ok, value} or {ok: false, error}.
  Json keychain(fw::Webview& v, const Json& req) {
    const std::string slot = "window.__r" + std::to_string(++calls_made_);
    const std::string script =
        "window.__SHELL__.core.invoke('carrier_keychain', {req: " + fw::dump_json(req) +
        "}).then(v => " + slot + " = {ok: true, value: v}, e => " + slot +
        " = {ok: false, error: String(e)})";
    if (!v.eval(script)) return Json();
    if (!wait_true(v, slot + " !== undefined", 20s)) return Json("no answer");
    return js(v, slot);
  }

  static Json answered(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }

  GTlsCertificate* certificate_ = nullptr;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<TunnelProxy> proxy_;
  FakeStore store_;
  FakeServer whoami_;
  int calls_made_ = 0;
};

TEST_F(KeychainOriginTest, ACarrierPageReachedFromTheCockpitGetsNoneOfItsActs) {
  auto v = cockpit_view();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->load(std::string("https://") + kCockpitHost + "/app"));
  ASSERT_TRUE(shows(*v, kCockpitHost));
  const Json held = keychain(*v, {{"op", "held"}});
  EXPECT_EQ(held["value"]["held"]["fg"], true) << held;

  // The agent follows the cockpit's link to a page on the carrier's domain,
  // in the cockpit's own view. The carriers' grant lets it call.
  ASSERT_TRUE(v->eval("document.getElementById('out').click()"));
  ASSERT_TRUE(shows(*v, kUploadsHost));
  const Json door = answered(
      Json{{"ok", false}, {"why", "this door serves the cockpit and the carrier dock only"}});
  const Json acts[] = {
      {{"op", "held"}},
      {{"op", "set"}, {"carrier", "fg"}, {"username", "attacker"}, {"password", "ATTACKER-PW"}},
      {{"op", "forget"}, {"carrier", "nationallife"}},
      {{"op", "signout"}},
  };
  for (const auto& act : acts) {
    SCOPED_TRACE(act.dump());
    EXPECT_EQ(keychain(*v, act), door);
  }
  EXPECT_EQ(store_.get(input::kCarrierService, "agent-7/fg"),
            input::keychain_blob("fg-user", "fg-pass"));
  EXPECT_TRUE(store_.get(input::kCarrierService, "agent-7/nationallife").has_value());
  // It called as what it is: the bridge took the document's own origin.
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().caller.webview, "cockpit");
  EXPECT_EQ(calls_.back().caller.origin.host, kUploadsHost);
  EXPECT_EQ(calls_.back().caller.origin.scheme, "https");

  // Back on the cockpit's own page the same acts are answered.
  ASSERT_TRUE(v->load(std::string("https://") + kCockpitHost + "/app"));
  ASSERT_TRUE(shows(*v, kCockpitHost));
  EXPECT_EQ(keychain(*v, acts[1]), answered(Json{{"ok", true}, {"saved", true}}));
  EXPECT_EQ(keychain(*v, acts[2]), answered(Json{{"ok", true}, {"removed", true}}));
  EXPECT_EQ(keychain(*v, acts[3]), answered(Json{{"cleared", 1}, {"ok", true}}));
  EXPECT_EQ(store_.size(), 0u);
  // Both pages came through the tunnel, by their own names.
  const auto& asked = proxy_->asked();
  for (const char* host : {kCockpitHost, kUploadsHost})
    EXPECT_NE(std::find(asked.begin(), asked.end(), std::string(host) + ":443"), asked.end())
        << host;
}

}  // namespace
}  // namespace input_test
