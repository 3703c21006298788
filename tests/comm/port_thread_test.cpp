#include "gsm/comm/port_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/platform/debug_output.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {
namespace {

class BodyThread : public PortThread {
 public:
  explicit BodyThread(std::function<void()> body) { Start(std::move(body)); }
  ~BodyThread() { Join(); }
};

// The wait thread that drops the port may end up destroying its own object: that must neither end the
// process nor touch the freed object.
TEST(PortThreadTest, DestroyedOnItsOwnThread) {
  std::unique_ptr<BodyThread> thread;
  std::mutex slotMutex;
  WaitableEvent placed;
  // The thread is let go, not joined: what it touches last must outlive the test.
  auto destroyed = std::make_shared<WaitableEvent>();
  {
    std::lock_guard lock(slotMutex);
    thread = std::make_unique<BodyThread>([&, destroyed] {
      placed.Wait(kInfinite);
      std::unique_ptr<BodyThread> self;
      {
        std::lock_guard lock(slotMutex);
        self = std::move(thread);
      }
      self.reset();
      destroyed->Set();
    });
  }
  placed.Set();
  EXPECT_TRUE(destroyed->Wait(10000));
}

TEST(PortThreadTest, AnExceptionFromTheBodyIsTracedAndTheThreadFinishes) {
  std::vector<std::string> debug;
  std::mutex debugMutex;
  const DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) {
    std::lock_guard lock(debugMutex);
    debug.emplace_back(text);
  });
  {
    BodyThread thread([] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(thread.FinishedEvent().Wait(10000));
    EXPECT_TRUE(thread.Finished());
  }
  SetDebugOutputSink(previous);
  EXPECT_THAT(debug, ::testing::ElementsAre("Port thread: exception ignored: boom"));
}

}  // namespace
}  // namespace gsm
