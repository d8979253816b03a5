#pragma once
// One small reader for environment switches. Production reads the process
// environment; tests install a map so that each case sees exactly its own.

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fw {

class EnvSource {
 public:
  virtual ~EnvSource() = default;
  // The value as set, or none when unset. Values that are not valid UTF-8
  // count as unset (they are not valid text).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The current source (process environment unless a test replaced it).
const EnvSource& env();

// Convenience forms of the tests the system uses.
std::optional<std::string> env_get(const std::string& name);
// Value exactly equal to `want` (no trimming).
bool env_is(const std::string& name, const std::string& want);
// Trimmed value (ASCII and Unicode white space at both ends) equal to `want`.
bool env_trimmed_is(const std::string& name, const std::string& want);
// Present at all (the empty value included).
bool env_set(const std::string& name);

// Trims Unicode white space from both ends of UTF-8 text.
std::string trim_ws(const std::string& s);
bool valid_utf8(const std::string& s);

// Test support: while alive, env() reads only from `values`.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  class MapSource;
  std::unique_ptr<MapSource> source_;
  const EnvSource* previous_;
};

}  // namespace fw
