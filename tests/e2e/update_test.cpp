// The update roads of the real shell, installed by `cmake --install` into a
// prefix of the test's own, against an update host on TLS with a test CA, a
// minisign key pair and releases made at test time.
#include "shell_fixture.h"
#include "support/base64.h"

#include <signal.h>

#include <fstream>
#include <random>
#include <thread>
#include <cctype>
#include <sstream>

#ifndef ZAV_BUILD_DIR
#error "ZAV_BUILD_DIR must name the build folder"
#endif

namespace e2e {
namespace {

class UpdateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    make_tls("tls");
    keys_ = make_keys("release-key");
    auto port = host_.start_tls(0, (dir() / "tls/leaf.pem").string(), (dir() / "tls/leaf.key").string(), 4);
    ASSERT_TRUE(port) << port.error();
    prefix_ = dir() / "opt" / "zav";
    install(prefix_);
  }
  void TearDown() override {
    ShellTest::TearDown();
    host_.stop();
  }

  // Runs a tool that must succeed.
  void must(const std::vector<std::string>& argv) {
    auto r = run_tool(argv, std::chrono::seconds(120));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->exit_code, 0) << argv[0] << ": " << r->err;
  }

  // A test CA and a certificate for 127.0.0.1 and localhost signed by it.
  void make_tls(const std::string& sub) {
    const fs::path d = dir() / sub;
    fs::create_directories(d);
    std::ofstream(d / "leaf.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
          "-subj", "/CN=zav test CA", "-keyout", (d / "ca.key").string(), "-out", (d / "ca.pem").string()});
    must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
          "/CN=localhost", "-keyout", (d / "leaf.key").string(), "-out", (d / "leaf.csr").string()});
    must({"openssl", "x509", "-req", "-in", (d / "leaf.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
          (d / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", (d / "leaf.ext").string(), "-out",
          (d / "leaf.pem").string()});
  }

  struct Keys {
    fs::path sec;
    std::string pub_b64;
  };
  Keys make_keys(const std::string& name) {
    const fs::path d = dir() / name;
    fs::create_directories(d);
    must({"minisign", "-G", "-W", "-f", "-p", (d / "key.pub").string(), "-s", (d / "key.sec").string()});
    return {d / "key.sec", test_support::base64(read_file(d / "key.pub"))};
  }

  void install(const fs::path& where) {
    must({"cmake", "--install", ZAV_BUILD_DIR, "--prefix", where.string()});
  }

  // A release: the installed layout plus its version file, as .tar.gz bytes.
  std::string release(const std::string& version) {
    const fs::path tree = dir() / ("release-" + version);
    install(tree);
    fs::create_directories(tree / "share/zav-desktop");
    std::ofstream(tree / "share/zav-desktop/release.txt") << version;
    const fs::path out = dir() / ("zav-" + version + ".tar.gz");
    must({"tar", "--create", "--gzip", "--file", out.string(), "--directory", tree.string(), "."});
    return read_file(out);
  }

  std::string sign(const Keys& keys, const std::string& data) {
    static int n = 0;
    const fs::path f = dir() / ("signed-" + std::to_string(++n));
    std::ofstream(f, std::ios::binary) << data;
    must({"minisign", "-S", "-s", keys.sec.string(), "-m", f.string(), "-x", f.string() + ".minisig", "-t", "zav"});
    return read_file(f.string() + ".minisig");
  }

  // Serves `archive` under the manifest of `version`.
  void publish(const std::string& version, const std::string& archive, const std::string& signature) {
    const std::string name = "updates/zav-" + version + ".tar.gz";
    host_.state().set_file(name, archive);
    fw::Json manifest = {{"version", version},
                         {"notes", "test release"},
                         {"pub_date", "2026-12-16T00:00:00Z"},
                         {"url", base() + "/" + name},
                         {"signature", test_support::base64(signature)}};
    host_.state().set_file("updates/latest.json", manifest.dump());
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(host_.port()); }

  std::map<std::string, std::string> update_env(std::map<std::string, std::string> extra = {}) {
    const std::string ca = (dir() / "tls/ca.pem").string();
    extra.emplace("ZAV_UPDATE", "1");
    extra.emplace("ZAV_UPDATE_ENDPOINT", base() + "/updates/latest.json");
    extra.emplace("ZAV_UPDATE_PUBKEY", keys_.pub_b64);
    extra.emplace("SSL_CERT_FILE", ca);
    extra.emplace("CURL_CA_BUNDLE", ca);
    extra.emplace("ZAV_QUIETUPDATE1_OFF", "1");
    return extra;
  }

  Child* launch_installed(std::map<std::string, std::string> extra = {}) {
    return launch_binary(prefix_ / "bin/zav-desktop", "shell", update_env(std::move(extra)));
  }

  std::vector<fw::Json> updates_logged() const {
    std::vector<fw::Json> out;
    std::istringstream in(read_file(state_dir() / "fill-log.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line); j && j->value("kind", "") == "update") out.push_back((*j)["data"]);
    return out;
  }
  std::optional<fw::Json> logged(const std::string& stage) const {
    for (auto& r : updates_logged())
      if (text(r, "stage") == stage) return r;
    return std::nullopt;
  }
  int launches() const {
    int n = 0;
    std::istringstream in(read_file(state_dir() / "fill-log.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line); j && j->value("kind", "") == "launch") ++n;
    return n;
  }

  // Every file of the prefix with its content: what "nothing was replaced"
  // compares.
  std::map<std::string, std::string> prefix_files() const {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(prefix_))
      if (e.is_regular_file()) out[e.path().lexically_relative(prefix_).string()] = read_file(e.path());
    return out;
  }

  devserver::Server host_;
  Keys keys_;
  fs::path prefix_;
};

TEST_F(UpdateTest, StartupUpdateInstallsAndRelaunchesFromThePrefix) {
  const std::string archive = release("0.2.0");
  publish("0.2.0", archive, sign(keys_, archive));
  host_.state().set_switch("update_once", "1");
  ASSERT_NE(launch_installed(), nullptr);

  ASSERT_TRUE(wait_for([&] { return logged("relaunch").has_value(); }, 60s));
  // The relaunched shell checks again, finds nothing newer and loads the cockpit.
  ASSERT_TRUE(wait_for([&] { return launches() >= 2 && report("done").has_value(); }, 60s));

  auto found = logged("found");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (fw::Json{{"from", "0.1.89"}, {"stage", "found"}, {"to", "0.2.0"}}));
  auto relaunch = logged("relaunch");
  EXPECT_EQ(text(*relaunch, "how"), "exec");
  EXPECT_EQ(relaunch->value("launched", false), true);
  EXPECT_EQ(text(*relaunch, "path"), (prefix_ / "bin/zav-desktop").string());
  EXPECT_EQ(read_file(prefix_ / "share/zav-desktop/release.txt"), "0.2.0");
  EXPECT_TRUE(logged("current")) << "the new shell checked again";
  EXPECT_TRUE(shell()->running());
}


// A refused update changes nothing: the prefix stays as installed, nothing
// lands beside it, and the shell goes on to its cockpit.
struct Refusal {
  const char* name;
  const char* stage;   // the record that tells it
  const char* error;   // a part of its error text ("" for none)
};

class RefusedUpdateTest : public UpdateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedUpdateTest, LeavesThePrefixAndTheShellGoesOn) {
  const Refusal& c = GetParam();
  const std::string name = c.name;
  std::string archive = release("0.2.0");
  std::string signature = sign(keys_, archive);
  std::string version = "0.2.0";
  if (name == "bad signature") {
    signature = sign(keys_, archive + "tampered");
  } else if (name == "wrong key") {
    signature = sign(make_keys("other-key"), archive);
  } else if (name == "truncated archive") {
    archive.resize(archive.size() / 2);
  } else if (name == "dot-dot entry") {
    const fs::path out = dir() / "dotdot.tar.gz";
    must({"tar", "--create", "--gzip", "--absolute-names", "--file", out.string(), "--directory",
          (dir() / "release-0.2.0").string(), "--transform", "s,^\\./share/zav-desktop/release.txt$,../escaped.txt,", "."});
    archive = read_file(out);
    signature = sign(keys_, archive);
  } else if (name == "older version") {
    version = "0.1.0";
  }
  publish(version, archive, signature);
  const auto before = prefix_files();
  ASSERT_NE(launch_installed(), nullptr);
  ASSERT_TRUE(wait_for([&] { return logged(c.stage).has_value(); }, 60s)) << "no \"" << c.stage << "\" record";
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, 60s)) << "the cockpit never loaded";
  auto rec = *logged(c.stage);
  EXPECT_NE(text(rec, "error").find(c.error), std::string::npos) << rec;
  EXPECT_FALSE(logged("relaunch"));
  EXPECT_FALSE(logged("installed"));
  EXPECT_EQ(prefix_files(), before);
  EXPECT_FALSE(fs::exists(dir() / "opt" / "escaped.txt"));
  for (const auto& e : fs::directory_iterator(dir() / "opt")) EXPECT_EQ(e.path().filename(), "zav") << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Updates, RefusedUpdateTest,
    ::testing::Values(Refusal{"bad signature", "install-failed", "signature does not verify"},
                      Refusal{"wrong key", "install-failed", "signed with another key"},
                      Refusal{"truncated archive", "install-failed", "signature does not verify"},
                      Refusal{"dot-dot entry", "install-failed", "\"..\""},
                      Refusal{"older version", "current", ""}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A shell killed in the middle of an install leaves a prefix that starts.
TEST_F(UpdateTest, AKillDuringTheInstallLeavesAShellThatStarts) {
  const std::string archive = release("0.2.0");
  publish("0.2.0", archive, sign(keys_, archive));
  Child* first = launch_installed();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(wait_for([&] { return logged("found").has_value(); }, 60s));
  std::mt19937 gen(static_cast<unsigned>(::getpid()));
  std::this_thread::sleep_for(std::chrono::milliseconds(gen() % 400));
  ::kill(-first->pid(), SIGKILL);
  ASSERT_TRUE(first->wait_exit(10s));

  // Nothing newer now: the next start only has to come up.
  host_.state().remove_file("updates/latest.json");
  const int before = launches();
  Child* second = launch_binary(prefix_ / "bin/zav-desktop", "second", update_env());
  ASSERT_NE(second, nullptr);
  bool up = false;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until && second->running();) {
    if (launches() > before && report("done")) {
      up = true;
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(up) << "the shell in the prefix did not start: " << second->describe();
  const std::string marker = read_file(prefix_ / "share/zav-desktop/release.txt");
  EXPECT_TRUE(marker.empty() || marker == "0.2.0") << "the old prefix or the new one, whole";
}

}  // namespace
}  // namespace e2e
