#pragma once

#include <chrono>
#include <functional>

namespace gsm::test {

// Long enough for any wait a test makes on the modem or the port under the sanitizers' slowdown; only a
// failing test ever waits it out.
inline constexpr std::chrono::milliseconds kServiceLimit{30000};

// Services the calling thread's owner context (the library's timers and posted calls run there) until done()
// holds; false if it still does not after limit. The limit is real time, not the library's ticks: a test that
// drives the ticks by hand still ends its wait.
bool ServiceUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kServiceLimit);

}  // namespace gsm::test
