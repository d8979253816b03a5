// The record of the downloads under way: a start after a run that died
// removes what the named downloads left unfinished, and nothing else.
#include "framework/download_record.h"

#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fw {
namespace {

namespace fs = std::filesystem;

struct Left {
  const char* at;         // where the record says it is, from the test folder
  bool named;             // the record names it as a destination
  const char* content;    // the destination's bytes; null: no destination file
  bool working;           // its working file (".wkdownload") is there
  bool foreign;           // the destination belongs to another user
  bool destination_goes;  // the sweep removes the destination (and its working file)
};

// NOLINTNEXTLINE(cert-err58-cpp): a table of plain values
const Left kCases[] = {
    // A download that died on its way: the reservation and its working file.
    {"Downloads/halfway.pdf", true, "", true, false, true},
    // Died before WebKit made its files, or just after the reservation.
    {"Downloads/placeholder.pdf", true, "", false, false, true},
    // Finished (renamed over its reservation) before the run died: kept.
    {"Downloads/finished.pdf", true, "%PDF-1.4 whole", false, false, false},
    // A file with content is never a reservation, whatever lies beside it.
    {"Downloads/statement.pdf", true, "%PDF-1.4 finished statement", true, false, false},
    // Another user's empty file in the same folder.
    {"Downloads/theirs.pdf", true, "", true, true, false},
    // Not the shell's: never touched, whatever lies beside it.
    {"Downloads/mine.pdf", false, "", true, false, false},
    {"Downloads/other.pdf", false, "%PDF-", false, false, false},
    // Named, but not right inside the folder downloads are reserved in.
    {"beside-home.pdf", true, "", true, false, false},
    {"tmp/in-temp.pdf", true, "", true, false, false},
    {"Downloads/../escaped.pdf", true, "", true, false, false},
    {"Downloads/./dotted.pdf", true, "", true, false, false},
    {"Downloads/sub/deeper.pdf", true, "", true, false, false},
    {"linked-folder/through.pdf", true, "", true, false, false},
};

TEST(DownloadRecord, ASweepRemovesOnlyWhatTheNamedDownloadsLeftUnfinished) {
  test_support::TempDir tmp("zav-dl-record");
  const fs::path downloads = tmp.path() / "Downloads";
  fs::create_directories(downloads / "sub");
  fs::create_directories(tmp.path() / "tmp");
  fs::create_directory_symlink(downloads, tmp.path() / "linked-folder");
  const fs::path file = tmp.path() / "data" / "downloads-in-flight";
  const bool as_root = ::geteuid() == 0;
  // An empty file in the folder that is another name of a file elsewhere.
  test_support::write_text(tmp.path() / "kept-elsewhere", "");
  fs::create_hard_link(tmp.path() / "kept-elsewhere", downloads / "hard.pdf");
  test_support::write_text(downloads / "hard.pdf.wkdownload", "part");
  {
    DownloadRecord record(file);
    record.add((downloads / "hard.pdf").string());
    for (const Left& c : kCases) {
      const fs::path dest = tmp.path() / c.at;
      if (c.content) test_support::write_text(dest, c.content);
      if (c.working) test_support::write_text(fs::path(dest.string() + kWorkingSuffix), "part");
      if (c.foreign && as_root) {
        ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0) << dest;
      }
      if (c.named) record.add(dest.string());
    }
    // One that ended is no longer named.
    record.add((downloads / "ended.pdf").string());
    test_support::write_text(downloads / "ended.pdf", "");
    record.remove((downloads / "ended.pdf").string());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // The run died here: a new one sweeps before its first download.
  DownloadRecord next(file);
  const auto removed = next.sweep({downloads});
  for (const Left& c : kCases) {
    SCOPED_TRACE(c.at);
    if (c.foreign && !as_root) continue;  // no other user's file could be made
    const fs::path dest = tmp.path() / c.at;
    const fs::path working = dest.string() + kWorkingSuffix;
    const bool goes = c.named && c.destination_goes;
    EXPECT_EQ(fs::exists(working), c.working && !goes);
    if (c.content) {
      EXPECT_EQ(fs::exists(dest), !goes);
    }
    const bool said = std::find(removed.begin(), removed.end(), dest) != removed.end();
    EXPECT_EQ(said, c.content && goes);
  }
  EXPECT_TRUE(fs::exists(downloads / "hard.pdf"));
  EXPECT_TRUE(fs::exists(downloads / "hard.pdf.wkdownload"));
  EXPECT_TRUE(fs::exists(downloads / "ended.pdf")) << "a download no longer named was touched";
  EXPECT_FALSE(fs::exists(file)) << "the record outlived its sweep";
  EXPECT_TRUE(next.sweep({downloads}).empty());
}

// A name in the record is a path like any other: a link there, or a folder,
// is never followed or removed.
TEST(DownloadRecord, ALinkOrAFolderInAnAnnouncedPlaceIsLeftAlone) {
  test_support::TempDir tmp("zav-dl-record");
  const fs::path target = tmp.path() / "precious.pdf";
  test_support::write_text(target, "");
  const fs::path linked = tmp.path() / "linked.pdf";
  fs::create_symlink(target, linked);
  fs::create_symlink(target, linked.string() + kWorkingSuffix);
  const fs::path folder = tmp.path() / "folder.pdf";
  fs::create_directories(fs::path(folder.string() + kWorkingSuffix));
  fs::create_directories(folder);
  const fs::path file = tmp.path() / "record";
  {
    DownloadRecord record(file);
    record.add(linked.string());
    record.add(folder.string());
    record.add("relative.pdf");
  }
  EXPECT_TRUE(DownloadRecord(file).sweep({tmp.path()}).empty());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::is_directory(folder));
}

// WebKit replaces the reserved destination through GIO, whose temporary file
// beside it stays when the network process dies before the rename: it goes
// with the download, and no other file of that pattern does.
struct Temp {
  const char* name;
  bool link;  // a link to a file of the folder, not a file
  const char* content;
  mode_t mode;
  int made;  // seconds after the reservation it was made at
  bool goes;
};

// NOLINTNEXTLINE(cert-err58-cpp): a table of plain values
const Temp kTemps[] = {
    {".goutputstream-AB12cd", false, "", 0600, 0, true},
    {".goutputstream-Zz9Yy8", false, "", 0600, 5, true},
    // Older than the reservation: not made by its replace.
    {".goutputstream-OLDER1", false, "", 0600, -5, false},
    // Another program's save under way or left: bytes, or its own mode.
    {".goutputstream-FULL01", false, "saved text", 0600, 1, false},
    {".goutputstream-MODE01", false, "", 0644, 1, false},
    {".goutputstream-LINK01", true, "", 0600, 1, false},
    // Not GIO's name.
    {".goutputstream-TOOLONG", false, "", 0600, 1, false},
    {"goutputstream-NODOT1", false, "", 0600, 1, false},
};

void set_mtime(const fs::path& p, time_t at) {
  const timespec times[2] = {{at, 0}, {at, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(DownloadRecord, GiosTemporaryFileOfTheReservationGoesWithItAndNoOtherFile) {
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "a finished download" : "an unfinished download");
    test_support::TempDir tmp("zav-dl-record");
    const fs::path dest = tmp.path() / "slow.pdf";
    const time_t reserved = 1'700'000'000;
    test_support::write_text(dest, finished ? "%PDF-1.4 whole" : "");
    ASSERT_EQ(::chmod(dest.c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(set_mtime(dest, reserved));
    if (!finished) test_support::write_text(fs::path(dest.string() + kWorkingSuffix), "part");
    const fs::path other = tmp.path() / "other.txt";
    test_support::write_text(other, "");
    for (const Temp& t : kTemps) {
      const fs::path p = tmp.path() / t.name;
      if (t.link) {
        fs::create_symlink(other, p);
        continue;
      }
      test_support::write_text(p, t.content);
      ASSERT_EQ(::chmod(p.c_str(), t.mode), 0);
      ASSERT_NO_FATAL_FAILURE(set_mtime(p, reserved + t.made));
    }
    const auto removed = remove_unfinished_download(dest);
    for (const Temp& t : kTemps) {
      SCOPED_TRACE(t.name);
      const fs::path p = tmp.path() / t.name;
      const bool goes = t.goes && !finished;
      EXPECT_EQ(fs::exists(fs::symlink_status(p)), !goes);
      EXPECT_EQ(std::find(removed.begin(), removed.end(), p) != removed.end(), goes);
    }
    EXPECT_EQ(fs::exists(dest), finished);
    EXPECT_TRUE(fs::exists(other));
  }
}

}  // namespace
}  // namespace fw
