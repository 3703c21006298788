#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/base_io.h"
#include "gsm/platform/comm_types.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/owner_context.h"
#include "gsm/platform/thread_message_queue.h"

namespace gsm {

class TCommThread;
class TMsgThread;
class TvqCustomComm;

enum TParity : uint8_t { pNone = 0, pOdd = 1, pEven = 2, pMark = 3, pSpace = 4 };
enum TStopBits : uint8_t { sbOne = 0, sbOneAndHalf = 1, sbTwo = 2 };
enum TStreamProtocol : uint8_t { spNone = 0, spXonXoff = 1, spHardware = 2 };
enum TComPort : uint8_t { cpCOM1, cpCOM2, cpCOM3, cpCOM4, cpCOM5, cpCOM6, cpCOM7, cpCOM8, cpCOMxx };

enum TModemSignal : uint8_t { msCTS = 0, msDSR = 1, msRing = 2, msRLSD = 3 };
// A set of TModemSignal: member n is bit n.
using TModemSignals = uint8_t;
constexpr TModemSignals SignalBit(TModemSignal s) {
  return static_cast<TModemSignals>(1u << s);
}

enum TTraceState : uint8_t {
  tsRxChar = 0,
  tsRxFlag,
  tsTxEmpty,
  tsCTS,
  tsDSR,
  tsRLSD,
  tsBreak,
  tsErr,
  tsRing,
  tsRx80Full,
  tsEvent1,
  tsEvent2
};
// A set of TTraceState in 16 bits: member n is bit n.
using TTraceStates = uint16_t;
constexpr TTraceStates TraceBit(TTraceState s) {
  return static_cast<TTraceStates>(1u << s);
}

// The event mask a set of trace states asks the port to wait for (EV_RXCHAR always), and the trace states
// that a mask of events reports (EV_RXCHAR and EV_TXEMPTY are reported on their own paths).
uint32_t EventMaskOf(TTraceStates states);
TTraceStates TraceStatesOf(uint32_t events);

// The COMSTAT hold bits.
using TComStateFlags = uint32_t;

using TOnTraceEvent = std::function<void(TvqCustomComm* Com, TTraceStates Event)>;
using TOnCommErrorEvent = std::function<void(TvqCustomComm* Com, uint32_t CommCode, uint32_t SysError,
                                             TComStateFlags State, bool& flFlashBuffers)>;

// A control that can serve as a modem-line monitor: one with a "Checked" property.
class TControl : public TComponent {
 public:
  // Writes a Boolean property by name; false when the control has no such property.
  virtual bool SetBoolProperty(const std::string& name, bool value) = 0;
};

// The serial port mechanics for any communications handle: line settings, sending, purging, waits, events,
// and the pair of threads that carry the input to the attached processor.
class TvqCustomComm : public TvqBaseIO {
 public:
  static constexpr uint16_t kDefaultBufferSize = 8192;
  static constexpr uint32_t kDefaultWriteTimeout = 100;
  static constexpr uint32_t kReceiveBufferMinimum = 8192;

  TvqCustomComm();
  ~TvqCustomComm() override;

  // Events: assign them while the port is closed (the port's threads call them).
  TOnSent OnAfterSend;
  TOnCommErrorEvent OnCommError;
  // Guarded, unlike the others: the destructor clears it while the message thread may still report.
  TOnTraceEvent OnTraceState() const;
  void SetOnTraceState(TOnTraceEvent handler);

  // Hand every serial event to the owner thread (which must keep servicing its context) instead of running
  // it on the message thread.
  bool UseMainThread = true;
  // The old Windows family, where the port drives RS-485 by hand: never true here, so that stays inert.
  bool LegacySystem() const { return false; }

  uint32_t BaudRate() const;
  void SetBaudRate(uint32_t value);
  TParity Parity() const;
  void SetParity(TParity value);
  TStopBits StopBits() const;
  void SetStopBits(TStopBits value);
  uint8_t ByteSize() const;
  void SetByteSize(uint8_t value);
  virtual char GetEventChar() const;
  virtual void SetEventChar(char value);
  TStreamProtocol StreamProtocol() const { return streamProtocol_; }
  void SetStreamProtocol(TStreamProtocol value);
  bool RS485Mode() const { return rs485Mode_.load(); }
  void SetRS485Mode(bool value);
  uint16_t BufferInSize() const { return bufferInSize_; }
  void SetBufferInSize(uint16_t value);
  uint16_t BufferOutSize() const { return bufferOutSize_; }
  void SetBufferOutSize(uint16_t value);
  uint32_t TimeoutRead();
  void SetTimeoutRead(uint32_t value);
  uint32_t TimeoutWrite();
  void SetTimeoutWrite(uint32_t value);
  TTraceStates TraceStates() const { return traceStates_.load(); }
  void SetTraceStates(TTraceStates value);
  TModemSignals ModemSignals() const;

  // The modem-line monitor controls (MonitorCTS, MonitorDSR, MonitorRing, MonitorRLSD).
  TControl* Monitor(TModemSignal line) const;
  void SetMonitor(TModemSignal line, TControl* control);
  TControl* MonitorCTS() const { return Monitor(msCTS); }
  void SetMonitorCTS(TControl* control) { SetMonitor(msCTS, control); }
  TControl* MonitorDSR() const { return Monitor(msDSR); }
  void SetMonitorDSR(TControl* control) { SetMonitor(msDSR, control); }
  TControl* MonitorRing() const { return Monitor(msRing); }
  void SetMonitorRing(TControl* control) { SetMonitor(msRing, control); }
  TControl* MonitorRLSD() const { return Monitor(msRLSD); }
  void SetMonitorRLSD(TControl* control) { SetMonitor(msRLSD, control); }

  const DCB& Dcb() const { return commConfig_.dcb; }
  const COMMCONFIG& CommConfig() const { return commConfig_; }
  std::string OpenErrorText() const;
  TMsgThread* MsgThread() const;
  TCommThread* CommThread() const;

  virtual std::string GetDeviceName() const;
  virtual void ApplySettings();
  virtual void DoCommError(uint32_t CommCode, uint32_t SysError, TComStateFlags State);
  void ApplyDCB();

  void Open() override;
  void Close() override;
  // A drop tears the port down on the wait thread: the handle closes before the processors hear of it.
  void AwaitClose() override;
  void StartThread() override;
  void StopThread() override;
  void SendChar(char Ch) override;
  void SendString(const std::string& S) override;
  void SendData(const void* Buf, uint32_t Len) override;
  void ClearBuffers() override;
  void AbortWrite() override;
  void PurgeAll() override;

  uint32_t InputCount();
  uint32_t OutputCount();
  bool ReadData(void* Buffer, uint32_t Count);
  void SetDTR(bool on);
  void SetRTS(bool on);
  bool WaitInputCount(uint32_t Count, uint32_t Timeout);
  bool WaitModemSignal(TModemSignal Signal, uint32_t Timeout);
  void SetTimeouts(const COMMTIMEOUTS& timeouts);
  COMMTIMEOUTS GetTimeouts();

  // The closing sequence: both threads end, the handle closes, the processor hears kind 1. A drop and a close
  // that meet tear the port down once; the one that comes second waits until the teardown has finished.
  void CloseInternal(bool purge);
  // Handles one serial event on the message thread (or on the owner thread with UseMainThread).
  void HandleCommEvent(const TMsg& Msg);
  void DoTraceState(TObject* Sender, TTraceStates States);

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The destructor's work: detach, close, join the threads. Every class of the tree runs it first in its
  // destructor, so the port's threads never call into a half-destroyed object; it runs once.
  void Shutdown();
  DCB& MutableDcb() { return commConfig_.dcb; }
  COMMCONFIG& MutableCommConfig() { return commConfig_; }

 private:
  friend class TCommThread;
  friend class TMsgThread;

  // RS-485 by hand around every send; inert here, as LegacySystem is never true.
  bool LegacyRS485() const { return rs485Mode_ && LegacySystem(); }
  void ReportWriteError();
  void ReportReceiveFailure(const std::string& message);
  void ApplyEventMask();
  void RunTeardown(bool purge);
  void ReceiveQueued(const COMSTAT& stat);
  void HandOver(const TMsg& msg);
  void JoinFinishedThreads();

  COMMCONFIG commConfig_;  // owner thread only
  COMMTIMEOUTS timeouts_;  // owner thread only
  uint16_t bufferInSize_ = 0;
  uint16_t bufferOutSize_ = 0;
  std::atomic<bool> rs485Mode_{false};  // read by the message thread's transmitter-empty and error paths
  TStreamProtocol streamProtocol_ = spNone;
  std::atomic<TTraceStates> traceStates_{0};
  // Detaching a monitor (also by destroying it) waits until the message thread has left it.
  InUsePtr<TControl> monitors_[4];

  mutable Mutex traceHandlerMutex_;
  TOnTraceEvent onTraceState_ GSM_GUARDED_BY(traceHandlerMutex_);  // called without it

  mutable Mutex openErrorMutex_;
  std::string openErrorText_ GSM_GUARDED_BY(openErrorMutex_);

  std::vector<char> receiveBuffer_;  // allocated before the threads start, released after they end
  // The message thread's reads, counted as they start and end: the teardown abandons the ones it must.
  std::atomic<uint64_t> readsStarted_{0};
  std::atomic<uint64_t> readsEnded_{0};

  const OwnerContext owner_;
  bool shutDown_ = false;
  std::unique_ptr<TMsgThread> msgThread_ GSM_GUARDED_BY(teardownMutex_);
  std::unique_ptr<TCommThread> commThread_ GSM_GUARDED_BY(teardownMutex_);
  std::unique_ptr<TCommThread> droppedCommThread_ GSM_GUARDED_BY(teardownMutex_);  // joined by the next open
  std::thread::id waitThreadId_ GSM_GUARDED_BY(teardownMutex_);                    // kept through a teardown

  // One teardown at a time: a drop on the wait thread and a close on the owner thread can meet.
  mutable Mutex teardownMutex_;
  CondVar teardownDone_;
  bool tearingDown_ GSM_GUARDED_BY(teardownMutex_) = false;
  std::thread::id teardownThread_ GSM_GUARDED_BY(teardownMutex_);  // the one running it
};

}  // namespace gsm
