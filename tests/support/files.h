#pragma once
// File helpers the unit-test fixtures share.

#include "framework/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the text as the file's whole content, creating missing folders.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder under the temporary folder (its real path, links resolved),
// removed with everything in it at the end; with Keep::OnFailure it stays
// when the test failed, for a look at what it left.
class TempDir {
 public:
  enum class Keep { Never, OnFailure };
  explicit TempDir(const std::string& prefix = "zav-test", Keep keep = Keep::Never) : keep_(keep) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    path_ = std::filesystem::canonical(tmpl);
  }
  ~TempDir() {
    if (path_.empty() || (keep_ == Keep::OnFailure && ::testing::Test::HasFailure())) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  Keep keep_;
  std::filesystem::path path_;
};

// The data of the event-log records of `kind` in `evidence`, oldest first.
inline std::vector<fw::Json> logged(const std::filesystem::path& evidence,
                                    const std::string& kind) {
  std::vector<fw::Json> out;
  std::istringstream in(slurp(evidence / "fill-log.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (auto j = fw::parse_json(line); j && j->is_object() && j->value("kind", "") == kind)
      out.push_back((*j)["data"]);
  return out;
}

}  // namespace test_support
