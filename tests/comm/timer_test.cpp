/*
 * Checks the timers against a manual tick count. A due timer fires only when the thread that owns
 * it has its context's messages processed. The processor's reply timer stops after one expiry and
 * can be re-armed, stopped or armed from other threads, while a plain timer repeats. Expiries are
 * counted by a processor subclass that wraps the base expiry handler.
 */
#include "gsm/comm/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "gsm/comm/data_processor.h"
#include "gsm/platform/owner_context.h"
#include "gsm/platform/waitable_event.h"
#include "tests/support/manual_ticks.h"
#include "tests/support/service_until.h"

namespace gsm {
namespace {

using test::ManualTicks;
using test::ServiceUntil;

// Counts the reply timer's expiries.
class CountingProcessor : public TvqCustomDataProcessor {
 public:
  std::atomic<int> expiries{0};
  bool throwOnExpiry = false;

  // Counts first and throws last, so the throwing test still sees the expiry counted after the
  // base handler has run.
  void TimerExpired() override {
    ++expiries;
    TvqCustomDataProcessor::TimerExpired();
    if (throwOnExpiry) throw std::runtime_error("expiry handler failed");
  }
};

// Runs what is due on the calling thread's context, as its message loop would.
void Service() {
  OwnerContext::ForCurrentThread().ProcessMessages();
}

TEST(ReplyTimerTest, ExpiresOnceWhenDueAndOnlyWhileTheOwnerServicesItsContext) {
  // Ten ticks below the 32-bit maximum puts the 30-tick interval across the wrap: started at
  // 0xFFFFFFF6, it is due at tick 20 after wrapping, so the due check has to hold across the wrap.
  ManualTicks ticks(0xFFFFFFFFu - 9);  // the count wraps on the way
  CountingProcessor processor;
  processor.StartTimer(30);
  ticks.Advance(29);
  Service();
  EXPECT_EQ(processor.expiries.load(), 0);
  ticks.Advance(1);
  EXPECT_EQ(processor.expiries.load(), 0);  // due, but nothing serviced the owner's context
  Service();
  EXPECT_EQ(processor.expiries.load(), 1);
  ticks.Advance(1000);
  Service();
  EXPECT_EQ(processor.expiries.load(), 1);  // the expiry stops the timer
  EXPECT_FALSE(processor.ReplyTimer().Enabled());
}

TEST(ReplyTimerTest, RearmingRestartsTheCount) {
  ManualTicks ticks;
  CountingProcessor processor;
  processor.StartTimer(400);
  ticks.Advance(250);
  Service();
  // Re-arming at tick 250 starts a fresh count, so the expiry comes 400 ticks after this call (650
  // in all), not at 400.
  processor.StartTimer(400);
  ticks.Advance(399);
  Service();
  EXPECT_EQ(processor.expiries.load(), 0);
  ticks.Advance(1);
  Service();
  EXPECT_EQ(processor.expiries.load(), 1);
}

TEST(ReplyTimerTest, StopFromAnotherThreadBeatsADueExpiry) {
  ManualTicks ticks;
  CountingProcessor processor;
  processor.StartTimer(20);
  ticks.Advance(150);
  // Joining the thread before servicing makes the stop land before the owner runs what is due,
  // although the 20-tick interval ran out 130 ticks earlier.
  std::thread([&] { processor.StartTimer(0); }).join();
  Service();
  EXPECT_EQ(processor.expiries.load(), 0);

  std::thread([&] { processor.StartTimer(20); }).join();  // armed from another thread, fires on the owner
  ticks.Advance(20);
  Service();
  EXPECT_EQ(processor.expiries.load(), 1);
}

TEST(ReplyTimerTest, StartTimerZeroLeavesAStoppedTimerStopped) {
  ManualTicks ticks;
  CountingProcessor processor;
  processor.StartTimer(0);
  EXPECT_FALSE(processor.ReplyTimer().Enabled());
  // A zero start on a timer that was never armed also leaves its interval at the default rather
  // than zero.
  EXPECT_EQ(processor.ReplyTimer().Interval(), TvqTimer::kDefaultIntervalMs);
  processor.StartTimer(10);
  processor.StartTimer(0);
  ticks.Advance(50);
  Service();
  EXPECT_EQ(processor.expiries.load(), 0);
}

TEST(ReplyTimerTest, AnExceptionInTheExpiryIsSwallowed) {
  ManualTicks ticks;
  CountingProcessor processor;
  processor.throwOnExpiry = true;
  processor.StartTimer(10);
  ticks.Advance(10);
  EXPECT_NO_THROW(Service());
  EXPECT_EQ(processor.expiries.load(), 1);
}

TEST(TimerTest, RepeatsEveryIntervalCountedFromItsLastExpiry) {
  ManualTicks ticks;
  int fired = 0;
  TvqTimer timer;
  timer.SetInterval(100);
  timer.SetOnTimer([&](TObject*) { ++fired; });
  ticks.Advance(100);
  // Servicing twice at the same due tick still fires only once.
  Service();
  Service();
  EXPECT_EQ(fired, 1);
  // The next period counts from the last expiry, so 99 ticks are one short and the 100th fires.
  ticks.Advance(99);
  Service();
  EXPECT_EQ(fired, 1);
  ticks.Advance(1);
  Service();
  EXPECT_EQ(fired, 2);
  timer.SetEnabled(false);
  ticks.Advance(1000);
  Service();
  EXPECT_EQ(fired, 2);
}

TEST(ReplyTimerTest, ATimerMadeOnAWorkerFiresOnThatWorker) {
  ManualTicks ticks;
  std::atomic<bool> fired{false};
  std::thread::id firedOn;
  WaitableEvent armed;
  WaitableEvent due;
  // The timer is made, armed and serviced only on the worker, so its expiry belongs to the
  // worker's context.
  std::thread worker([&] {
    TvqTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TObject*) {
      firedOn = std::this_thread::get_id();
      fired = true;
    });
    armed.Set();
    due.Wait(kInfinite);
    // Keeps the worker's context serviced until the handler has run, so the join below ends.
    ServiceUntil([&] { return fired.load(); });
  });
  // Bounded at ten seconds so a worker that never arms fails the test instead of hanging it.
  ASSERT_TRUE(armed.Wait(10000));
  ticks.Advance(10);
  Service();  // the main thread's context is not the worker's: nothing of the timer runs here
  EXPECT_FALSE(fired.load());
  due.Set();
  const std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_TRUE(fired.load());
  EXPECT_EQ(firedOn, workerId);
}

}  // namespace
}  // namespace gsm
