#pragma once

#include <atomic>
#include <thread>

namespace gsm {

class TvqBaseIO;

// The IO base's worker thread: one call of the component's ThreadExecute. It is owned and joined by the
// component (a thread that freed itself while StopThread waited on it would leave the wait on freed memory).
class TvqThreadIO {
 public:
  explicit TvqThreadIO(TvqBaseIO* io);
  ~TvqThreadIO();

  TvqThreadIO(const TvqThreadIO&) = delete;
  TvqThreadIO& operator=(const TvqThreadIO&) = delete;

  TvqBaseIO* IO() const { return io_; }

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // Waits until the body has ended; may be called more than once.
  void WaitFor();

 private:
  void Execute();

  TvqBaseIO* const io_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace gsm
