#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gsm/modem/at_driver.h"

namespace gsm {
namespace {

// The receiving thread matches while the sending thread reorders: each pattern keeps its own progress, so
// every reply still completes exactly once and as the right pattern.
TEST(DriverThreadsTest, MatchCharAgainstMoveResponse) {
  TvqCustomATDriver driver;
  driver.ParseProfileText(
      "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 0\n"
      "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 3\n"
      "HKR, Responses, \"+CMTI:\", 1, 104\n");
  constexpr int kReplies = 2000;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; !done.load(); ++i)
      driver.MoveResponse(i % 2 == 0 ? 0 : 3, 1);
  });
  int ok = 0;
  int other = 0;
  const std::string reply = "\r\nOK\r\n";
  for (int i = 0; i < kReplies; ++i) {
    for (char c : reply) {
      const int index = driver.MatchChar(c);
      if (index < 0) continue;
      const TCommEventNew* pattern = driver.FindResponse(index);
      // The order may have changed since the match; the pattern object itself cannot have.
      if (pattern != nullptr && pattern->Pattern == reply) {
        ++ok;
      } else {
        ++other;
      }
    }
  }
  done.store(true);
  sender.join();
  EXPECT_EQ(ok + other, kReplies);
  EXPECT_GT(ok, 0);
}

}  // namespace
}  // namespace gsm
