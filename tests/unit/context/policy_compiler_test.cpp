// The build-time policy compiler: the real declarations compile; a bad
// identifier, label, host or pattern in any input file fails the build with
// a message that names the file and the culprit.

#include "context/gen/policy_compiler.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "framework/acl.h"

namespace context::gen {
namespace {

namespace fs = std::filesystem;
using fw::Json;

// The directory comes from a macro that the build must define. The tests only read from it;
// whatever they spoil is in the copy.
const fs::path& sources() {
  static const fs::path dir = ZAV_CAPABILITIES_DIR;
  return dir;
}

// compile() passes exactly these files, so a new capability file in the directory is copied by
// fresh_copy() but not compiled until it is listed here. The count of 5 and the index 3 in
// TheRealDeclarationsCompile depend on this list too.
const char* const kCapabilityFiles[] = {"carrier-remote.json", "cockpit-remote.json",
                                        "default.json", "fgread2-docroad.json",
                                        "zavlogin1-signin.json"};

Json read(const fs::path& p) { return Json::parse(test_support::slurp(p)); }

// The stream closes when it goes out of scope, so the text is on disk before a later compile()
// reads the file.
void write(const fs::path& p, const Json& j) {
  std::ofstream out(p, std::ios::trunc);
  out << j.dump(2);
}

// A private copy of the real declarations, which a case then spoils.
class PolicyFiles : public ::testing::Test {
 protected:
  // fresh_copy() starts with remove_all, so an empty path must stop the test first. A failed
  // ASSERT leaves SetUp at once, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    fresh_copy();
  }
  void fresh_copy() {
    // The old copy has to go: it carries the last case's damage, and copy_file with its default
    // options fails when the target already exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& e : fs::directory_iterator(sources()))
      if (e.path().extension() == ".json") fs::copy_file(e.path(), dir_ / e.path().filename());
  }
  // Parses the copy, lets the callback change the tree and writes it back. The result is still
  // well-formed JSON, so a refusal comes from the compiler's own checks and not from the parser.
  void edit(const char* file, const std::function<void(Json&)>& change) {
    Json j = read(dir_ / file);
    change(j);
    write(dir_ / file, j);
  }

  fw::Result<CompiledPolicy> compile() {
    std::vector<fs::path> caps;
    for (const char* f : kCapabilityFiles) caps.push_back(dir_ / f);
    return compile_files(dir_ / "app-acl.json", dir_ / "hosts.json", caps,
                         fw::framework_commands());
  }

  test_support::TempDir tmp_{"zav-policy"};
  // Initialised from tmp_, so it must stay declared after it: members are built in the order of
  // their declaration.
  const fs::path dir_ = tmp_.path();
};

TEST_F(PolicyFiles, TheRealDeclarationsCompile) {
  auto p = compile();
  ASSERT_TRUE(p) << p.error();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(p->capabilities.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& c : p->capabilities) ids.push_back(c.identifier);
  // Capabilities come out ordered by identifier, which is what makes the fixed positions 0 and 3
  // below meaningful.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // "core:default" stands for exactly the framework's commands.
  const auto& fg = p->capabilities[3];
  // Pins position 3 to the intended capability; a new one that sorts earlier stops the test here
  // instead of comparing the wrong commands.
  ASSERT_EQ(fg.identifier, "fgread2-docroad");
  // The expected list is the framework's commands plus probe_report, sorted because the compiled
  // list is. Comparing for equality catches a command too many as well as one lost.
  std::vector<std::string> want(fw::framework_commands().begin(), fw::framework_commands().end());
  want.push_back("probe_report");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(fg.commands, want);
  // The first pattern is borrowed from another capability instead of being spelled out, so the
  // test does not repeat a host that the declarations configure. The two loopback patterns show
  // the filled-in form, with any port. Order counts in this comparison.
  EXPECT_EQ(fg.patterns,
            (std::vector<std::string>{p->capabilities[0].patterns[2], "http://localhost:*/*?*#*",
                                      "http://127.0.0.1:*/*?*#*"}));
}

struct BadCase {
  const char* what;
  // Used twice: this file is spoiled, and its name must then appear in the error.
  const char* file;
  // Works on the parsed file and should break one thing only, or the expected message may not be
  // the one reported.
  std::function<void(Json&)> spoil;
  const char* message;  // expected in the error, besides the file name
};

TEST_F(PolicyFiles, RefusesBadInput) {
  // Returns a callback that appends one permission and leaves the real ones in place, so the added
  // one is the only fault. It captures the bare pointer, which is fine for string literals, as
  // they outlive the table.
  auto set_permission = [](const char* id) {
    return [id](Json& j) { j["permissions"].push_back(id); };
  };
  // The same for address patterns. A ${kind} placeholder in a pattern refers to a host kind, and
  // some rows below misuse exactly that.
  auto set_remote = [](const char* pattern) {
    return [pattern](Json& j) { j["remote"].push_back(pattern); };
  };
  // The message fragments tell the checks apart. "allow-dock-stat" is well formed but declared
  // nowhere, so it is "unknown"; "core:window:allow-close" already fails on its form, because a
  // second colon is not allowed.
  const BadCase cases[] = {
      {"underscore in a permission", "cockpit-remote.json", set_permission("allow_dock_state"),
       "invalid permission identifier \"allow_dock_state\""},
      {"space in a permission", "default.json", set_permission("allow-dock state"),
       "invalid permission identifier"},
      {"empty group name", "default.json", set_permission("core:"),
       "invalid permission identifier"},
      {"two group prefixes", "default.json", set_permission("core:window:default"),
       "invalid permission identifier"},
      {"trailing hyphen", "default.json", set_permission("allow-"),
       "invalid permission identifier"},
      {"unknown permission", "default.json", set_permission("allow-dock-stat"),
       "unknown permission \"allow-dock-stat\""},
      {"framework set outside the default", "default.json",
       set_permission("core:window:allow-close"), "invalid permission identifier"},
      {"update client's set", "default.json", set_permission("updater:default"),
       "unknown permission \"updater:default\""},
      {"a deny permission", "default.json", set_permission("deny-reload-app"),
       "\"deny-reload-app\" denies"},
      {"a pattern with a path", "cockpit-remote.json", set_remote("https://*.${fg_domain}/app"),
       "only an empty path"},
      {"a wildcard inside a host", "cockpit-remote.json", set_remote("https://cockpit.*.test"),
       "bad address pattern"},
      {"a pattern without scheme", "cockpit-remote.json", set_remote("cockpit.example"),
       "not a scheme://host pattern"},
      {"an unknown host kind", "carrier-remote.json", set_remote("https://*.${fg_portal}"),
       "no host of kind \"fg_portal\""},
      {"a domain standing alone", "carrier-remote.json", set_remote("${fg_domain}"),
       "cannot stand alone"},
      {"an origin after a wildcard", "carrier-remote.json",
       set_remote("https://*.${cockpit_origin}"), "must be a domain"},
      {"an unclosed placeholder", "carrier-remote.json", set_remote("https://*.${fg_domain"),
       "unclosed host placeholder"},
      {"a wildcard label", "carrier-remote.json",
       [](Json& j) { j["webviews"].push_back("carrier_*"); }, "\"carrier_*\" is not a plain label"},
      {"a misspelt field", "default.json", [](Json& j) { j["webview"] = Json::array(); },
       "unknown field \"webview\""},
      {"a capability for nobody", "default.json", [](Json& j) { j["windows"] = Json::array(); },
       "names no window and no webview"},
      {"no permissions", "default.json", [](Json& j) { j["permissions"] = Json::array(); },
       "grants no permission"},
      {"a duplicate identifier", "default.json",
       [](Json& j) { j["identifier"] = "cockpit-remote"; }, "declared twice"},
      {"a permission named after another command", "app-acl.json",
       [](Json& j) { j["permissions"][0]["commands"]["allow"][0] = "dock_audit"; },
       "must be named allow-dock-audit"},
      {"a bad identifier in the manifest", "app-acl.json",
       [](Json& j) { j["permissions"][0]["identifier"] = "allow_adjust_zoom"; },
       "invalid permission identifier"},
      {"a permission for two commands", "app-acl.json",
       [](Json& j) { j["permissions"][0]["commands"]["allow"].push_back("dock_state"); },
       "exactly one command"},
      {"a permission declared twice", "app-acl.json",
       [](Json& j) { j["permissions"].push_back(j["permissions"][0]); }, "declared twice"},
      {"a sign-in host outside its domain", "hosts.json",
       [](Json& j) {
         // Finds the entry by its kind, so the order in hosts.json does not matter. If no entry
         // had that kind, the file would stay good and ASSERT_FALSE(p) below would fail the case.
         for (auto& h : j["hosts"])
           if (h["kind"] == "moo_signin_host") h["value"] = "login.elsewhere.test";
       },
       "does not lie in"},
      {"an origin with a path", "hosts.json",
       [](Json& j) {
         // Scheme and host are in order here; only the path /app is at fault.
         for (auto& h : j["hosts"])
           if (h["kind"] == "cockpit_origin") h["value"] = "https://cockpit.example.test/app";
       },
       "without port or path"},
      {"an upper-case domain", "hosts.json",
       [](Json& j) {
         // Apart from its capitals this is a well-formed domain name.
         for (auto& h : j["hosts"])
           if (h["kind"] == "fg_domain") h["value"] = "FG.test";
       },
       "not a lower-case domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case. Without it the faults would pile up and an earlier one could be
    // reported in place of this one.
    fresh_copy();
    edit(c.file, c.spoil);
    auto p = compile();
    // An ASSERT, since error() is read next. It ends the whole test, so the cases after a wrongly
    // accepted one do not run.
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().find(c.message), std::string::npos) << p.error();
    // For the duplicate identifier, which two files then share, the error must mention
    // default.json, the one that was edited.
    EXPECT_NE(p.error().find(c.file), std::string::npos) << p.error();
  }
}

TEST_F(PolicyFiles, RefusesAFileThatIsNotJson) {
  // edit() cannot produce this, as it always writes a complete dump. The temporary stream closes
  // at the end of the statement, before compile() opens the file.
  std::ofstream(dir_ / "default.json", std::ios::trunc) << "{\"identifier\": \"default\",";
  auto p = compile();
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("default.json: not valid JSON"), std::string::npos) << p.error();
}

TEST(PermissionIdentifier, Form) {
  // Hyphenated lower-case words, with at most one group before a colon. Digits may follow a
  // letter, as in "allow-x2", and a single letter is enough.
  for (const char* ok :
       {"allow-dock-state", "core:default", "deny-zav-login-keychain", "a", "core:allow-x2"})
    EXPECT_TRUE(valid_permission_identifier(ok)) << ok;
  // The part after the colon obeys the same rule as a name without a group: "core:-x" fails just
  // as "-allow" does.
  for (const char* bad : {"", "-allow", "allow-", "allow_dock", "core:", ":default", "a:b:c",
                          "9lives", "allow-dock.state", "allow dock", "core:-x"})
    EXPECT_FALSE(valid_permission_identifier(bad)) << bad;
  // Links command names to permission names: the command dock_audit needs the permission
  // allow-dock-audit, as a refused case above expects.
  EXPECT_EQ(kebab("carrier_import_pdf"), "carrier-import-pdf");
}

TEST(PatternNormalisation, FillsPathQueryAndFragment) {
  // An absent or empty path, query or fragment becomes a wildcard, and a part that is given stays:
  // "/app" gains only "?*#*". A pattern already in full form comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"https://*.fglife-sales.test", "https://*.fglife-sales.test/*?*#*"},
      {"http://localhost:3000/", "http://localhost:3000/*?*#*"},
      {"http://localhost:*", "http://localhost:*/*?*#*"},
      {"https://cockpit.test/?", "https://cockpit.test/*?*#*"},
      {"https://cockpit.test#", "https://cockpit.test/*?*#*"},
      {"https://cockpit.test/*?*#*", "https://cockpit.test/*?*#*"},
      {"https://cockpit.test/app", "https://cockpit.test/app?*#*"},
  };
  for (const auto& [in, want] : cases) {
    auto got = normalise_pattern(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  EXPECT_FALSE(normalise_pattern("localhost:3000"));
  // A real path survives normalisation and is then refused by the compiler.
  EXPECT_FALSE(fw::OriginPattern::compile(*normalise_pattern("https://cockpit.test/app")));
  // A wildcard as the first label of a host is accepted, unlike the one in the middle of
  // "cockpit.*.test" that the compiler refuses above.
  EXPECT_TRUE(fw::OriginPattern::compile(*normalise_pattern("https://*.fglife-sales.test")));
}

}  // namespace
}  // namespace context::gen
