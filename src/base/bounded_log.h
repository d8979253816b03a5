#pragma once
// A log the shell appends to all day is kept to two files: when a record
// would take `<name>` past its bound, `<name>` becomes `<name>.1` (replacing
// an older one) and the record starts a new `<name>`. So the two hold at most
// twice the bound and one record, the newest records are always in `<name>`,
// and no line is ever split between them. Writers in every thread and every
// process (a second shell racing the first) take turns on an exclusive lock
// of the file itself; one that finds the file moved meanwhile opens the new
// one, so nobody writes past the bound into the moved file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// `name` + ".1": where a full log goes.
std::string rotated_name(std::string_view name);

// Opens `name` in the folder `dir_fd` (AT_FDCWD: relative to the working
// folder, or an absolute path) for appending `incoming` bytes within
// `limit`, as open_private_append does, moving a full file aside first. The
// descriptor holds the file's lock until it is closed: append, then close.
// -1 with errno set when the file cannot be opened, locked or moved; the
// record is then lost.
int open_bounded_append(int dir_fd, const std::filesystem::path& name, std::uint64_t incoming,
                        std::uint64_t limit) noexcept;

// Appends `record` to `file` as one write (append_record) within `limit`.
// False when it is not there.
bool append_bounded(const std::filesystem::path& file, std::string_view record,
                    std::uint64_t limit) noexcept;

}  // namespace base
