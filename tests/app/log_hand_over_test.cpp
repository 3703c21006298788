/*
 * Tests LogHandOver, a queue through which lines posted from any thread reach one consumer.
 * PostLog queues a line and calls the attached wake function, TakeAll drains the queue, and Detach
 * leaves TakeAll with nothing. WakeCounter counts each wake under a mutex, so the consuming loop
 * can block until enough wakes have come instead of sleeping. The last test calls SmsNotify and
 * RingNotify on another thread and checks the lines they leave in the hand-over that
 * HostCallbackLog returns.
 */
#include "app/log_hand_over.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kordan {
namespace {

// Counts wake-ups, so the test can wait for the lines it expects instead of sleeping.
class WakeCounter {
 public:
  std::function<void()> Wake() {
    // The callable captures this, so the counter must outlive every PostLog that can still call
    // it.
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate form also covers wakes that arrived before the wait began, so none is lost
    // between TakeAll and the next wait.
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(LogHandOverTest, LinesFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
  LogHandOver handOver;
  WakeCounter wakes;
  handOver.Attach(wakes.Wake());
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        handOver.PostLog(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  // The GUI thread takes lines while they are still coming.
  std::vector<std::string> taken;
  while (static_cast<int>(taken.size()) < kThreads * kLines) {
    // Every posted line gives one wake (checked at the end). Waiting for one more wake than lines
    // taken therefore means at least one new line is queued. TakeAll may then return several lines
    // at once.
    wakes.WaitFor(static_cast<int>(taken.size()) + 1);
    for (std::string& line : handOver.TakeAll())
      taken.push_back(std::move(line));
  }
  for (std::thread& thread : threads)
    thread.join();

  std::map<int, int> next;
  for (const std::string& line : taken) {
    const int t = std::stoi(line.substr(0, line.find(':')));
    const int i = std::stoi(line.substr(line.find(':') + 1));
    // next[t] starts at 0 through the map's default value, so each line's index must equal the
    // number of lines from the same thread seen before it.
    EXPECT_EQ(i, next[t]++) << line;
  }
  EXPECT_EQ(wakes.Count(), kThreads * kLines);
  EXPECT_TRUE(handOver.TakeAll().empty());
}

TEST(LogHandOverTest, AfterDetachLinesAreDroppedAndNoWakeArrives) {
  LogHandOver handOver;
  WakeCounter wakes;
  handOver.PostLog("before attach");
  handOver.Attach(wakes.Wake());
  handOver.PostLog("queued, then dropped");
  handOver.Detach();
  std::thread late([&] { handOver.PostLog("after the window is gone"); });
  late.join();
  // Neither the line posted before Attach nor the one queued before Detach is returned. The single
  // wake came only from the post made while attached.
  EXPECT_TRUE(handOver.TakeAll().empty());
  EXPECT_EQ(wakes.Count(), 1);
}

TEST(HostCallbacksTest, BuildTheirLinesAndHandThemOver) {
  WakeCounter wakes;
  HostCallbackLog().Attach(wakes.Wake());
  const std::string ring255(255, 'R');
  std::thread library([&] {
    SmsNotify(0, 3);
    SmsNotify(2, -1);
    RingNotify("\"+7 912\"", 8);
    RingNotify("\xc8\xe2\xe0\xed", 4);  // "Иван" in Windows-1251
    RingNotify(ring255.c_str(), 255);
  });
  library.join();
  // The thread is joined first, so all five lines are queued. Detach follows because the log is
  // shared by the process and must stop calling this test's local counter.
  const std::vector<std::string> lines = HostCallbackLog().TakeAll();
  HostCallbackLog().Detach();
  // A MessID of -1 prints as 4294967295, so the id is written as unsigned.
  const std::vector<std::string> expected = {
      "[СМС]: MemType=0, MessID=3", "[СМС]: MemType=2, MessID=4294967295", "Ring received: \"+7 912\"",
      "Ring received: Иван",        "Ring received: " + ring255,
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace kordan
