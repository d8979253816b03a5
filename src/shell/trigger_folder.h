#pragma once
// The folder that trigger files are taken from. The shared temporary folder
// would let any local user steer the shell, so triggers come only from a
// folder of our own inside it: created with mode 0700, owned by us, never a
// symbolic link. Every file operation goes through the folder's descriptor,
// so the folder cannot be swapped after it was checked.

#include "base/private_files.h"
#include "framework/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

class TriggerFolder {
 public:
  // The temporary folder + "zav-triggers-" + the user id.
  static std::filesystem::path default_path();
  // Creates the folder when missing and checks it: a directory, not a link,
  // owned by this user, closed to everyone else.
  static fw::Result<TriggerFolder> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return folder_.path(); }

  // Consumes one trigger file: reads it whole as UTF-8 and deletes it. None,
  // leaving the file where it is, when it is absent, not a regular file of
  // ours, unreadable or not valid UTF-8. The text is untrimmed.
  std::optional<std::string> consume(const std::string& name) const;

 private:
  explicit TriggerFolder(base::PrivateFolder folder) : folder_(std::move(folder)) {}
  base::PrivateFolder folder_;
};

}  // namespace shell
