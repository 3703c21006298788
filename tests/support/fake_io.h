#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/base_io.h"

namespace gsm::test {

// An IO component without a device: opening registers a dummy handle, and everything sent is recorded.
class FakeIO : public TvqBaseIO {
 public:
  ~FakeIO() override;

  bool FailOpen = false;
  bool ThrowOnSend = false;

  std::vector<std::string> Sent() const;  // one entry per SendChar/SendString/SendData call
  int ThreadExecuteCalls() const { return threadExecuteCalls_.load(); }

  int IndexOfCurrentDevice() override { return -1; }
  void EnumerateDevices() override { ++enumerations; }
  void SendChar(char Ch) override { Record(std::string(1, Ch)); }
  void SendString(const std::string& S) override { Record(S); }
  void SendData(const void* Buf, uint32_t Len) override {
    Record(std::string(static_cast<const char*>(Buf), Len));
  }
  void ClearBuffers() override {}
  void AbortWrite() override {}
  void PurgeAll() override {}
  void ThreadExecute(TvqThreadIO& Thread) override;

  int enumerations = 0;

 protected:
  THandle OpenHandle() override;

 private:
  void Record(std::string bytes);

  mutable std::mutex mutex_;
  std::vector<std::string> sent_;  // guarded by mutex_
  std::atomic<int> threadExecuteCalls_{0};
};

}  // namespace gsm::test
