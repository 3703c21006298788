/*
 * Implements FakeIO's recording and thread hook: each send is stored in a mutex-guarded list, and
 * opening returns a registered dummy handle unless FailOpen is set.
 */
#include "tests/support/fake_io.h"

#include <memory>

#include "gsm/platform/exception.h"

namespace gsm::test {

FakeIO::~FakeIO() {
  Destroying();
  Close();
}

std::vector<std::string> FakeIO::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeIO::ThreadExecute(TvqThreadIO& Thread) {
  // Counts the call and idles until the IO thread is told to terminate.
  ++threadExecuteCalls_;
  while (!Thread.Terminated())
    std::this_thread::yield();
}

THandle FakeIO::OpenHandle() {
  if (FailOpen) return INVALID_HANDLE_VALUE;
  return RegisterHandle(std::make_shared<HandleObject>());
}

void FakeIO::Record(std::string bytes) {
  // With ThrowOnSend set, the send throws before anything is recorded.
  if (ThrowOnSend) throw Exception("write failed");
  std::lock_guard lock(mutex_);
  sent_.push_back(std::move(bytes));
}

}  // namespace gsm::test
