#pragma once
// What the update tests make at test time: a minisign key pair (the secret
// half only in the test's temporary folder), signatures of any bytes, and
// .tar.gz archives of any entries, hostile ones included.

#include "framework/process.h"
#include "support/base64.h"
#include "support/files.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace update_kit {

namespace fs = std::filesystem;

inline std::string run(const std::vector<std::string>& argv) {
  fw::ProcessOptions o;
  o.capture_stdout = true;
  o.capture_stderr = true;
  o.timeout = std::chrono::seconds(30);
  auto r = fw::run_process(argv, o);
  if (!r) return "cannot run " + argv[0] + ": " + r.error();
  if (r->exit_code != 0) return argv[0] + " failed: " + r->err;
  return {};
}

// A key pair made by minisign in `dir`.
struct KeyPair {
  fs::path dir;
  fs::path pub, sec;
  std::string pubkey_b64;  // the public-key file in Base64, as the settings hold it

  static KeyPair make(const fs::path& dir) {
    KeyPair k{dir, dir / "key.pub", dir / "key.sec", {}};
    fs::create_directories(dir);
    const std::string failed =
        run({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.sec.string()});
    EXPECT_EQ(failed, "");
    k.pubkey_b64 = test_support::base64(test_support::slurp(k.pub));
    return k;
  }

  // The signature file's text for `data` released as `version`, its trusted
  // comment as the release step writes it; `legacy` signs the whole data
  // instead of its hash.
  std::string sign(const std::string& data, const std::string& version, bool legacy = false) const {
    return sign_with_comment(
        data, "timestamp:1765843200\tfile:zav-desktop-" + version + ".tar.gz\tversion:" + version,
        legacy);
  }
  std::string sign_with_comment(const std::string& data, const std::string& comment,
                                bool legacy = false) const {
    static int n = 0;
    const fs::path file = dir / ("data-" + std::to_string(++n));
    const fs::path sig = file.string() + ".minisig";
    test_support::write_text(file, data);
    std::vector<std::string> argv = {"minisign",    "-S", "-s",         sec.string(), "-m",
                                     file.string(), "-x", sig.string(), "-t",         comment};
    if (legacy) argv.push_back("-l");
    EXPECT_EQ(run(argv), "");
    return test_support::slurp(sig);
  }
};

// One archive entry. Kinds: 'f' file, 'd' folder, 'l' symbolic link
// (`text` is the target), 'h' hard link (`text` is the target), 'c'
// character device, 'p' FIFO.
struct Entry {
  std::string path;
  char kind = 'f';
  std::string text;
  int mode = 0644;
};

inline std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // No zero padding after the gzip stream, as tar -z writes it.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t len) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), len);
        return static_cast<la_ssize_t>(len);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
      case 'f':
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.text.size()));
        break;
      case 'd':
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.text.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.text.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(en, AE_IFCHR);
        archive_entry_set_rdev(en, makedev(1, 3));
        break;
      case 'p':
        archive_entry_set_filetype(en, AE_IFIFO);
        break;
    }
    archive_write_header(a, en);
    if (e.kind == 'f' && !e.text.empty()) archive_write_data(a, e.text.data(), e.text.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The list of the files of `entries`, as a prefix carries it.
inline Entry file_list(const std::vector<Entry>& entries) {
  std::string text;
  for (const auto& e : entries)
    if (e.kind != 'd') text += e.path + "\n";
  return {"share/zav-desktop/installed-files", 'f', text};
}

// A small prefix as the install lays it out, with its list.
inline std::vector<Entry> release_tree(const std::string& version) {
  std::vector<Entry> entries = {{"bin", 'd', "", 0755},
                                {"bin/zav-desktop", 'f', "#!/bin/sh\necho " + version + "\n", 0755},
                                {"bin/webext", 'd', "", 0755},
                                {"bin/webext/libzav_webext.so", 'f', "module " + version},
                                {"share/zav-desktop/release.txt", 'f', version},
                                {"share/zav-desktop/current", 'l', "release.txt"}};
  entries.push_back(file_list(entries));
  return entries;
}

// Writes `entries` (files, folders and links only) under `root`, as an
// install would have.
inline void lay_out(const std::vector<Entry>& entries, const fs::path& root) {
  for (const auto& e : entries) {
    if (e.kind == 'd')
      fs::create_directories(root / e.path);
    else if (e.kind == 'f')
      test_support::write_text(root / e.path, e.text);
    else
      fs::create_symlink(e.text, root / e.path);
  }
}

}  // namespace update_kit
