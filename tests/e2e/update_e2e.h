#pragma once
// What the update tests share: the real shell installed by `cmake --install`
// into a prefix of the test's own, an update host on TLS with a test CA, a
// minisign key pair and releases made at test time, and readers for the
// update records.
#include "shell_fixture.h"
#include "support/base64.h"

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZAV_BUILD_DIR
#error "ZAV_BUILD_DIR must name the build folder"
#endif
#ifndef ZAV_SOURCE_DIR
#error "ZAV_SOURCE_DIR must name the source folder"
#endif

namespace e2e {

class UpdateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    make_tls("tls");
    keys_ = make_keys("release-key");
    auto port =
        host_.start_tls(0, (dir() / "tls/leaf.pem").string(), (dir() / "tls/leaf.key").string(), 4);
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
    must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
          "-nodes", "-days", "2", "-subj", "/CN=zav test CA", "-keyout", (d / "ca.key").string(),
          "-out", (d / "ca.pem").string()});
    must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-subj", "/CN=localhost", "-keyout", (d / "leaf.key").string(), "-out",
          (d / "leaf.csr").string()});
    must({"openssl", "x509", "-req", "-in", (d / "leaf.csr").string(), "-CA",
          (d / "ca.pem").string(), "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-days",
          "2", "-extfile", (d / "leaf.ext").string(), "-out", (d / "leaf.pem").string()});
  }

  struct Keys {
    fs::path sec;
    std::string pub_b64;
  };
  Keys make_keys(const std::string& name) {
    const fs::path d = dir() / name;
    fs::create_directories(d);
    must({"minisign", "-G", "-W", "-f", "-p", (d / "key.pub").string(), "-s",
          (d / "key.sec").string()});
    return {d / "key.sec", test_support::base64(read_file(d / "key.pub"))};
  }

  void install(const fs::path& where) {
    must({"cmake", "--install", ZAV_BUILD_DIR, "--prefix", where.string()});
  }

  // A release as the project's release step makes it (the installed layout,
  // its version file and file list, signed as `version`): the archive's bytes.
  std::string release(const std::string& version) {
    // The fastest compression: a debug build is large, and the refused
    // releases' rows are timed by it.
    must({"env", "RELEASE_GZIP_LEVEL=1", "bash", std::string(ZAV_SOURCE_DIR) + "/scripts/release",
          ZAV_BUILD_DIR, version, keys_.sec.string(), release_dir(version).string(),
          base() + "/updates"});
    return read_file(release_dir(version) / ("zav-desktop-" + version + ".tar.gz"));
  }
  // The signature file the release step wrote for it.
  std::string release_signature(const std::string& version) const {
    return read_file(release_dir(version) / ("zav-desktop-" + version + ".tar.gz.minisig"));
  }
  fs::path release_dir(const std::string& version) const { return dir() / ("release-" + version); }

  // Any bytes signed as the release `version`, the trusted comment as the
  // release step writes it.
  std::string sign(const Keys& keys, const std::string& data, const std::string& version) {
    static int n = 0;
    const fs::path f = dir() / ("signed-" + std::to_string(++n));
    std::ofstream(f, std::ios::binary) << data;
    must({"minisign", "-S", "-s", keys.sec.string(), "-m", f.string(), "-x",
          f.string() + ".minisig", "-t",
          "timestamp:1765843200\tfile:" + f.filename().string() + "\tversion:" + version});
    return read_file(f.string() + ".minisig");
  }

  // Serves `archive` under the manifest of `version`.
  void publish(const std::string& version, const std::string& archive,
               const std::string& signature) {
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

  std::optional<fw::Json> logged(const std::string& stage) const {
    for (auto& r : records("update"))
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
      if (e.is_regular_file())
        out[e.path().lexically_relative(prefix_).string()] = read_file(e.path());
    return out;
  }

  devserver::Server host_;
  Keys keys_;
  fs::path prefix_;
};

}  // namespace e2e
