#pragma once
// Embedded local content, served on our own URI scheme ("local" to the grants).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fw {

// One embedded file, as the build's embed step lays it out.
struct EmbeddedFile {
  const char* path;  // relative, '/'-separated, e.g. "media/zav-loader.js"
  const unsigned char* data;
  size_t size;
};

struct Asset {
  std::string_view data;
  std::string mime;
};

class Assets {
 public:
  Assets() = default;
  explicit Assets(std::span<const EmbeddedFile> files);
  void add(std::span<const EmbeddedFile> files);
  // The asset at `path` ("" or "/" never match); leading '/' ignored.
  std::optional<Asset> find(std::string_view path) const;
  size_t size() const { return files_.size(); }
  const std::map<std::string, std::string_view, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// MIME type from a file name's extension (text types carry charset=utf-8).
std::string mime_for(std::string_view path);

// The text of one embedded file, for page scripts held in the executable.
inline std::string_view embedded_text(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files)
    if (path == f.path) return {reinterpret_cast<const char*>(f.data), f.size};
  return {};
}

}  // namespace fw
