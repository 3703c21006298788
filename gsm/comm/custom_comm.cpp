/*
 * Drives a serial port on top of TvqBaseIO. It keeps the DCB, time-outs, buffer sizes and event
 * mask in memory and writes them to the handle while the port is open. Open opens the handle,
 * applies the settings, then starts a message thread and a wait thread, which posts event masks to
 * the message thread's queue. HandleCommEvent takes one such event: it reports line errors, reads
 * queued bytes and raises trace states. Every close, including one started by the wait thread,
 * goes through CloseInternal, which lets only one teardown run and makes other callers wait for
 * it. teardownMutex_ guards the thread pointers and the teardown state.
 */
#include "gsm/comm/custom_comm.h"

#include <algorithm>
#include <exception>

#include "gsm/comm/comm_thread.h"
#include "gsm/comm/msg_thread.h"
#include "gsm/comm/win32_utils.h"
#include "gsm/platform/comm_api.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/tick.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {
namespace {

// The serial event of each trace state, by set bit; EV_PERR (0x0200) has no member.
constexpr uint32_t kTraceEvents[] = {EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY, EV_CTS,      EV_DSR,    EV_RLSD,
                                     EV_BREAK,  EV_ERR,    EV_RING,    EV_RX80FULL, EV_EVENT1, EV_EVENT2};

// ApplyDCB keeps fParity, fOutxDsrFlow, the upper fDtrControl bit, fDsrSensitivity, fTXContinueOnXoff,
// fErrorChar, fNull and fAbortOnError, and ORs in one handshake pattern.
constexpr uint32_t kDcbKeptFlags = 0x4CEA;
constexpr uint32_t kDcbRS485 = 0x3011;
constexpr uint32_t kDcbNoHandshake = 0x1011;
constexpr uint32_t kDcbXonXoff = 0x1311;
constexpr uint32_t kDcbHardware = 0x2015;
constexpr uint16_t kXonXoffLimit = 2048;
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;

constexpr uint32_t kPurgeRx = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr uint32_t kPurgeTx = PURGE_TXABORT | PURGE_TXCLEAR;
constexpr uint32_t kPurgeAll = kPurgeRx | kPurgeTx;

constexpr uint32_t kPollMs = 1;

bool Has(TTraceStates states, TTraceState s) {
  return (states & TraceBit(s)) != 0;
}

bool DeadlinePassed(uint32_t start, uint32_t timeout) {
  // True only after strictly more than timeout ms have passed, so a timeout of 0 still allows the
  // checks made within the first tick.
  return TicksSince(start, GetTickCount()) > timeout;
}

// A record of the component's own for one transfer: the owner thread and the message thread send (and
// read) at the same time, and the device copies unwaited bytes, so nothing has to outlive the call.
OVERLAPPED TransferRecord(const OVERLAPPED& shared) {
  OVERLAPPED record;
  // Only the event handle is taken from the shared record, so transfers running at the same time
  // on different threads never share their status fields.
  record.hEvent = shared.hEvent;
  return record;
}

}  // namespace

uint32_t EventMaskOf(TTraceStates states) {
  // EV_RXCHAR is always in the mask, whatever tsRxChar says, which is why the loop starts at
  // tsRxFlag. For example, tsCTS plus tsRing gives EV_RXCHAR | EV_CTS | EV_RING.
  uint32_t mask = EV_RXCHAR;
  for (int s = tsRxFlag; s <= tsEvent2; ++s) {
    if (Has(states, static_cast<TTraceState>(s))) mask |= kTraceEvents[s];
  }
  return mask;
}

TTraceStates TraceStatesOf(uint32_t events) {
  TTraceStates states = 0;
  // tsTxEmpty is skipped because HandleCommEvent handles EV_TXEMPTY itself, through DoTxEmpty and
  // OnAfterSend. tsRxChar is never produced. So EV_RXCHAR | EV_TXEMPTY | EV_CTS gives only tsCTS.
  for (int s = tsRxFlag; s <= tsEvent2; ++s) {
    if (s != tsTxEmpty && (events & kTraceEvents[s]) != 0) states |= TraceBit(static_cast<TTraceState>(s));
  }
  return states;
}

// owner_ records the thread that constructs the component. AwaitClose, RunTeardown, HandOver and
// the wait loops service that thread, so it must be the thread that keeps running the component's
// work.
TvqCustomComm::TvqCustomComm() : owner_(OwnerContext::ForCurrentThread()) {
  timeouts_.WriteTotalTimeoutMultiplier = kDefaultWriteTimeout;
  commConfig_.dwSize = sizeof(COMMCONFIG);
  commConfig_.dcb.DCBlength = sizeof(DCB);
  // The port is still closed here, so these calls only store the sizes.
  SetBufferInSize(kDefaultBufferSize);
  SetBufferOutSize(kDefaultBufferSize);
}

TvqCustomComm::~TvqCustomComm() {
  Shutdown();
}

void TvqCustomComm::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // The removal notifications go out while the derived parts still exist. The terminal, processor
  // and trace handler are then detached, so Close's final DoTraceState reaches no handler.
  Destroying();
  SetTerminal(nullptr);
  SetDataProcessor(nullptr);
  SetOnTraceState(nullptr);
  try {
    Close();
  } catch (...) {
    // Runs in destructors, which nothing may leave; a closed handler's failure has no caller to reach.
  }
  // Joins a wait thread that dropped the port itself and was parked for joining on another thread.
  JoinFinishedThreads();
}

TOnTraceEvent TvqCustomComm::OnTraceState() const {
  MutexLock lock(traceHandlerMutex_);
  return onTraceState_;
}

void TvqCustomComm::SetOnTraceState(TOnTraceEvent handler) {
  MutexLock lock(traceHandlerMutex_);
  std::swap(onTraceState_, handler);
  lock.Unlock();  // the old handler and what it holds go without the lock
}

uint32_t TvqCustomComm::BaudRate() const {
  return commConfig_.dcb.BaudRate;
}

void TvqCustomComm::SetBaudRate(uint32_t value) {
  commConfig_.dcb.BaudRate = value;
  ApplyDCB();
}

TParity TvqCustomComm::Parity() const {
  return static_cast<TParity>(commConfig_.dcb.Parity);
}

void TvqCustomComm::SetParity(TParity value) {
  commConfig_.dcb.Parity = value;
  // The parity-check flag follows the parity choice: it is set for any parity other than pNone.
  if (value != pNone) {
    commConfig_.dcb.Flags |= kDcbParity;
  } else {
    commConfig_.dcb.Flags &= ~kDcbParity;
  }
  ApplyDCB();
}

TStopBits TvqCustomComm::StopBits() const {
  return static_cast<TStopBits>(commConfig_.dcb.StopBits);
}

void TvqCustomComm::SetStopBits(TStopBits value) {
  commConfig_.dcb.StopBits = value;
  ApplyDCB();
}

uint8_t TvqCustomComm::ByteSize() const {
  return commConfig_.dcb.ByteSize;
}

void TvqCustomComm::SetByteSize(uint8_t value) {
  // Out-of-range sizes fall back to 8. For example, both 3 and 9 store 8.
  commConfig_.dcb.ByteSize = value >= 4 && value <= 8 ? value : 8;
  ApplyDCB();
}

char TvqCustomComm::GetEventChar() const {
  return commConfig_.dcb.EvtChar;
}

void TvqCustomComm::SetEventChar(char value) {
  commConfig_.dcb.EvtChar = value;
  ApplyDCB();
}

void TvqCustomComm::SetStreamProtocol(TStreamProtocol value) {
  streamProtocol_ = value;
  ApplyDCB();
}

void TvqCustomComm::SetRS485Mode(bool value) {
  rs485Mode_.store(value);
  ApplyDCB();
}

void TvqCustomComm::SetBufferInSize(uint16_t value) {
  // While the port is open, the new input size goes to the device together with the current output
  // size; the member is updated either way.
  if (IsOpen()) SetupComm(Handle(), value, bufferOutSize_);
  bufferInSize_ = value;
}

void TvqCustomComm::SetBufferOutSize(uint16_t value) {
  if (IsOpen()) SetupComm(Handle(), bufferInSize_, value);
  bufferOutSize_ = value;
}

uint32_t TvqCustomComm::TimeoutRead() {
  // While the port is open, GetTimeouts first refreshes timeouts_ from the device.
  return GetTimeouts().ReadTotalTimeoutMultiplier;
}

void TvqCustomComm::SetTimeoutRead(uint32_t value) {
  timeouts_.ReadTotalTimeoutMultiplier = value;
  if (IsOpen()) SetCommTimeouts(Handle(), timeouts_);
}

uint32_t TvqCustomComm::TimeoutWrite() {
  return GetTimeouts().WriteTotalTimeoutMultiplier;
}

void TvqCustomComm::SetTimeoutWrite(uint32_t value) {
  timeouts_.WriteTotalTimeoutMultiplier = value;
  if (IsOpen()) SetCommTimeouts(Handle(), timeouts_);
}

void TvqCustomComm::SetTraceStates(TTraceStates value) {
  traceStates_.store(value);
  // Reprograms the mask only while the port is open; Open applies the stored value later.
  if (IsOpen()) ApplyEventMask();
}

void TvqCustomComm::ApplyEventMask() {
  uint32_t mask = EventMaskOf(TraceStates());
  if (LegacyRS485()) mask |= EV_TXEMPTY;
  // Clearing the mask before setting the new one ends any wait that is still pending, as
  // RunTeardown also relies on.
  SetCommMask(Handle(), 0);
  SetCommMask(Handle(), mask);
}

TModemSignals TvqCustomComm::ModemSignals() const {
  uint32_t status = 0;
  // Gives 0 (no signals) when the port is closed or the status cannot be read.
  if (!IsOpen() || !GetCommModemStatus(Handle(), status)) return 0;
  TModemSignals signals = 0;
  if (status & MS_CTS_ON) signals |= SignalBit(msCTS);
  if (status & MS_DSR_ON) signals |= SignalBit(msDSR);
  if (status & MS_RING_ON) signals |= SignalBit(msRing);
  if (status & MS_RLSD_ON) signals |= SignalBit(msRLSD);
  return signals;
}

void TvqCustomComm::SetMonitor(TModemSignal line, TControl* control) {
  monitors_[line].Set(control);
  // With this link, Notification clears the monitor when the control is destroyed.
  if (control != nullptr) FreeNotification(control);
}

TControl* TvqCustomComm::Monitor(TModemSignal line) const {
  return monitors_[line].Get();
}

std::string TvqCustomComm::OpenErrorText() const {
  MutexLock lock(openErrorMutex_);
  return openErrorText_;
}

TMsgThread* TvqCustomComm::MsgThread() const {
  MutexLock lock(teardownMutex_);
  return msgThread_.get();
}

TCommThread* TvqCustomComm::CommThread() const {
  MutexLock lock(teardownMutex_);
  return commThread_.get();
}

std::string TvqCustomComm::GetDeviceName() const {
  return "Unknown";
}

void TvqCustomComm::ApplySettings() {
  // Discards pending line errors before the new settings are applied.
  ClearCommError(Handle(), nullptr, nullptr);
  SetupComm(Handle(), bufferInSize_, bufferOutSize_);
  SetTimeouts(timeouts_);
  ApplyDCB();
}

void TvqCustomComm::ApplyDCB() {
  DCB& dcb = commConfig_.dcb;
  dcb.DCBlength = sizeof(DCB);
  // Keeps only the listed flag bits and clears the handshake bits, so exactly one pattern below is
  // ORed in. RS485 mode wins over the stream protocol, and any protocol other than spNone or
  // spXonXoff counts as hardware handshake.
  dcb.Flags &= kDcbKeptFlags;
  if (RS485Mode()) {
    dcb.Flags |= kDcbRS485;
  } else if (streamProtocol_ == spNone) {
    dcb.Flags |= kDcbNoHandshake;
  } else if (streamProtocol_ == spXonXoff) {
    dcb.Flags |= kDcbXonXoff;
  } else {
    dcb.Flags |= kDcbHardware;
  }
  // The flow-control limits and characters are fixed, overwriting whatever value was loaded or set
  // before.
  dcb.XonLim = kXonXoffLimit;
  dcb.XoffLim = kXonXoffLimit;
  dcb.XonChar = kXonChar;
  dcb.XoffChar = kXoffChar;
  // While inactive, the DCB is only stored; ApplySettings writes it to the device on Open.
  if (Active()) SetCommState(Handle(), dcb);
}

void TvqCustomComm::DoCommError(uint32_t CommCode, uint32_t SysError, TComStateFlags State) {
  // In legacy RS485 mode, RTS is dropped on any line or write error.
  if (LegacyRS485()) SetRTS(false);
  LogMessageFmt(dlDetail, "Communication Error %d:%d", {CommCode, SysError});
  bool flush = false;
  // flush starts false, and the handler may set it to ask for every queue to be purged.
  if (OnCommError) OnCommError(this, CommCode, SysError, State, flush);
  if (flush) PurgeAll();
}

void TvqCustomComm::Open() {
  // Closes first, so opening an open port reopens it from scratch.
  Close();
  TvqBaseIO::Open();
  if (!IsOpen()) {
    const std::string text = "Device \"" + GetDeviceName() + "\" Open Error !!!\r" + LastErrorText();
    {
      MutexLock lock(openErrorMutex_);
      // Guarded because OpenErrorText may be read from another thread.
      openErrorText_ = text;
    }
    FatalError(1, 0, text, false);
    return;
  }
  // A port that opened but has no threads would receive nothing: close it again and report the failure.
  try {
    // The buffer is never smaller than kReceiveBufferMinimum, even when bufferInSize_ is 0.
    receiveBuffer_.assign(std::max<size_t>(bufferInSize_, kReceiveBufferMinimum), '\0');
    LogMessageFmt(dlSimple, "The port %s is opened succesfully", {GetDeviceName()});
    ApplySettings();
    // Setting the current value again programs the event mask now that the port is open.
    SetTraceStates(TraceStates());
    StartThread();
  } catch (const std::exception& e) {
    // Full teardown: it stops any thread already started and closes the handle.
    CloseInternal(true);
    FatalError(1, 0, e.what(), false);
    return;
  }
  // Listeners hear of the open only after both threads are running.
  Notify(kNotifyOpened);
}

void TvqCustomComm::Close() {
  if (IsOpen()) {
    try {
      CloseInternal(true);
      LogMessage(dlSimple, "The port is closed succesfully");
    } catch (...) {
      // A failure on the way must not leave the port half open: the handle is closed all the same.
      TvqBaseIO::Close();
    }
  }
  // Runs even when the port was already closed. ModemSignals then gives 0, so the CTS, DSR and
  // RLSD monitors are unchecked; the ring monitor is left as it is.
  DoTraceState(this, TraceBit(tsTxEmpty));
}

void TvqCustomComm::StartThread() {
  JoinFinishedThreads();
  MutexLock lock(teardownMutex_);
  // The message thread comes first because the wait thread is built with its queue.
  if (!msgThread_) msgThread_ = std::make_unique<TMsgThread>(this);
  if (!commThread_) {
    commThread_ = std::make_unique<TCommThread>(this, msgThread_->Queue());
    // AwaitClose compares against this id to recognise the wait thread.
    waitThreadId_ = commThread_->ThreadId();
  }
}

void TvqCustomComm::StopThread() {
  MutexLock lock(teardownMutex_);
  // Only asks the threads to end; RunTeardown waits for them and destroys them.
  if (commThread_) commThread_->Stop();
  if (msgThread_) msgThread_->Stop();
}

void TvqCustomComm::JoinFinishedThreads() {
  std::unique_ptr<TCommThread> dropped;
  {
    MutexLock lock(teardownMutex_);
    dropped = std::move(droppedCommThread_);
  }
  // The wait thread that dropped the port ends right after its teardown; join it here, off its own thread.
  dropped.reset();
}

// Only one teardown runs at a time. A second caller waits for the first through AwaitClose. Finish
// resets the state and wakes the waiters even when RunTeardown throws.
void TvqCustomComm::CloseInternal(bool purge) {
  {
    MutexLock lock(teardownMutex_);
    if (tearingDown_) {
      lock.Unlock();
      AwaitClose();
      return;
    }
    if (!IsOpen()) return;
    tearingDown_ = true;
    teardownThread_ = std::this_thread::get_id();
  }
  struct Finish {
    TvqCustomComm* comm;
    ~Finish() {
      {
        MutexLock lock(comm->teardownMutex_);
        comm->tearingDown_ = false;
        comm->teardownThread_ = std::thread::id();
      }
      // Wakes the callers blocked in AwaitClose after the flag is already clear.
      comm->teardownDone_.NotifyAll();
    }
  } finish{this};
  RunTeardown(purge);
}

void TvqCustomComm::AwaitClose() {
  MutexLock lock(teardownMutex_);
  // The wait thread itself only has to end, and the thread tearing down cannot wait for itself; anybody
  // else waits until the teardown is over, servicing the owner thread's work meanwhile.
  const std::thread::id self = std::this_thread::get_id();
  if (!tearingDown_ || waitThreadId_ == self || teardownThread_ == self) return;
  // The owner thread keeps servicing its posted work while it waits, because the teardown may be
  // waiting on that work, for example a HandOver.
  if (owner_.IsOwnerThread()) {
    lock.Unlock();
    owner_.WaitServicing(
        [this] {
          MutexLock guard(teardownMutex_);
          return !tearingDown_;
        },
        kInfinite);
    return;
  }
  // Loops because a wake does not by itself prove the teardown has ended.
  while (tearingDown_)
    teardownDone_.Wait(teardownMutex_);
}

void TvqCustomComm::RunTeardown(bool purge) {
  // Order matters: stop the threads, purge, abandon pending reads, wait for both threads to end,
  // and only then close the handle and notify.
  StopThread();
  if (purge) {
    if (OutputCount() > 0) PurgeAll();
    SetCommMask(Handle(), 0);  // also ends a wait that is still pending
  }

  std::unique_ptr<TMsgThread> msg;
  std::unique_ptr<TCommThread> wait;
  {
    MutexLock lock(teardownMutex_);
    // From this point MsgThread and CommThread return null.
    msg = std::move(msgThread_);
    wait = std::move(commThread_);
  }
  // This is true when the wait thread itself dropped the port through CloseInternal. It cannot
  // wait for itself or join itself.
  const bool onWaitThread = wait && wait->ThreadId() == std::this_thread::get_id();
  // A read the message thread starts after the purge would wait for bytes that were thrown away (with no
  // read time-outs, for ever): pending reads are abandoned once here, and again while the thread has not
  // ended only when a read has started since or is still running.
  uint64_t purgedAt = readsStarted_.load();
  PurgeComm(Handle(), PURGE_RXABORT);
  auto awaitEnd = [&](PortThread* thread) {
    while (thread != nullptr && !thread->Finished()) {
      if (owner_.IsOwnerThread()) {
        // The receive path may be waiting for the owner thread (a hand-over with UseMainThread).
        owner_.WaitServicing([thread] { return thread->Finished(); }, kWaitSliceMs, &thread->FinishedEvent());
      } else {
        thread->FinishedEvent().Wait(kWaitSliceMs);
      }
      const uint64_t started = readsStarted_.load();
      // For example, with purgedAt 5: if readsStarted is 6, a new read began, so it is purged
      // again. If both counters are 5, no read is in flight and nothing is purged.
      if (!thread->Finished() && (started != purgedAt || readsEnded_.load() != started)) {
        purgedAt = started;
        PurgeComm(Handle(), PURGE_RXABORT);
      }
    }
  };
  awaitEnd(msg.get());
  if (!onWaitThread) awaitEnd(wait.get());
  msg.reset();
  if (onWaitThread) {
    MutexLock lock(teardownMutex_);
    // Kept for JoinFinishedThreads to join later from another thread.
    droppedCommThread_ = std::move(wait);
  }
  // When this is not the wait thread, destroying it here joins the ended thread.
  wait.reset();

  receiveBuffer_.clear();
  // The buffer is released. ReceiveQueued reads nothing while the buffer is empty.
  receiveBuffer_.shrink_to_fit();
  TvqBaseIO::Close();
  Notify(kNotifyClosed);
}

void TvqCustomComm::HandOver(const TMsg& msg) {
  // Runs HandleCommEvent on the owner thread and blocks the caller until it has finished. The
  // event is shared, so it stays alive as long as the posted task holds it.
  auto done = std::make_shared<WaitableEvent>();
  owner_.Post([this, msg, done] {
    HandleCommEvent(msg);
    done->Set();
  });
  done->Wait(kInfinite);
}

void TvqCustomComm::HandleCommEvent(const TMsg& Msg) {
  // Messages other than the serial-event message are ignored.
  if (Msg.message != CommEventMessage()) return;
  try {
    uint32_t errors = 0;
    COMSTAT stat;
    ClearCommError(Handle(), &errors, &stat);
    if (errors != 0) {
      // Bytes that came with the error stay queued until the next event.
      DoCommError(errors, 0, stat.Flags);
      return;
    }
    const auto events = static_cast<uint32_t>(Msg.wParam);
    // Reads only when the event says bytes arrived and the queue actually holds some.
    if ((events & EV_RXCHAR) != 0 && stat.cbInQue > 0) ReceiveQueued(stat);
    if ((events & EV_TXEMPTY) != 0) {
      if (LegacyRS485()) SetRTS(false);
      const bool handled = DoTxEmpty();
      // OnAfterSend fires only when tsTxEmpty is traced and DoTxEmpty did not handle the event.
      if (Has(TraceStates(), tsTxEmpty) && !handled && OnAfterSend) OnAfterSend(this);
    }
    const TTraceStates states = TraceStatesOf(events);
    if (states != 0) DoTraceState(this, states);
  } catch (const std::exception& e) {
    ReportReceiveFailure(e.what());
  } catch (...) {
    ReportReceiveFailure("Unknown exception");
  }
}

void TvqCustomComm::ReportReceiveFailure(const std::string& message) {
  // Shown, not raised: the message thread goes on with its next event whatever the report does.
  try {
    FatalError(1, static_cast<uint32_t>(GetLastError()), message, true);
  } catch (...) {
    // A handler or log that fails while reporting has nobody left to tell on the message thread.
  }
}

void TvqCustomComm::ReceiveQueued(const COMSTAT& stat) {
  // When nothing receives and tsRxChar is off, the bytes stay queued for InputCount and ReadData;
  // WaitInputCount relies on this.
  if (receiveBuffer_.empty() || (!Has(TraceStates(), tsRxChar) && !HasReceiver())) return;
  // One byte of the buffer stays free behind every block.
  const auto count = static_cast<uint32_t>(std::min<size_t>(stat.cbInQue, receiveBuffer_.size() - 1));
  uint32_t got = 0;
  OVERLAPPED record = TransferRecord(ReadOverlapped);
  // These counters bracket the read, so RunTeardown can tell whether a read is in flight.
  readsStarted_.fetch_add(1);
  const bool read = ReadOverlappedWait(Handle(), receiveBuffer_.data(), count, record, got);
  readsEnded_.fetch_add(1);
  if (read && got > 0) DoReceived(receiveBuffer_.data(), got);
}

void TvqCustomComm::DoTraceState(TObject*, TTraceStates States) {
  const TModemSignals signals = ModemSignals();
  auto setChecked = [this](TModemSignal line, bool checked) {
    if (const auto control = monitors_[line].Enter()) control->SetBoolProperty("Checked", checked);
  };
  setChecked(msCTS, (signals & SignalBit(msCTS)) != 0);
  setChecked(msDSR, (signals & SignalBit(msDSR)) != 0);
  setChecked(msRLSD, (signals & SignalBit(msRLSD)) != 0);
  // The ring monitor is only ever checked here, never unchecked.
  if (Has(States, tsRing)) setChecked(msRing, true);
  // The handler is taken as a copy under the lock. It then runs without the lock, and a concurrent
  // SetOnTraceState cannot destroy it in the middle of the call.
  const TOnTraceEvent handler = OnTraceState();
  if (handler) handler(this, States);
}

void TvqCustomComm::ReportWriteError() {
  // A CommCode of 0 with the system error marks a failed write.
  DoCommError(0, static_cast<uint32_t>(GetLastError()), 0);
}

void TvqCustomComm::SendChar(char Ch) {
  if (!IsOpen()) return;
  LogMessageFmt(dlDebug, "Try to send char %2Xh ...", {static_cast<uint8_t>(Ch)});
  // In legacy RS485 mode, RTS is raised before sending; a TX-empty event, an abort or an error
  // lowers it again.
  if (LegacyRS485()) SetRTS(true);
  OVERLAPPED record = TransferRecord(WriteOverlapped);
  if (!WriteOverlappedWait(Handle(), &Ch, 1, record)) ReportWriteError();
}

void TvqCustomComm::SendString(const std::string& S) {
  if (!IsOpen() || S.empty()) return;
  LogMessageFmt(dlDebug, "Try to send string %s ...", {S});
  if (LegacyRS485()) SetRTS(true);
  OVERLAPPED record = TransferRecord(WriteOverlapped);
  if (!WriteOverlappedWait(Handle(), S.data(), static_cast<uint32_t>(S.size()), record)) {
    ReportWriteError();
  }
}

void TvqCustomComm::SendData(const void* Buf, uint32_t Len) {
  if (!IsOpen()) return;
  LogMessageFmt(dlDebug, "Try to send the data with %d length ...", {static_cast<int32_t>(Len)});
  if (LegacyRS485()) SetRTS(true);
  // The device keeps its own copy of the bytes until they are written: the caller may free them at once.
  OVERLAPPED record = TransferRecord(SendOverlapped);
  if (WriteOverlappedNoWait(Handle(), Buf, Len, record)) {
    LogMessage(dlDebug, "... the data transmittion is OK!");
  } else {
    ReportWriteError();
  }
}

void TvqCustomComm::ClearBuffers() {
  if (IsOpen()) PurgeComm(Handle(), kPurgeRx);
}

void TvqCustomComm::AbortWrite() {
  if (!IsOpen()) return;
  PurgeComm(Handle(), kPurgeTx);
  if (LegacyRS485()) SetRTS(false);
}

void TvqCustomComm::PurgeAll() {
  if (!IsOpen()) return;
  PurgeComm(Handle(), kPurgeAll);
  // Pending transfers on the handle are cancelled as well.
  CancelPortIo(Handle());
  if (LegacyRS485()) SetRTS(false);
}

uint32_t TvqCustomComm::InputCount() {
  uint32_t errors = 0;
  COMSTAT stat;
  // Gives 0 when the port is closed or the status call fails.
  return IsOpen() && ClearCommError(Handle(), &errors, &stat) ? stat.cbInQue : 0;
}

uint32_t TvqCustomComm::OutputCount() {
  uint32_t errors = 0;
  COMSTAT stat;
  return IsOpen() && ClearCommError(Handle(), &errors, &stat) ? stat.cbOutQue : 0;
}

bool TvqCustomComm::ReadData(void* Buffer, uint32_t Count) {
  uint32_t got = 0;
  OVERLAPPED record = TransferRecord(ReadOverlapped);
  return ReadOverlappedWait(Handle(), Buffer, Count, record, got);
}

void TvqCustomComm::SetDTR(bool on) {
  if (!IsOpen()) return;
  EscapeCommFunction(Handle(), on ? SETDTR : CLRDTR);
  // Refreshes the monitors, with tsDSR as the trace state.
  DoTraceState(this, TraceBit(tsDSR));
}

void TvqCustomComm::SetRTS(bool on) {
  if (!IsOpen()) return;
  EscapeCommFunction(Handle(), on ? SETRTS : CLRRTS);
  DoTraceState(this, TraceBit(tsCTS));
}

bool TvqCustomComm::WaitInputCount(uint32_t Count, uint32_t Timeout) {
  if (!IsOpen()) return false;
  // Without tsRxChar the receive path leaves the bytes queued unless a receiver is attached.
  const TTraceStates saved = TraceStates();
  // tsRxChar is removed so the bytes stay queued where InputCount can see them, then restored
  // afterwards. For example, with Count 10 and Timeout 100, it polls about once a millisecond and
  // returns true once 10 bytes are queued.
  SetTraceStates(saved & ~TraceBit(tsRxChar));
  const uint32_t start = GetTickCount();
  bool result = false;
  while (!DeadlinePassed(start, Timeout) && IsOpen()) {
    result = InputCount() >= Count;
    if (result) break;
    Sleep(kPollMs);
    owner_.ProcessMessages();
  }
  SetTraceStates(saved);
  return result;
}

bool TvqCustomComm::WaitModemSignal(TModemSignal Signal, uint32_t Timeout) {
  if (!IsOpen()) return false;
  const uint32_t start = GetTickCount();
  bool result = false;
  // The do-while checks the signal at least once, even with a timeout of 0.
  do {
    result = (ModemSignals() & SignalBit(Signal)) != 0;
    if (result) break;
    Sleep(kPollMs);
    owner_.ProcessMessages();
  } while (!DeadlinePassed(start, Timeout) && IsOpen());
  return result;
}

void TvqCustomComm::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  timeouts_ = timeouts;
  if (IsOpen()) SetCommTimeouts(Handle(), timeouts_);
}

COMMTIMEOUTS TvqCustomComm::GetTimeouts() {
  // While the port is open, the stored copy is refreshed from the device first.
  if (IsOpen()) GetCommTimeouts(Handle(), timeouts_);
  return timeouts_;
}

void TvqCustomComm::Notification(TComponent* component, TOperation operation) {
  TvqBaseIO::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  for (InUsePtr<TControl>& monitor : monitors_) {
    TControl* control = monitor.Get();
    // The removed component is only compared. Every monitor that refers to it is cleared.
    if (control != nullptr && component == control) monitor.Clear(control);
  }
}

}  // namespace gsm
