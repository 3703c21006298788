// The wait every test makes for the library's work on its thread.
#include "tests/support/service_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gsm/platform/owner_context.h"
#include "gsm/platform/tick.h"
#include "tests/support/manual_ticks.h"

namespace gsm::test {
namespace {

using std::chrono::milliseconds;

// Posted work runs only when its own thread services its context: on the main thread that is the global
// default context, on a worker a private one.
TEST(ServiceUntilTest, RunsTheCallingThreadsPostedWorkUntilTheConditionHolds) {
  const auto postAndWait = [] {
    std::atomic<int> ran{0};
    OwnerContext::ForCurrentThread().Post([&] { ++ran; });
    const bool done = ServiceUntil([&] { return ran.load() == 1; });
    return done && ran.load() == 1;
  };
  EXPECT_TRUE(postAndWait());
  bool onWorker = false;
  std::thread worker([&] { onWorker = postAndWait(); });
  worker.join();
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(ServiceUntil([] { return true; }, milliseconds(0))) << "a condition that holds needs no time";
}

// A test that drives the ticks by hand must still end a wait that never comes true.
TEST(ServiceUntilTest, GivesUpAfterTheLimitInRealTimeWhileTheTicksStandStill) {
  ManualTicks ticks;
  const uint32_t startTicks = GetTickCount();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ServiceUntil([] { return false; }, milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_EQ(GetTickCount(), startTicks);
}

}  // namespace
}  // namespace gsm::test
