#include "tests/support/service_until.h"

#include <thread>

#include "gsm/platform/owner_context.h"

namespace gsm::test {

bool ServiceUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const OwnerContext owner = OwnerContext::ForCurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Another thread may be what makes done() hold, so an idle context is polled rather than blocked on.
    if (!owner.ProcessMessages()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace gsm::test
