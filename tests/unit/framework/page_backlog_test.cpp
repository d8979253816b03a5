// What waits for a page that does not read: its answers and newest states
// always, others' messages only up to the bound.

#include "framework/page_backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw {
namespace {

// The frames that wait, as text, the front one from where the socket left it.
std::vector<std::string> waiting(const PageBacklog& b) {
  // Each piece is copied into a string, so the list stays usable after the backlog changes.
  // Reading the front removes nothing; only taken() does.
  std::vector<std::string> out;
  for (auto piece : b.front(1000)) out.emplace_back(piece);
  return out;
}

TEST(PageBacklogTest, PastItsBoundAPageLosesMessagesButNeverItsAnswersOrNewestStates) {
  PageBacklog b(10);
  EXPECT_TRUE(b.offer("m1---", FrameKind::Message));
  EXPECT_TRUE(b.offer("m2---", FrameKind::Message));  // 10: at the bound
  EXPECT_FALSE(b.offer("m3", FrameKind::Message));    // would pass it
  EXPECT_TRUE(b.offer("answer", FrameKind::Answer));
  EXPECT_TRUE(b.offer("s1", FrameKind::State, "dock"));
  // The newer dock state takes the place of s1, which had not begun to go out. That leaves 5 + 5 +
  // 6 + 2 + 5 = 23 bytes unsent.
  EXPECT_TRUE(b.offer("s2", FrameKind::State, "dock"));
  EXPECT_TRUE(b.offer("other", FrameKind::State, "other"));
  EXPECT_FALSE(b.offer("m4", FrameKind::Message));
  EXPECT_EQ(waiting(b), (std::vector<std::string>{"m1---", "m2---", "answer", "s2", "other"}));
  EXPECT_EQ(b.unsent(), 23u);

  // The page reads: messages go again once they fit.
  b.taken(13);
  EXPECT_EQ(waiting(b), (std::vector<std::string>{"wer", "s2", "other"}));
  // After 13 bytes, both messages and three bytes of the answer are gone and 10 remain, so two
  // more would pass the bound. Taking 5 more leaves 5, and m6 fits.
  EXPECT_FALSE(b.offer("m5", FrameKind::Message));
  b.taken(5);
  EXPECT_TRUE(b.offer("m6", FrameKind::Message));
  EXPECT_EQ(waiting(b), (std::vector<std::string>{"other", "m6"}));
  b.taken(b.unsent());
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.unsent(), 0u);
}

TEST(PageBacklogTest, AMessageLargerThanTheBoundGoesToAPageThatHasReadAll) {
  PageBacklog b(4);
  // An empty backlog takes a message of any size, here 15 bytes against a bound of 4; otherwise
  // such a message could never go out.
  EXPECT_TRUE(b.offer("a large message", FrameKind::Message));
  EXPECT_FALSE(b.offer("m", FrameKind::Message));
  b.taken(15);
  EXPECT_TRUE(b.offer("another large one", FrameKind::Message));
}

TEST(PageBacklogTest, AStateTheSocketBeganToTakeGoesWholeBeforeItsNewerOne) {
  PageBacklog b(100);
  EXPECT_TRUE(b.offer("state-1", FrameKind::State, "dock"));
  // Three of seven bytes are out, so the rest must follow or the page would get a broken frame.
  // The second state queues behind it and is replaced by the third: 4 + 7 = 11 bytes.
  b.taken(3);
  EXPECT_TRUE(b.offer("state-2", FrameKind::State, "dock"));
  EXPECT_TRUE(b.offer("state-3", FrameKind::State, "dock"));
  EXPECT_EQ(waiting(b), (std::vector<std::string>{"te-1", "state-3"}));
  EXPECT_EQ(b.unsent(), 11u);
  b.taken(4);
  EXPECT_TRUE(b.offer("state-4", FrameKind::State, "dock"));
  EXPECT_EQ(waiting(b), (std::vector<std::string>{"state-4"}));
}

TEST(PageBacklogTest, ClearingForgetsEverythingAndItsStates) {
  PageBacklog b(100);
  EXPECT_TRUE(b.offer("state-1", FrameKind::State, "dock"));
  // The record of the dock state must go too, or the next one would look for a frame that is no
  // longer there.
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(b.offer("state-2", FrameKind::State, "dock"));
  EXPECT_EQ(waiting(b), (std::vector<std::string>{"state-2"}));
}

TEST(PageBacklogTest, TheDropLineNamesThePageTheEventAndItsSender) {
  EXPECT_EQ(dropped_event_text("cockpit", "probe", "carrier_fg"),
            "webview cockpit has left more than 16 MiB of its channel unread; the event probe "
            "from webview carrier_fg is dropped");
  // An empty sender stands for the shell itself.
  EXPECT_EQ(dropped_event_text("carrier_fg", "zav-push", ""),
            "webview carrier_fg has left more than 16 MiB of its channel unread; the event "
            "zav-push from the shell is dropped");
}

}  // namespace
}  // namespace fw
