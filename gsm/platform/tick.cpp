/*
 * GetTickCount reads the test clock while one is installed and otherwise the steady clock in
 * milliseconds; Sleep always takes real time.
 */
#include "gsm/platform/tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace gsm {
namespace {

std::atomic<const TickSource*> tickSource{nullptr};

}  // namespace

uint32_t GetTickCount() {
  if (const TickSource* source = tickSource.load()) return source->Now();
  using namespace std::chrono;
  // Cutting the count to 32 bits is what makes it wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetTickSource(const TickSource* source) {
  tickSource.store(source);
}

}  // namespace gsm
