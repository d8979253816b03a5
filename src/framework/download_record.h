#pragma once
// The destinations of the downloads under way, noted in a small file of the
// application's data folder, so that a start after a run that died (killed,
// or its network process stopped at the end) removes what those downloads
// left half written, and nothing else. The file is only a list of names: a
// name is acted on only when it lies right inside a folder the shell
// reserves downloads in, and only what is there is provably an unfinished
// download of ours goes.

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// WebKit writes a download under this suffix and renames it over its
// destination when it is done; the destination stays an empty file meanwhile.
inline constexpr const char* kWorkingSuffix = ".wkdownload";

// Removes what an unfinished download to `destination` left, while the
// destination is still its reservation: an empty regular file of this user's
// with no other link. Then its working file goes (a regular file of ours),
// and GIO's temporary file of a replace of the reservation (WebKit replaces
// the reservation through one) made since the reservation, then the
// reservation itself. A destination with content, a link, a folder or
// another user's file leaves everything beside it alone. Every entry is
// judged and removed relative to the opened folder, never through a link.
// Answers the paths it removed.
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

  // At start, before any download: for each name the file holds that is a
  // plain file name right inside one of `folders` (absolute, no "." or ".."
  // anywhere), removes what its download left unfinished; every other name
  // is ignored. Then the file goes. Answers the paths it removed.
  std::vector<std::filesystem::path> sweep(const std::vector<std::filesystem::path>& folders);

 private:
  void write() const;
  std::filesystem::path file_;
  std::vector<std::string> destinations_;
};

}  // namespace fw
