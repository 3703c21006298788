#include "gsm/platform/in_use_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gsm/platform/waitable_event.h"

namespace gsm {
namespace {

struct Target {
  int value = 0;
};

// A thread inside a call keeps the detach waiting until it leaves; a use taken once the detach has begun
// gets nothing.
TEST(InUsePtrTest, DetachWaitsForTheOtherThreadToLeave) {
  Target a;
  Target b;
  InUsePtr<Target> ref;
  ref.Set(&a);
  WaitableEvent inside;
  WaitableEvent leave;
  std::thread caller([&] {
    const auto use = ref.Enter();
    ASSERT_EQ(use.get(), &a);
    inside.Set();
    leave.Wait(kInfinite);
  });
  ASSERT_TRUE(inside.Wait(10000));
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    ref.Set(&b);
    detached.store(true);
  });
  // The replacement is visible before the old target is free; nothing new reaches the old one.
  while (ref.Get() != &b)
    std::this_thread::yield();
  EXPECT_EQ(ref.Enter().get(), &b);
  EXPECT_FALSE(detached.load());
  leave.Set();
  detacher.join();
  caller.join();
  EXPECT_TRUE(detached.load());
}

// A call that detaches its own target, and nested calls on one thread, never wait for themselves.
TEST(InUsePtrTest, TheThreadInsideDetachesWithoutWaiting) {
  Target a;
  InUsePtr<Target> ref;
  ref.Set(&a);
  {
    const auto outer = ref.Enter();
    const auto inner = ref.Enter();
    EXPECT_FALSE(ref.Clear(nullptr));
    EXPECT_TRUE(ref.Clear(&a));
    EXPECT_FALSE(ref.Enter());
    EXPECT_EQ(outer.get(), &a);
  }
  ref.Set(&a);
  EXPECT_FALSE(ref.Clear(nullptr));
  Target other;
  EXPECT_FALSE(ref.Clear(&other));  // a notice about another object detaches nothing
  EXPECT_EQ(ref.Get(), &a);
}

}  // namespace
}  // namespace gsm
