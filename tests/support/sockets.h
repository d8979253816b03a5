#pragma once
// Which descriptors of a process are connections to a loopback port, read
// from /proc (the TCP table by socket inode), for tests that check what a
// process holds or passes on.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The descriptors of `pid` that are established connections to
// 127.0.0.1:port.
inline std::vector<int> connections_to(pid_t pid, std::uint16_t port) {
  namespace fs = std::filesystem;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::set<std::string> inodes;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream f(line);
    std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
    if (f >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode &&
        remote == want && st == "01")
      inodes.insert(inode);
  }
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(e.path(), link_ec).string();
    if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9)))
      fds.push_back(std::atoi(e.path().filename().c_str()));
  }
  return fds;
}

}  // namespace test_support
