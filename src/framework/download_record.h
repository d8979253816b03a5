#pragma once
// The destinations of the downloads under way, noted in a small file of the
// application's data folder, so that a start after a run that died (killed,
// or its network process stopped at the end) removes what those downloads
// left half written, and nothing else: only a file the shell named for a
// download, and only while it is unfinished.

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// WebKit writes a download under this suffix and renames it over its
// destination when it is done; the destination stays an empty file meanwhile.
inline constexpr const char* kWorkingSuffix = ".wkdownload";

// Removes what an unfinished download to `destination` left: its working
// file, and the destination itself while it is the empty placeholder or the
// working file was still there (the download never got to its rename), with
// GIO's temporary file of a replace of that destination (WebKit replaces the
// reservation through one) made since the reservation. Only regular files,
// never through a link. Answers the paths it removed.
std::vector<std::filesystem::path> remove_unfinished_download(
    const std::filesystem::path& destination);

// The record (main thread). Each change rewrites the file whole (mode 0600,
// renamed into place); a record that cannot be written is left as it was.
class DownloadRecord {
 public:
  // Empty `file`: nothing is noted.
  explicit DownloadRecord(std::filesystem::path file) : file_(std::move(file)) {}

  void add(const std::string& destination);
  void remove(const std::string& destination);

  // At start, before any download: removes what the downloads the file names
  // left unfinished, then the file. Answers the paths it removed.
  std::vector<std::filesystem::path> sweep();

 private:
  void write() const;
  std::filesystem::path file_;
  std::vector<std::string> destinations_;
};

}  // namespace fw
