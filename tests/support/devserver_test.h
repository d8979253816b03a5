#pragma once
// A test against the devserver on a free loopback port: a fresh folder whose
// home/ is HOME, and the cockpit address pointed at the server.

#include "devserver/server.h"
#include "framework/env.h"
#include "support/files.h"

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
    env_.set("HOME", (dir_ / "home").string());
    env_.set("ZAV_COCKPIT_URL", server_url());
  }
  void TearDown() override { server_.stop(); }

  std::string server_url() const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
  }

  TempDir tmp_;
  const std::filesystem::path dir_;
  fw::ScopedEnv env_{{}};
  devserver::Server server_;
};

}  // namespace test_support
