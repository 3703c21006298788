/*
 * Tests registered message numbers and the thread message queue. Registration maps names, ignoring
 * case, into a fixed range; the queue delivers posts in order, filters by number range, waits with
 * a timeout and refuses posts beyond its capacity.
 */
#include "gsm/platform/thread_message_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gsm/platform/registered_messages.h"

namespace gsm {
namespace {

TEST(RegisteredMessagesTest, OneNumberPerNameWhateverTheCase) {
  const uint32_t event = RegisterWindowMessage("qeCommMsgComEvent");
  const uint32_t quit = RegisterWindowMessage("qeCommMsgQuitComEvent");
  // Both numbers fall in the registered range; the same name in any case returns the first number,
  // and an empty name gets 0.
  EXPECT_GE(event, kFirstRegisteredMessage);
  EXPECT_LE(quit, kLastRegisteredMessage);
  EXPECT_NE(event, quit);
  EXPECT_EQ(RegisterWindowMessage("QECOMMMSGCOMEVENT"), event);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(ThreadMessageQueueTest, MessagesArriveInOrderAcrossThreadsAndTheFilterHoldsOthersBack) {
  ThreadMessageQueue queue;
  std::thread poster([&] {
    queue.Post(0x0010, 0, 0);  // below the filtered range: stays queued
    for (uintptr_t i = 0; i < 100; ++i)
      queue.Post(0xC001, i, 0);
  });
  std::vector<uintptr_t> got;
  TMsg msg;
  // The 0xC000 to 0xFFFF filter takes only matching messages, waiting up to the timeout for each;
  // the earlier 0x0010 message is skipped, not removed.
  while (got.size() < 100 && queue.Get(msg, 0xC000, 0xFFFF, 10000))
    got.push_back(msg.wParam);
  poster.join();
  ASSERT_EQ(got.size(), 100u);
  for (uintptr_t i = 0; i < 100; ++i)
    EXPECT_EQ(got[i], i);
  // Only the filtered-out message remains, so the next filtered Get times out, while a 0, 0 range
  // matches any message and returns it.
  EXPECT_EQ(queue.Count(), 1u);
  EXPECT_FALSE(queue.Get(msg, 0xC000, 0xFFFF, 20));
  EXPECT_TRUE(queue.Get(msg, 0, 0, 0));
  EXPECT_EQ(msg.message, 0x0010u);
}

TEST(ThreadMessageQueueTest, APostToAFullQueueFails) {
  // With capacity 2, the third post fails until a Get frees a slot.
  ThreadMessageQueue queue(2);
  EXPECT_TRUE(queue.Post(0xC000, 1, 0));
  EXPECT_TRUE(queue.Post(0xC000, 2, 0));
  EXPECT_FALSE(queue.Post(0xC000, 3, 0));
  TMsg msg;
  ASSERT_TRUE(queue.Get(msg, 0, 0, 0));
  EXPECT_TRUE(queue.Post(0xC000, 3, 0));
}

}  // namespace
}  // namespace gsm
