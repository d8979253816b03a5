/*
 * Maps each embedded path to a view of its bytes and answers a lookup with that view and a MIME
 * type worked out from the path. The bytes are not copied, so the embedded data must outlive this
 * object and the assets it hands out.
 */
#include "framework/assets.h"

namespace fw {

Assets::Assets(std::span<const EmbeddedFile> files) { add(files); }

void Assets::add(std::span<const EmbeddedFile> files) {
  // A path added again replaces the earlier entry.
  for (const auto& f : files)
    files_[f.path] = std::string_view(reinterpret_cast<const char*>(f.data), f.size);
}

std::optional<Asset> Assets::find(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return Asset{it->second, mime_for(path)};
}

std::string mime_for(std::string_view path) {
  auto dot = path.rfind('.');
  // Matching is case-sensitive: "a.PNG" gives "PNG" and falls through to application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace fw
