#include "gsm/comm/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gsm/comm/data_processor.h"
#include "gsm/platform/owner_context.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

// Counts the reply timer's expiries and when they came.
class CountingProcessor : public TvqCustomDataProcessor {
 public:
  std::atomic<int> expiries{0};
  std::vector<uint32_t> expiredAt;  // owner thread only
  bool throwOnExpiry = false;

  void TimerExpired() override {
    expiredAt.push_back(GetTickCount());
    ++expiries;
    TvqCustomDataProcessor::TimerExpired();
    if (throwOnExpiry) throw std::runtime_error("expiry handler failed");
  }
};

void ServiceFor(uint32_t ms) {
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  owner.WaitServicing([] { return false; }, ms);
}

TEST(ReplyTimerTest, ExpiresOnceAndOnlyWhileTheOwnerServicesItsContext) {
  CountingProcessor processor;
  processor.StartTimer(30);
  Sleep(200);  // due, but nothing serviced the owner's context
  EXPECT_EQ(processor.expiries.load(), 0);
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  EXPECT_TRUE(owner.WaitServicing([&] { return processor.expiries.load() > 0; }, 10000));
  ServiceFor(200);
  EXPECT_EQ(processor.expiries.load(), 1);  // the expiry stops the timer
  EXPECT_FALSE(processor.ReplyTimer().Enabled());
}

TEST(ReplyTimerTest, RearmingRestartsTheCount) {
  CountingProcessor processor;
  processor.StartTimer(400);
  ServiceFor(250);
  const uint32_t rearmedAt = GetTickCount();
  processor.StartTimer(400);
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  ASSERT_TRUE(owner.WaitServicing([&] { return processor.expiries.load() > 0; }, 10000));
  ASSERT_EQ(processor.expiredAt.size(), 1u);
  EXPECT_GE(TicksSince(rearmedAt, processor.expiredAt[0]), 395u);
}

TEST(ReplyTimerTest, StopFromAnotherThreadBeatsADueExpiry) {
  CountingProcessor processor;
  processor.StartTimer(20);
  Sleep(150);
  std::thread([&] { processor.StartTimer(0); }).join();
  ServiceFor(300);
  EXPECT_EQ(processor.expiries.load(), 0);

  std::thread([&] { processor.StartTimer(20); }).join();  // armed from another thread, fires on the owner
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  EXPECT_TRUE(owner.WaitServicing([&] { return processor.expiries.load() > 0; }, 10000));
}

TEST(ReplyTimerTest, StartTimerZeroLeavesAStoppedTimerStopped) {
  CountingProcessor processor;
  processor.StartTimer(0);
  EXPECT_FALSE(processor.ReplyTimer().Enabled());
  EXPECT_EQ(processor.ReplyTimer().Interval(), TvqTimer::kDefaultIntervalMs);
  processor.StartTimer(10);
  processor.StartTimer(0);
  Sleep(50);
  ServiceFor(100);
  EXPECT_EQ(processor.expiries.load(), 0);
}

TEST(ReplyTimerTest, AnExceptionInTheExpiryIsSwallowed) {
  CountingProcessor processor;
  processor.throwOnExpiry = true;
  processor.StartTimer(10);
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  EXPECT_NO_THROW(owner.WaitServicing([&] { return processor.expiries.load() > 0; }, 10000));
  EXPECT_EQ(processor.expiries.load(), 1);
}

TEST(ReplyTimerTest, ATimerMadeOnAWorkerFiresOnThatWorker) {
  std::thread::id firedOn;
  std::thread worker([&] {
    TvqTimer timer;
    std::atomic<bool> fired{false};
    timer.SetInterval(10);
    timer.SetOnTimer([&](TObject*) {
      firedOn = std::this_thread::get_id();
      fired = true;
    });
    ServiceFor(20);  // the main thread's context is not this one: servicing it would run nothing here
    OwnerContext::ForCurrentThread().WaitServicing([&] { return fired.load(); }, 10000);
  });
  const std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(firedOn, workerId);
}

}  // namespace
}  // namespace gsm
