#pragma once
// A test against the devserver on a free loopback port: the environment of
// the test's own below a fresh folder, and the cockpit address pointed at the
// server.

#include "devserver/server.h"
#include "framework/env.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test_support {

class DevserverTest : public ::testing::Test {
 protected:
  explicit DevserverTest(const std::string& prefix, TempDir::Keep keep = TempDir::Keep::Never)
      : tmp_(prefix, keep), dir_(tmp_.path()) {}

  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    auto port = server_.start(0, 4);
    ASSERT_TRUE(port) << port.error();
    for (const auto& [name, value] : make_private_env(dir_)) env_.set(name, value);
    env_.set("ZAV_COCKPIT_URL", server_url());
  }
  void TearDown() override { server_.stop(); }

  PrivateFolders folders() const { return {dir_}; }
  std::string server_url() const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
  }

  TempDir tmp_;
  const std::filesystem::path dir_;
  fw::ScopedEnv env_{{}};
  devserver::Server server_;
};

}  // namespace test_support
