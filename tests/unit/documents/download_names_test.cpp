// The names dock downloads are saved under, and the reservation of a free
// name in a folder.

#include "documents/file_names.h"
#include "documents/services.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace documents {
namespace {

namespace fs = std::filesystem;

// With the last argument false, a readable suggestion is kept and one that looks generated gives
// way to the first argument plus " document". The extension is judged apart from the stem:
// "deadbeef.zip" loses its stem but keeps .zip, "file.backup" becomes .pdf, and "Quote.Pdf5x"
// keeps its five characters in lower case. Folders before the last separator are dropped, with a
// backslash counting as one too.
TEST(DockDownloadName, PortalNamesAndMachineNames) {
  const struct {
    std::string suggested;
    std::string want;
  } cases[] = {
      {"report.PDF", "report.pdf"},
      {"  report.pdf  ", "report.pdf"},
      {"report.", "report.pdf"},
      {"statement.xlsx", "statement.xlsx"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"file.backup", "file.pdf"},
      {"Quote.Pdf5x", "Quote.pdf5x"},
      {"Policy Summary 2024.pdf", "Policy Summary 2024.pdf"},
      {"Illustration_Quote.PDF", "National Life document.pdf"},
      {"my-file_name-123.pdf", "National Life document.pdf"},
      {"a1b2c3d4e5f6.pdf", "National Life document.pdf"},
      {"cafe-babe.pdf", "National Life document.pdf"},
      {"deadbeef.zip", "National Life document.zip"},
      {"ab.pdf", "National Life document.pdf"},
      {"x1.y2.z3", "National Life document.z3"},
      {"Doc(S(abc123))x.pdf", "National Life document.pdf"},
      {"C:\\Users\\x\\quote 1.pdf", "quote 1.pdf"},
      {"abc/", "National Life document.pdf"},
      {"", "National Life document.pdf"},
      {".pdf", ".pdf.pdf"},
      {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"../../.bashrc", ".bashrc.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(dock_download_name("National Life", c.suggested, false), c.want);
  }
  // With the last argument true the suggestion has no say, not even in the extension: "x.zip"
  // still ends in .pdf.
  for (const char* any : {"report.pdf", "", "x.zip"})
    EXPECT_EQ(dock_download_name("F&G", any, true), "F&G signed illustration.pdf");
}

// A separator is replaced, so "a/b.pdf" stays one name, while control characters, direction marks
// and invalid bytes vanish. When nothing usable is left, as with dots and blanks alone, the answer
// is "download".
TEST(CleanFileName, DropsWhatCouldMisleadOrEscape) {
  // One literal below is split after \xAE because a hex escape takes in all hex digits that
  // follow, and the f and d of "fdp" are such digits.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {" \t.. ", "download"},
      {"a/b.pdf", "a_b.pdf"},
      {"bell\x07tab\tnl\n.pdf", "belltabnl.pdf"},
      {"c1\xC2\x85.pdf", "c1.pdf"},
      // "invoice" RLO "fdp.exe": shown reversed, it would read as a PDF.
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoicefdp.exe"},
      {"\xE2\x81\xA6iso\xE2\x81\xA9\xE2\x80\x8F.pdf", "iso.pdf"},
      {"bad\xFF\xFEutf.pdf", "badutf.pdf"},
      {"\xE2\x80\xAE", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_file_name(c.name), c.want);
  }
}

class UniqueIn : public ::testing::Test {
 protected:
  // An empty dir_ would turn dir_ / name into a path relative to the working directory. A fatal
  // failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // A test leaves the folder read-only; writable again, it can go.
  void TearDown() override { ::chmod(dir_.c_str(), 0700); }
  // The default text starts with 'o', the byte later read back to see that a file kept its
  // contents.
  void touch(const std::string& name, const std::string& text = "old") {
    std::ofstream(dir_ / name) << text;
  }
  // Must stand before dir_, which is initialised from it, since members are built in declaration
  // order.
  test_support::TempDir tmp_{"zav-names"};
  const fs::path dir_ = tmp_.path();
};

// Numbering starts at 2 and goes before the last extension only, hence "archive.tar (2).gz". A
// leading dot starts no extension, so ".profile" gets its number at the end.
TEST_F(UniqueIn, NumbersPastTakenNamesAndReservesTheAnswer) {
  const struct {
    std::vector<std::string> existing;
    std::string wanted;
    std::string want;
  } cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
      {{".profile"}, ".profile", ".profile (2)"},
      {{"notes"}, "notes", "notes (2)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{}, "..", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    for (const auto& e : c.existing) touch(e);
    const fs::path got = unique_in(dir_, c.wanted);
    EXPECT_EQ(got, dir_ / c.want);
    // Reserved: an empty file of ours, so the next caller moves on.
    struct stat st {};
    // lstat describes the entry itself, so a symbolic link would fail the regular-file check
    // instead of passing for its target.
    ASSERT_EQ(::lstat(got.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // A file made with 0666 under the common umask of 022 would show 0644 here, so the mode has to
    // be asked for.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A truncated file would give end-of-file instead of 'o'.
    for (const auto& e : c.existing)
      EXPECT_EQ(std::ifstream(dir_ / e).get(), 'o') << e << " was overwritten";
    // All cases share one folder, and a leftover name could shift the number a later case expects.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
  }
}

TEST_F(UniqueIn, ALinkIsNeverFollowedAndAFullRunGoesOn) {
  const fs::path outside = dir_ / "outside.txt";
  // A check that follows links finds no target and would take the name for free; creating the file
  // through the link would then make outside.txt.
  fs::create_symlink(outside, dir_ / "link.pdf");  // dangling
  EXPECT_EQ(unique_in(dir_, "link.pdf"), dir_ / "link (2).pdf");
  EXPECT_FALSE(fs::exists(outside)) << "the link was followed";
  touch("full.txt");
  // Together with full.txt this takes every number up to 999, so the search has to go on to four
  // digits.
  for (int i = 2; i <= 999; ++i) touch("full (" + std::to_string(i) + ").txt");
  EXPECT_EQ(unique_in(dir_, "full.txt"), dir_ / "full (1000).txt");
  EXPECT_EQ(std::ifstream(dir_ / "full.txt").get(), 'o');
}

TEST_F(UniqueIn, LongAndBidiNamesStayWithinTheLimit) {
  // 296 letters and ".pdf" make 300 bytes.
  const std::string stem(300 - 4, 'q');
  const fs::path first = unique_in(dir_, stem + ".pdf");
  // WebKit's working name for the download must fit the file system too.
  EXPECT_LE((first.filename().string() + ".wkdownload").size(), kMaxNameBytes);
  // The 11 bytes are the length of ".wkdownload", so the first name fills exactly the room that
  // suffix leaves.
  EXPECT_EQ(first.filename().string().size(), kMaxNameBytes - 11) << "cut shorter than it needs";
  EXPECT_EQ(first.extension(), ".pdf");
  // The same long name is now taken, so the stem has to give up more bytes for " (2)" while number
  // and extension stay whole.
  const fs::path second = unique_in(dir_, stem + ".pdf");
  EXPECT_LE((second.filename().string() + ".wkdownload").size(), kMaxNameBytes);
  EXPECT_TRUE(second.filename().string().ends_with(" (2).pdf")) << second;
  // Cut at a character boundary: 300 bytes of two-byte letters.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
  const std::string cut = unique_in(dir_, wide + ".pdf").filename().string();
  EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(cut.size() % 2, 0u) << "a character was split";  // 2n bytes of letters + ".pdf"
  // unique_in cleans the wanted name itself, so callers may pass it raw.
  EXPECT_EQ(unique_in(dir_,
                      "quote\xE2\x80\xAE"
                      "fdp.exe")
                .filename(),
            "quotefdp.exe");
}

TEST_F(UniqueIn, ConcurrentCallersNeverShareAName) {
  constexpr int kCallers = 16;
  // Sized before the threads start, so each one writes its own element and the vector never moves;
  // no lock is needed.
  std::vector<fs::path> got(kCallers);
  std::vector<std::thread> threads;
  threads.reserve(kCallers);
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] { got[i] = unique_in(dir_, "report.pdf"); });
  // got may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(got.begin(), got.end());
  // The set drops duplicates, so a single shared name would make it smaller than 16.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kCallers));
  EXPECT_EQ(distinct.count(dir_ / "report.pdf"), 1u);
  for (const auto& p : got) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(UniqueIn, AFolderItCannotWriteGivesNoPath) {
  // Failure is told by an empty path, which callers have to test for before they use it.
  EXPECT_TRUE(unique_in(dir_ / "missing", "report.pdf").empty());
  // Permission bits do not hold root back, so the chmod below would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ::chmod(dir_.c_str(), 0500);
  EXPECT_TRUE(unique_in(dir_, "report.pdf").empty());
}

}  // namespace
}  // namespace documents
