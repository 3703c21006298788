/*
 * Tests OwnerContext, which ties a thread to a GLib main context. Work posted from another thread
 * runs only on the owner thread while that thread services its context. The main thread gets the
 * global default context, and a worker gets a private one that repeated calls return again.
 * WaitServicing services the context, woken by an optional event, until a condition holds or a
 * timeout counted in ManualTicks ticks runs out. A last test checks manual and automatic reset of
 * WaitableEvent.
 */
#include "gsm/platform/owner_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gsm/platform/waitable_event.h"
#include "tests/support/manual_ticks.h"

namespace gsm {
namespace {

using test::ManualTicks;

TEST(OwnerContextTest, PostedWorkRunsOnlyWhenTheOwnerServicesItsContext) {
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  std::thread poster([&] {
    owner.Post([&] {
      ranOn = std::this_thread::get_id();
      ++ran;
    });
    EXPECT_FALSE(owner.ProcessMessages());  // a foreign thread services nothing of the owner's
  });
  poster.join();
  // Nothing has run yet, because the owner thread has not serviced its context since the post.
  EXPECT_EQ(ran.load(), 0);
  // Servicing on this thread runs the posted work, so the condition turns true well within the
  // timeout.
  EXPECT_TRUE(owner.WaitServicing([&] { return ran.load() == 1; }, 5000));
  // ranOn was written by the posted work, so it holds the id of the thread that serviced the
  // context.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(OwnerContextTest, MainThreadBindsTheGlobalDefaultAndWorkersAPrivateOne) {
  // The test body runs on the main thread here, so the bound context must be the global default
  // one.
  EXPECT_EQ(OwnerContext::ForCurrentThread().Context(), g_main_context_default());
  GMainContext* first = nullptr;
  GMainContext* again = nullptr;
  std::thread worker([&] {
    first = OwnerContext::ForCurrentThread().Context();
    again = OwnerContext::ForCurrentThread().Context();
  });
  worker.join();
  EXPECT_NE(first, g_main_context_default());
  // Two calls on one worker return the same private context, not a new one each time.
  EXPECT_EQ(first, again);
}

TEST(OwnerContextTest, WaitServicingEndsOnTheEventOrTheTimeout) {
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  WaitableEvent reply;
  std::thread setter([&] { reply.Set(); });
  // The event is passed so that its setting can wake the wait; the condition then reads it.
  EXPECT_TRUE(owner.WaitServicing([&] { return reply.IsSet(); }, 10000, &reply));
  setter.join();

  // The time-out counts in ticks: here every look at the condition takes 40 of them, so the wait gives up
  // at its third look, when 120 have passed, and not before.
  ManualTicks ticks;
  WaitableEvent never;
  int looks = 0;
  EXPECT_FALSE(owner.WaitServicing(
      [&] {
        ++looks;
        ticks.Advance(40);
        return never.IsSet();
      },
      120, &never));
  EXPECT_EQ(looks, 3);
}

TEST(WaitableEventTest, ManualStaysSetAutoLetsOneWaiterThrough) {
  WaitableEvent manual(EventReset::Manual);
  manual.Set();
  // A manual event stays set, so two zero-timeout waits both succeed until Reset.
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(10));

  WaitableEvent automatic(EventReset::Auto);
  std::thread setter([&] { automatic.Set(); });
  EXPECT_TRUE(automatic.Wait(kInfinite));
  setter.join();
  // The first successful wait reset the automatic event, so this one times out after 10.
  EXPECT_FALSE(automatic.Wait(10));
}

}  // namespace
}  // namespace gsm
