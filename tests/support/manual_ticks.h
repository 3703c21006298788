#pragma once

#include <atomic>
#include <cstdint>

#include "gsm/platform/tick.h"

namespace gsm::test {

// The library's tick count for a test's lifetime: it starts at start and moves only by Advance, so a
// time-out or timer is due exactly when the test says. Make it before the code under test runs and let it
// go after every thread that reads the ticks has ended.
class ManualTicks : public TickSource {
 public:
  explicit ManualTicks(uint32_t start = 1000) : now_(start) { SetTickSource(this); }
  ~ManualTicks() override { SetTickSource(nullptr); }

  ManualTicks(const ManualTicks&) = delete;
  ManualTicks& operator=(const ManualTicks&) = delete;

  uint32_t Now() const override { return now_.load(); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint32_t> now_;
};

}  // namespace gsm::test
