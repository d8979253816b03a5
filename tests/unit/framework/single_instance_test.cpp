/*
 * Runs the one-instance guard against real folders and sockets below a fresh temporary directory.
 * A first acquire on an id and folder comes back as Primary and, once listen is called, its
 * handler gets the arguments and working directory of later acquires. Those come back as
 * Secondary, or as Unanswered when the guard is held but nobody can be reached. First and later
 * launches live in this one process, so the guard has to keep out a second acquire from its own
 * process too. The other tests cover the folder: its mode, and what must not stand in its place.
 */
#include "framework/single_instance.h"

#include "framework/clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace fw {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/zav-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The folder is named here but not made: most tests leave that to acquire, others first put
    // something else in its place.
    folder_ = root_ / "guard";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_, folder_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToTheFirst) {
  SingleInstance::Role role{};
  auto first = SingleInstance::acquire("app.test", {"zav-desktop"}, "/", &role, folder_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> seen;
  ASSERT_TRUE((*first)->listen([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lk(mu);
    seen.emplace_back(std::move(args), std::move(cwd));
    cv.notify_all();
  }));

  // The launches run one after the other and differ in their last argument, so finding "0" in
  // seen[0] and "1" in seen[1] also shows that the order is kept.
  for (int i = 0; i < 2; ++i) {
    SingleInstance::Role r2{};
    auto second = SingleInstance::acquire("app.test", {"zav-desktop", "--x", std::to_string(i)},
                                          "/work/here", &r2, folder_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(r2, SingleInstance::Role::Secondary);
  }
  std::unique_lock lk(mu);
  // The wait lets go of mu so the handler can append, and the ASSERT stops the test before seen[0]
  // and seen[1] are read from too short a list.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0].first, (std::vector<std::string>{"zav-desktop", "--x", "0"}));
  EXPECT_EQ(seen[1].first.back(), "1");
  EXPECT_EQ(seen[0].second, "/work/here");
}

TEST_F(SingleInstanceTest, EndingTheGuardStopsAHandlerAsleepOnItsClock) {
  SingleInstance::Role role{};
  auto first = SingleInstance::acquire("app.test", {"zav-desktop"}, "/", &role, folder_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  std::promise<void> asleep;
  std::atomic<bool> woke_by_stop{false};
  // A handler that waits, as one that posts to a busy main thread may: the
  // listener is an owned thread, so the guard's end wakes the wait.
  ASSERT_TRUE((*first)->listen([&](const std::vector<std::string>&, const std::string&) {
    asleep.set_value();
    // sleep_for returns false when a stop cuts it short and true when the time has passed, hence
    // the negation.
    woke_by_stop = !real_clock().sleep_for(std::chrono::seconds(30));
  }));
  SingleInstance::Role r2{};
  auto second = SingleInstance::acquire("app.test", {"zav-desktop"}, "/", &r2, folder_);
  ASSERT_TRUE(second) << second.error();
  // Without this wait the guard could end before the handler had run, and woke_by_stop would stay
  // false for the wrong reason.
  ASSERT_EQ(asleep.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  const auto t0 = std::chrono::steady_clock::now();
  // This resets the pointer held inside first, which destroys the guard. Three seconds is far
  // below the handler's 30, so a guard that waited the sleep out would fail.
  first->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(woke_by_stop);
}

TEST_F(SingleInstanceTest, TheGuardIsFreeAgainAfterTheFirstEnds) {
  SingleInstance::Role role{};
  {
    auto first = SingleInstance::acquire("app.test", {}, "/", &role, folder_);
    ASSERT_TRUE(first);
    ASSERT_EQ(role, SingleInstance::Role::Primary);
  }
  auto again = SingleInstance::acquire("app.test", {}, "/", &role, folder_);
  ASSERT_TRUE(again);
  EXPECT_EQ(role, SingleInstance::Role::Primary);
}

// A runtime folder whose path leaves no room in a socket address (about
// 200 characters, as a long home or a deep XDG_RUNTIME_DIR gives): the
// guard still takes later launches, whose arguments arrive.
TEST_F(SingleInstanceTest, ALongFolderPathStillHandsTheLaunchOver) {
  // With an 18-character root the folder path has 18 + 91 + 91 + 6 = 206 characters, and 220 with
  // the socket's name, while each single name stays short enough for the file system.
  const std::filesystem::path deep = root_ / std::string(90, 'r') / std::string(90, 'u') / "guard";
  std::filesystem::create_directories(deep.parent_path());
  ASSERT_GT(deep.string().size() + std::string("/app.test.sock").size(), 108u);
  SingleInstance::Role role{};
  auto first = SingleInstance::acquire("app.test", {"zav-desktop"}, "/", &role, deep);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  std::promise<std::vector<std::string>> got;
  ASSERT_TRUE((*first)->listen(
      [&](std::vector<std::string> args, const std::string&) { got.set_value(std::move(args)); }));
  EXPECT_TRUE(std::filesystem::is_socket(deep / "app.test.sock")) << "the socket is in the folder";

  SingleInstance::Role r2{};
  auto second = SingleInstance::acquire("app.test", {"zav-desktop", "--deep"}, "/", &r2, deep);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(r2, SingleInstance::Role::Secondary);
  // Taking the future after the handler may have run is fine, as the promise keeps the value until
  // it is asked for.
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"zav-desktop", "--deep"}));
}

// The socket cannot be made (something that is no socket stands in its
// place): the first process still holds the guard, says why later launches
// cannot reach it, and a later launch never becomes a second primary.
TEST_F(SingleInstanceTest, WithoutASocketTheLockStillKeepsOneInstance) {
  // A directory takes the socket's name. The call makes folder_ as its parent, so acquire meets a
  // folder that is already there.
  std::filesystem::create_directories(folder_ / "app.test.sock");
  SingleInstance::Role role{};
  auto first = SingleInstance::acquire("app.test", {}, "/", &role, folder_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  auto listening = (*first)->listen([](const std::vector<std::string>&, const std::string&) {});
  ASSERT_FALSE(listening);
  EXPECT_NE(listening.error().find("cannot reach"), std::string::npos) << listening.error();

  // Starts as Primary so that an acquire that left the role untouched would fail the check below.
  SingleInstance::Role r2 = SingleInstance::Role::Primary;
  auto second = SingleInstance::acquire("app.test", {}, "/", &r2, folder_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(r2, SingleInstance::Role::Unanswered);

  // Once the first ends, the next launch runs.
  first->reset();
  second->reset();
  // remove also deletes a directory as long as it is empty, which this one still is.
  std::filesystem::remove(folder_ / "app.test.sock");
  auto again = SingleInstance::acquire("app.test", {}, "/", &r2, folder_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(r2, SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, FolderIsMadePrivate) {
  ASSERT_TRUE(ensure_private_folder(folder_.string()));
  struct stat st;
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder left open to others is closed again.
  ::chmod(folder_.c_str(), 0777);
  ASSERT_TRUE(ensure_private_folder(folder_.string()));
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, SymbolicLinkIsNotFollowed) {
  auto target = root_ / "elsewhere";
  std::filesystem::create_directory(target);
  // The link leads to a real directory of the same user, so a check that followed it would find
  // nothing to refuse.
  std::filesystem::create_directory_symlink(target, folder_);
  EXPECT_FALSE(ensure_private_folder(folder_.string()));
  SingleInstance::Role role{};
  EXPECT_FALSE(SingleInstance::acquire("app.test", {}, "/", &role, folder_));
}

TEST_F(SingleInstanceTest, AFileInThePlaceOfTheFolderIsRefused) {
  {
    std::FILE* f = std::fopen(folder_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_FALSE(ensure_private_folder(folder_.string()));
}

TEST_F(SingleInstanceTest, ALaunchThatCannotHandOverSaysSoInsteadOfPassingAsHandedOver) {
  SingleInstance::Role role{};
  auto first = SingleInstance::acquire("app.test", {"zav-desktop"}, "/", &role, folder_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  // The guard stays held, but nobody can be reached any more.
  std::filesystem::remove(folder_ / "app.test.sock");
  SingleInstance::Role second_role = SingleInstance::Role::Primary;
  auto second =
      SingleInstance::acquire("app.test", {"zav-desktop", "--x"}, "/", &second_role, folder_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second_role, SingleInstance::Role::Unanswered);
}

}  // namespace
}  // namespace fw
