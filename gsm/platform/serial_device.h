#pragma once

#include <linux/serial.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gsm/platform/comm_types.h"
#include "gsm/platform/handle_table.h"
#include "gsm/platform/mutex.h"

namespace gsm {

// What the driver's modem lines (TIOCM_ bits) and error counters mean in Windows' terms; the event wait
// polls them on a UART, a pseudo-terminal has neither.
uint32_t ModemStatusBits(int lines);
// CTS, DSR and RLSD on any change; RING when the ring indicator comes on.
uint32_t LineChangeEvents(int before, int now);
// CE_ bits for the counters that moved.
uint32_t CounterErrors(const serial_icounter_struct& before, const serial_icounter_struct& now);
// EV_ERR for line errors and overruns, EV_BREAK for a break.
uint32_t CounterEvents(const serial_icounter_struct& before, const serial_icounter_struct& now);

// The modem lines of a device that has none of its own, for tests: a pseudo-terminal has no DTR, RTS or
// DSR, so a test that plays a device on those lines gives the port this in place of the tty's. Such a
// device takes its frame from the port as well: a pseudo-terminal keeps 8 data bits whatever it is asked.
class ModemLineSource {
 public:
  virtual ~ModemLineSource() = default;
  // The TIOCM_ bits of the lines as the device would show them; called from any thread.
  virtual int Lines() = 0;
  // The port drives TIOCM_DTR or TIOCM_RTS.
  virtual void SetLine(int bit, bool on) = 0;
  // The line settings the port gave the device, before the lines they set.
  virtual void SetLineSettings(const DCB& dcb) = 0;
};

// Test seam: a device opened on path from now on takes its modem lines from source (null: the tty's own
// again). Devices already open keep what they had.
void SetModemLineSource(const std::string& path, std::shared_ptr<ModemLineSource> source);

// Called on the thread that writes to the tty, just before each write and with no lock held; purgeWaiting
// answers whether a transmit purge is waiting for that write to return.
using WriteHook = std::function<void(const std::function<bool()>& purgeWaiting)>;
// Test seam: a device opened on path from now on calls hook before its writes (null: no hook again), so a
// test can hold a write under way while it purges. Devices already open keep what they had.
void SetWriteHook(const std::string& path, WriteHook hook);

// An open tty with the behaviour of a Windows COM driver: line settings from a DCB, stored time-outs that
// waited transfers honour, an ordered queue for writes nobody waits for, and an event wait for a mask.
// Failures leave an errno value as the thread's last error. It lives in the handle table, so the tty is
// closed only when the last thread working on it lets go.
class SerialDevice : public HandleObject {
  struct OpenToken {
    explicit OpenToken() = default;
  };

 public:
  // Exclusive (TIOCEXCL, and flock since TIOCEXCL does not stop root), raw, CLOCAL|CREAD, VMIN=VTIME=0.
  // Null when the path cannot be opened, is no tty (ENOTTY) or is in use (EBUSY).
  static std::shared_ptr<SerialDevice> Open(const std::string& path);
  SerialDevice(OpenToken, int fd, int eventFd);  // only Open makes one
  ~SerialDevice() override;

  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // All or nothing: a field the driver refuses leaves the line as it was.
  bool SetState(const DCB& dcb);
  DCB State() const;
  void SetQueueSizes(uint32_t inQueue, uint32_t outQueue);
  void SetTimeouts(const COMMTIMEOUTS& timeouts);
  COMMTIMEOUTS Timeouts() const;

  // CE_ bits since the last call (from the driver's error counters, where it keeps them) and queue state;
  // the output count leaves out what a purge cancelled.
  bool ClearError(uint32_t* errors, COMSTAT* stat);
  // A transmit abort returns only once a write under way on another thread has returned, so the transmit
  // clear after it also takes that write's bytes: nothing of what the purge cancelled goes out after it.
  bool Purge(uint32_t flags);
  bool Escape(uint32_t function);
  bool ModemStatus(uint32_t& status);

  // A mask change ends a pending wait with an empty mask, as Wake does.
  void SetMask(uint32_t mask);
  uint32_t Mask() const { return mask_.load(); }
  void Wake();
  // Whether a wait is running now.
  bool Waiting() const { return waitSlot_.Taken(); }

  // Blocks until an event of the mask occurs (events holds them), or a mask change or wake ends the wait
  // (events 0; a wake before the wait ends the next one, so a stop request is never lost). Fails with EIO
  // when the line hangs up or errs, EBADF once stillOpen answers false, EBUSY when another wait runs.
  bool WaitEvent(uint32_t& events, const std::function<bool()>& stillOpen);

  // Writes every byte, behind whatever is queued, or fails: ETIMEDOUT when the write time-outs pass first
  // (written then says how far it got), ECANCELED when purged, EBADF once stillOpen answers false, the
  // driver's error otherwise.
  bool Write(const void* buffer, uint32_t count, uint32_t& written, const std::function<bool()>& stillOpen);
  // Queues a copy of the bytes, writes what the driver takes at once and returns; the event wait and later
  // writes send the rest, in order.
  bool WriteNoWait(const void* buffer, uint32_t count);
  // Reads up to count bytes within the read time-outs; got is what arrived. ECANCELED when purged.
  bool Read(void* buffer, uint32_t count, uint32_t& got, const std::function<bool()>& stillOpen);
  // Drops the unsent writes that the calling thread queued without waiting.
  void CancelThreadWrites();

 private:
  // Admits one event wait at a time and guards what only the running wait touches. A second wait is
  // refused, never queued, so the running wait may hold it across its poll without keeping anyone waiting.
  class GSM_CAPABILITY("wait slot") WaitSlot {
   public:
    bool TryTake() GSM_TRY_ACQUIRE(true) {
      bool idle = false;
      return taken_.compare_exchange_strong(idle, true);
    }
    void Give() GSM_RELEASE() { taken_.store(false); }
    bool Taken() const { return taken_.load(); }

   private:
    std::atomic<bool> taken_{false};
  };
  // Gives the slot that the caller took back when the wait ends, however it ends.
  class GSM_SCOPED_CAPABILITY WaitSlotHeld {
   public:
    explicit WaitSlotHeld(WaitSlot& slot) GSM_REQUIRES(slot) : slot_(slot) {}
    ~WaitSlotHeld() GSM_RELEASE() { slot_.Give(); }
    WaitSlotHeld(const WaitSlotHeld&) = delete;
    WaitSlotHeld& operator=(const WaitSlotHeld&) = delete;

   private:
    WaitSlot& slot_;
  };

  struct WriteState;
  struct Chunk {
    std::string Bytes;
    size_t Done = 0;
    std::shared_ptr<WriteState> Waiter;  // null for an unwaited write
    std::thread::id Thread;
    bool Cancelled = false;
  };
  struct Evaluation;

  void Nudge();
  void ConsumeWakeups();
  bool Enqueue(const void* buffer, uint32_t count, std::shared_ptr<WriteState> waiter);
  void Drain();
  void FinishChunk(Chunk& chunk, int error);
  void DropQueued(const std::function<bool(const Chunk&)>& which, int error);
  void AwaitWriteUnderWay() GSM_EXCLUDES(txMutex_);
  bool PurgeWaiting() GSM_EXCLUDES(txMutex_);
  void TakeLineBaselines(uint32_t mask) GSM_REQUIRES(waitSlot_);
  Evaluation Evaluate(uint32_t mask) GSM_REQUIRES(waitSlot_);
  void EvaluateReceive(uint32_t mask, Evaluation& result);
  void EvaluateTransmit(uint32_t mask, Evaluation& result);
  void EvaluateLines(uint32_t mask, Evaluation& result) GSM_REQUIRES(waitSlot_);
  void SetLine(int bit, bool on);
  bool ReadLines(int& lines);

  const int fd_;
  const int eventFd_;
  std::shared_ptr<ModemLineSource> lineSource_;  // set by Open before the device is shared
  WriteHook writeHook_;                          // likewise

  mutable Mutex settingsMutex_;
  DCB dcb_ GSM_GUARDED_BY(settingsMutex_);
  COMMTIMEOUTS timeouts_ GSM_GUARDED_BY(settingsMutex_);
  uint32_t inQueueSize_ GSM_GUARDED_BY(settingsMutex_) = 0;
  uint32_t outQueueSize_ GSM_GUARDED_BY(settingsMutex_) = 0;

  std::atomic<uint32_t> mask_{0};
  std::atomic<bool> wakeRequested_{false};
  WaitSlot waitSlot_;
  uint32_t seenMask_ GSM_GUARDED_BY(waitSlot_) = 0;
  int seenLines_ GSM_GUARDED_BY(waitSlot_) = 0;
  bool linesReadable_ GSM_GUARDED_BY(waitSlot_) = true;
  serial_icounter_struct seenCounts_ GSM_GUARDED_BY(waitSlot_){};
  bool countsReadable_ GSM_GUARDED_BY(waitSlot_) = true;

  // Held only across non-blocking calls: the input count and the bytes read must be seen together, or
  // EV_RXCHAR could miss new bytes or report old ones again.
  Mutex rxMutex_;
  uint64_t rxConsumed_ GSM_GUARDED_BY(rxMutex_) = 0;  // bytes taken out of the driver by reads and purges
  uint64_t rxReported_ GSM_GUARDED_BY(rxMutex_) = 0;  // arrivals already reported as EV_RXCHAR
  std::atomic<uint32_t> rxAbortGeneration_{0};

  Mutex txMutex_;
  CondVar txChanged_;
  std::deque<Chunk> fifo_
      GSM_GUARDED_BY(txMutex_);  // only the drainer pops, and it alone touches the front's bytes
  bool draining_ GSM_GUARDED_BY(txMutex_) = false;  // one thread at a time writes to the tty
  bool writing_ GSM_GUARDED_BY(txMutex_) = false;   // the drainer is inside a write, the lock let go
  uint64_t writesReturned_ GSM_GUARDED_BY(txMutex_) = 0;
  int purgesWaiting_ GSM_GUARDED_BY(txMutex_) = 0;   // for a write to return
  bool txPending_ GSM_GUARDED_BY(txMutex_) = false;  // written since the last EV_TXEMPTY
  uint64_t txGeneration_ GSM_GUARDED_BY(txMutex_) = 0;
  int txBroken_ GSM_GUARDED_BY(txMutex_) = 0;  // the error that ended writing for good

  Mutex errorMutex_;
  serial_icounter_struct errorCounts_ GSM_GUARDED_BY(errorMutex_){};
  bool errorCountsReadable_ GSM_GUARDED_BY(errorMutex_) = true;
};

}  // namespace gsm
