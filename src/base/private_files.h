#pragma once
// The shell's files are the user's alone: they hold page addresses, titles
// and window state. Folders the shell makes get mode 0700 and files it
// creates 0600; nothing is read or written through a symbolic link. Every
// file is opened without blocking and used only when it is a regular file:
// a FIFO planted in its place would otherwise hold the caller in open() for
// good. A folder in a place other users share (the temporary folder) is used
// only when it is a real folder of ours that nobody else can enter.

#include "framework/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// Makes `dir` with every missing parent, each new one with mode 0700;
// folders already there keep their mode. True when `dir` is a folder then.
bool make_private_dirs(const std::filesystem::path& dir) noexcept;

// What read_private found.
struct PrivateRead {
  enum class Status {
    Read,      // `bytes` holds the whole file
    Missing,   // nothing of that name
    NotPlain,  // a link, a FIFO, a folder or anything else but a regular file
    TooLarge,  // larger than the reader's bound: treated as corrupt
    Failed,    // it could not be opened or read
  };
  Status status = Status::Failed;
  std::string bytes;
};

// Reads `file` whole when it is a regular file of at most `limit` bytes,
// opened without blocking and never through a link. Only `limit` + 1 bytes
// are ever read, however large the file is or grows.
PrivateRead read_private(const std::filesystem::path& file, std::size_t limit) noexcept;

// Opens `name` in the folder `dir_fd` (AT_FDCWD: relative to the working
// folder, or an absolute path) for appending, creating it with mode 0600,
// never through a link and never anything but a regular file (errno EINVAL
// for one that is not); a file of ours found with a wider mode is narrowed.
// -1 on failure, errno set.
int open_private_append(int dir_fd, const std::filesystem::path& name) noexcept;

// Appends one record to `fd` (opened for appending) with one write, whole or
// not at all: a short write (a full disk) is cut off again, so the next
// record never joins half of this one. False when the record is not there.
bool append_record(int fd, std::string_view record) noexcept;

// Appends `bytes` to `file` as one record (append_record): lines of
// concurrent writers never interleave. False when it is not there.
bool append_private(const std::filesystem::path& file, std::string_view bytes) noexcept;

// Writes `bytes` to `file` + ".part" (mode 0600, never through a link) and
// renames it over `file`, so a reader sees the old text or the new, whole.
bool replace_private(const std::filesystem::path& file, std::string_view bytes) noexcept;

// Writes `bytes` as the whole content of `file` in place, creating it with
// mode 0600 (a file found with a wider mode is narrowed), never through a
// link and never into anything but a regular file.
fw::Result<void> write_private(const std::filesystem::path& file, std::string_view bytes);

// The temporary folder + `name` + "-" + the user id: a folder of this user's
// own among everyone's.
std::filesystem::path per_user_temp_dir(std::string_view name);

// The evidence folder, made when missing, for those who write into it. The
// fallback in the temporary folder is used only as a private folder of ours
// (PrivateFolder's checks); any other is made with private modes.
fw::Result<std::filesystem::path> ready_evidence_dir();

// A folder of this user's own, held open: every file operation goes through
// its descriptor, so it cannot be swapped after it was checked.
class PrivateFolder {
 public:
  // Creates the folder when missing (0700), opens it without following a
  // link and checks it: a folder, owned by this user, closed to everyone
  // else. `what` names it in the refusal ("trigger folder").
  static fw::Result<PrivateFolder> open(const std::filesystem::path& path, std::string_view what);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Numbers the temporary files of curl runs in this process (0 first).
extern std::atomic<std::uint64_t> COOKIE_CFG_SEQ;

// Owns one temporary file and removes it when dropped (errors ignored).
class TempCleanup {
 public:
  explicit TempCleanup(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempCleanup();
  TempCleanup(const TempCleanup&) = delete;
  TempCleanup& operator=(const TempCleanup&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Creates "<prefix>-<pid>-<number>" afresh (never following a link, mode
// 0600) in a folder only this user can enter, and writes `content` to it.
fw::Result<std::unique_ptr<TempCleanup>> private_temp_file(std::string_view prefix,
                                                           std::string_view content);

}  // namespace base
