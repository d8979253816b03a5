/*
 * Checks a gzip-compressed tar held in memory and writes its entries below a destination folder,
 * using libarchive. The bytes are read twice: check_stream first decompresses the whole stream and
 * writes nothing, then unpack_archive reads the tar entries and hands each to one shared
 * EntryRules before writing it. Those rules remember the links and folders of earlier entries, so
 * entries must be judged in archive order and by one object. A failure during the second pass
 * leaves what was already written in the destination, for the caller to discard.
 */
#include "updates/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace updates {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The components of a relative path with "." and empty ones dropped.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into the caller's text, which must outlive them. "./a//b/" gives "a" and
  // "b"; ".." is kept for the caller to judge.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string error_of(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

// Reads the whole compressed stream once: a tar reader stops at its end
// marker, or quietly at an entry boundary of a cut stream, and would never
// notice a truncated gzip stream behind it.
fw::Status check_stream(std::string_view bytes, std::uint64_t max_bytes) {
  std::unique_ptr<archive, ReadDeleter> raw(archive_read_new());
  if (!raw) return fw::err("cannot set up the archive reader");
  archive_read_support_filter_gzip(raw.get());
  archive_read_support_format_raw(raw.get());
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(raw.get(), bytes.data(), bytes.size()) != ARCHIVE_OK ||
      archive_read_next_header(raw.get(), &entry) != ARCHIVE_OK)
    return fw::err("the archive cannot be read: " + error_of(raw.get()));
  // The raw format takes bytes of any kind, so input that is not compressed would open without an
  // error; only the filter in use tells them apart.
  if (archive_filter_code(raw.get(), 0) != ARCHIVE_FILTER_GZIP)
    return fw::err("the archive is not gzip-compressed");
  std::uint64_t total = 0;
  char buf[64 * 1024];
  for (;;) {
    const la_ssize_t got = archive_read_data(raw.get(), buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) return fw::err("the archive is damaged: " + error_of(raw.get()));
    // Checked after each buffer, so a small input that expands enormously is given up at most one
    // buffer past the limit.
    if ((total += static_cast<std::uint64_t>(got)) > max_bytes)
      return fw::err("the archive unpacks to more than the limit");
  }
  // The reader forgives a stream cut short; gzip's trailer does not: its last
  // four bytes are the unpacked length (mod 2^32).
  if (bytes.size() < 18) return fw::err("the archive is truncated or has bytes after its end");
  std::uint32_t isize = 0;
  // The trailer is little-endian: the last four bytes 00 28 00 00 give 0x2800, an unpacked length
  // of 10240.
  for (int i = 0; i < 4; ++i)
    isize |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[bytes.size() - 4 + i]))
             << (8 * i);
  if (isize != static_cast<std::uint32_t>(total))
    return fw::err("the archive is truncated or has bytes after its end");
  return {};
}

}  // namespace

namespace {

// Gives one spelling per path, so "./a//b" and "a/b" are the same key in the sets of EntryRules.
std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace

// Works on the text of the names alone and never looks at the disk. The sets change only once
// every test has passed, so a refused entry leaves no trace in them.
std::optional<std::string> EntryRules::refuse(std::string_view path, bool is_symlink,
                                              std::string_view link) {
  if (path.starts_with('/')) return "the archive holds an absolute path: " + std::string(path);
  auto parts = components(path);
  for (auto p : parts)
    if (p == "..") return "the archive holds a path with \"..\": " + std::string(path);
  const std::string self = joined(parts);
  const std::string leaves =
      "the archive holds a link that leaves the prefix: " + std::string(path);
  // The entry's own folders, and for a link every folder its target passes
  // through; none of them may be a link.
  std::vector<std::string> through;
  std::vector<std::string_view> folder;
  // Stops before the last component: "a/b/c" adds "a" and "a/b", not the entry itself.
  for (std::size_t n = 0; n + 1 < parts.size(); ++n) {
    folder.push_back(parts[n]);
    through.push_back(joined(folder));
  }
  if (is_symlink) {
    if (link.empty() || link.starts_with('/')) return leaves;
    // A link here would redirect a folder that an earlier entry or target was judged to pass
    // through as a plain one.
    if (passed_.contains(self)) return leaves;
    // Resolved from the link's own folder, never above the top.
    std::vector<std::string_view> at(parts.begin(), parts.end() - (parts.empty() ? 0 : 1));
    const auto target = components(link);
    // For a link "lib/x/l" to "../y/z", the walk starts at lib/x, steps up to lib, then goes to
    // lib/y and lib/y/z. For "a/l" to "../../x", the second ".." finds nothing left to step up
    // from and the link is refused.
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (target[i] != "..") {
        at.push_back(target[i]);
      } else if (at.empty()) {
        return leaves;
      } else {
        at.pop_back();
      }
      // The target's last component is left out, so a link may point at another link but not pass
      // through one.
      if (i + 1 < target.size() && !at.empty()) through.push_back(joined(at));
    }
  }
  for (const auto& folder : through)
    if (links_.contains(folder))
      return is_symlink ? leaves : "the archive holds a path through a link: " + std::string(path);
  passed_.insert(through.begin(), through.end());
  if (is_symlink) links_.insert(self);
  return std::nullopt;
}

std::optional<std::string> refuse_entry(std::string_view path, bool is_symlink,
                                        std::string_view link) {
  // A fresh EntryRules knows no earlier entries, so conflicts between entries cannot show here.
  return EntryRules().refuse(path, is_symlink, link);
}

fw::Status unpack_archive(std::string_view bytes, const fs::path& dest,
                          const UnpackLimits& limits) {
  if (auto whole = check_stream(bytes, limits.max_total_bytes); !whole) return whole;
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fw::err("cannot set up the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Belt and braces beside the checks above: never through a link already
  // written, never "..", never absolute; no owners, no set-id bits.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fw::err("the archive cannot be read: " + error_of(in.get()));

  std::uint64_t entries = 0, total = 0;
  EntryRules rules;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fw::err("the archive is damaged: " + error_of(in.get()));
    if (++entries > limits.max_entries) return fw::err("the archive holds too many entries");

    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    // Asked before the type, because a hard link can be reported as a regular file and would pass
    // the next test.
    if (archive_entry_hardlink(entry)) return fw::err("the archive holds a hard link: " + name);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fw::err("the archive holds a device, FIFO or socket: " + name);
    // A missing target becomes an empty one, which the rules refuse.
    const char* target = type == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
    if (auto why = rules.refuse(name, type == AE_IFLNK, target ? target : "")) return fw::err(*why);

    auto parts = components(name);
    if (parts.empty()) continue;  // the top folder itself ("./")
    // Built from the same components the rules judged, so "./bin//x" lands at bin/x below the
    // destination.
    fs::path where = dest;
    for (auto p : parts) where /= std::string(p);
    archive_entry_set_pathname(entry, where.c_str());
    // Drops the set-id and sticky bits and write access for group and others: 04775 becomes 0755,
    // and 0664 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (type == AE_IFREG) {
      const la_int64_t size = archive_entry_size(entry);
      // The negative test must come first, since the cast would turn such a size into a huge one.
      // Declared sizes are summed because a sparse file can be larger than its bytes in the
      // stream, which are all that check_stream counts.
      if (size < 0 || (total += static_cast<std::uint64_t>(size)) > limits.max_total_bytes)
        return fw::err("the archive unpacks to more than the limit");
    }

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fw::err("cannot write " + name + ": " + error_of(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      for (;;) {
        int rb = archive_read_data_block(in.get(), &block, &len, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK) return fw::err("the archive is damaged: " + error_of(in.get()));
        // The offset is passed on because the blocks of a sparse file need not follow each other.
        if (archive_write_data_block(out.get(), block, len, offset) != ARCHIVE_OK)
          return fw::err("cannot write " + name + ": " + error_of(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fw::err("cannot write " + name + ": " + error_of(out.get()));
  }
  // libarchive puts off some folder modes and times until the close, so errors can still appear
  // here after each entry succeeded.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fw::err("cannot finish unpacking: " + error_of(out.get()));
  if (entries == 0) return fw::err("the archive is empty");
  return {};
}

}  // namespace updates
