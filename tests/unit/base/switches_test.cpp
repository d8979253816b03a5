// The switch table against the tree it was built from: every name the
// sources read is in the table, and every switch of the table is in the
// README's one settings list.
#include "base/switches.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = ZAV_SOURCE_DIR;

// Whether the table holds `name`, itself or as a member of a "<ID>" family.
bool tabled(const std::string& name) {
  for (const auto& s : base::switches()) {
    if (s.name == name) return true;
    if (s.name.ends_with("<ID>")) {
      const std::string_view prefix = s.name.substr(0, s.name.size() - 4);
      if (name.starts_with(prefix)) return true;
    }
  }
  return false;
}

// The names the sources under src/ read: each is written as a text
// ("ZAV_…" or "SIMULATE_…"), at the call or in a named constant.
std::set<std::string> names_read() {
  static const std::regex kName("\"((ZAV|SIMULATE)_[A-Z0-9_]+)");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string text = test_support::slurp(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kName);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
  }
  return names;
}

// The README's settings list: its section, up to the next heading.
std::string settings_list() {
  const std::string readme = test_support::slurp(kRoot / "README.md");
  const std::string heading = "\n## Settings for tests and development\n";
  const auto start = readme.find(heading);
  if (start == std::string::npos) return {};
  const auto end = readme.find("\n## ", start + heading.size());
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Switches, EveryNameTheSourcesReadIsInTheTable) {
  const auto names = names_read();
  ASSERT_GT(names.size(), 40u) << "the sources were not found under " << kRoot;
  for (const auto& name : names) EXPECT_TRUE(tabled(name)) << name << " is read but not tabled";
}

TEST(Switches, EverySwitchOfTheTableIsInTheReadmesSettings) {
  const std::string list = settings_list();
  ASSERT_FALSE(list.empty()) << "no settings section in the README";
  for (const auto& s : base::switches()) {
    SCOPED_TRACE(s.name);
    EXPECT_NE(list.find("`" + std::string(s.name)), std::string::npos)
        << "not in the README's settings";
    EXPECT_FALSE(s.unset.empty());
    EXPECT_FALSE(s.meaning.empty());
  }
}

TEST(Switches, EachSwitchHasOneRow) {
  std::set<std::string_view> seen;
  for (const auto& s : base::switches()) EXPECT_TRUE(seen.insert(s.name).second) << s.name;
}

}  // namespace
