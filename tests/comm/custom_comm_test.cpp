#include "gsm/comm/custom_comm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/comm_thread.h"
#include "gsm/comm/custom_serial_comm.h"
#include "gsm/comm/data_processor.h"
#include "gsm/comm/msg_thread.h"
#include "gsm/comm/win32_utils.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/message_box.h"
#include "gsm/platform/serial_device.h"
#include "gsm/platform/tick.h"
#include "gsm/platform/waitable_event.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_until.h"

namespace gsm {
namespace {

using test::PtyPair;
using test::RecordingLog;
using test::ServiceUntil;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kPort = 3;

// A processor that keeps what reaches it, from whichever thread.
class Receiver : public TvqCustomDataProcessor {
 public:
  std::atomic<bool> throwOnNext{false};

  void DataReceived(const char* Buf, uint32_t Len, bool& Handled) override {
    {
      std::lock_guard lock(mutex_);
      blocks_.emplace_back(Buf, Len);
      threads_.insert(std::this_thread::get_id());
    }
    if (throwOnNext.exchange(false)) throw std::runtime_error("receiver failed");
    TvqCustomDataProcessor::DataReceived(Buf, Len, Handled);
  }
  void MediumNotify(TObject* Sender, int Kind) override {
    {
      std::lock_guard lock(mutex_);
      kinds_.push_back(Kind);
    }
    TvqCustomDataProcessor::MediumNotify(Sender, Kind);
  }

  std::vector<std::string> Blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  std::string All() const {
    std::string all;
    for (const std::string& block : Blocks())
      all += block;
    return all;
  }
  std::set<std::thread::id> Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<int> Kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> blocks_;
  std::set<std::thread::id> threads_;
  std::vector<int> kinds_;
};

// Collects the debug output and the shown messages of a test.
class Captured {
 public:
  Captured() {
    previousSink_ = SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      debug_.emplace_back(text);
    });
    previousHook_ = SetMessageBoxHook([this](std::string_view text, std::string_view) {
      std::lock_guard lock(mutex_);
      shown_.emplace_back(text);
    });
  }
  ~Captured() {
    SetDebugOutputSink(previousSink_);
    SetMessageBoxHook(previousHook_);
  }
  std::vector<std::string> Debug() const {
    std::lock_guard lock(mutex_);
    return debug_;
  }
  std::vector<std::string> Shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> debug_;
  std::vector<std::string> shown_;
  DebugOutputSink previousSink_;
  MessageBoxHook previousHook_;
};

class CommTest : public ::testing::Test {
 protected:
  CommTest() {
    comm.SetComPortNo(kPort);
    comm.UseMainThread = false;
    comm.SetTraceStates(TraceBit(tsRxChar) | TraceBit(tsTxEmpty));
    comm.SetLog(&log);
    comm.SetLogEnabled(true);
  }

  Captured captured;
  PtyPair modem{kPort};
  RecordingLog log;
  Receiver receiver;
  // What the handlers of a test saw: made before the port, whose threads run the handlers until it closes.
  std::atomic<int> emptied{0};
  std::vector<std::string> commErrors;
  bool flushOnError = false;
  std::vector<TTraceStates> traceReports;
  TvqComm comm;
};

TEST_F(CommTest, OpenStartsBothThreadsAndTellsTheProcessor) {
  comm.SetDataProcessor(&receiver);
  comm.SetActive(true);
  EXPECT_TRUE(comm.Active());
  EXPECT_NE(comm.MsgThread(), nullptr);
  EXPECT_NE(comm.CommThread(), nullptr);
  EXPECT_EQ(receiver.Kinds(), std::vector<int>{2});
  EXPECT_THAT(log.Texts(), Contains("Comm: The port COM3 is opened succesfully"));

  comm.SetActive(false);
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(comm.MsgThread(), nullptr);
  EXPECT_EQ(comm.CommThread(), nullptr);
  EXPECT_EQ(receiver.Kinds(), (std::vector<int>{2, 1}));
  EXPECT_THAT(log.Texts(), Contains("Comm: The port is closed succesfully"));
  EXPECT_THAT(captured.Debug(), Contains("BREAK ..."));  // the wait thread ended on request
}

TEST_F(CommTest, AMissingDeviceGivesTheOpenErrorAndNothingElse) {
  comm.SetDataProcessor(&receiver);
  comm.SetComPortNo(9);  // not in the map
  std::string raised;
  try {
    comm.SetActive(true);
  } catch (const Exception& e) {
    raised = e.what();
  }
  EXPECT_THAT(raised, ::testing::StartsWith("Device \"COM9\" Open Error !!!\r"));
  EXPECT_GT(raised.size(), std::string("Device \"COM9\" Open Error !!!\r").size());  // the system's text
  EXPECT_EQ(comm.OpenErrorText(), raised);
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(comm.MsgThread(), nullptr);
  EXPECT_EQ(comm.CommThread(), nullptr);
  EXPECT_EQ(receiver.Kinds(), std::vector<int>{3});  // only the port number change
  EXPECT_THAT(log.Lines(), Contains(RecordingLog::Line{dlSimple, "Fatal Error: 1, 0, " + raised}));
}

TEST_F(CommTest, AFailureBeforeTheThreadsRunClosesThePortAgainAndIsReported) {
  // A log that fails on the open's line: the handle is open by then, the threads are not.
  class FailingLog : public RecordingLog {
   public:
    void LogFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) override {
      if (Fmt.find("opened succesfully") != std::string::npos) throw Exception("log failed");
      RecordingLog::LogFmt(Level, Fmt, Args);
    }
  } failing;
  comm.SetLog(&failing);
  comm.SetDataProcessor(&receiver);
  EXPECT_THROW(comm.SetActive(true), Exception);
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(comm.MsgThread(), nullptr);
  EXPECT_EQ(comm.CommThread(), nullptr);
  EXPECT_THAT(receiver.Kinds(), ::testing::Not(Contains(2)));
  EXPECT_THAT(failing.Texts(), Contains("Fatal Error: 1, 0, log failed"));

  comm.SetLog(&log);  // the same port opens once nothing fails
  comm.SetActive(true);
  EXPECT_TRUE(comm.Active());
}

TEST_F(CommTest, ReceivedBytesArriveInOrderOnTheMessageThreadInBoundedBlocks) {
  comm.SetDataProcessor(&receiver);
  comm.SetActive(true);
  std::string sent;
  for (int i = 0; i < 20000; ++i)
    sent += static_cast<char>('A' + i % 26);
  std::thread writer([&] { EXPECT_TRUE(modem.Write(sent, 20000)); });
  writer.join();
  ASSERT_TRUE(ServiceUntil([&] { return receiver.All().size() >= sent.size(); }));
  EXPECT_EQ(receiver.All(), sent);
  for (const std::string& block : receiver.Blocks()) {
    EXPECT_LE(block.size(), comm.BufferInSize() - 1u);
  }
  EXPECT_THAT(receiver.Threads(), ::testing::Not(Contains(std::this_thread::get_id())));
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

TEST_F(CommTest, WithoutReceiverBytesStayQueuedAndNoThreadSpins) {
  comm.SetTraceStates(0);
  comm.SetActive(true);
  ASSERT_TRUE(modem.Write("+CMTI: \"SM\",1\r\n"));
  ASSERT_TRUE(ServiceUntil([&] { return comm.InputCount() == 15; }));
  const double before = ProcessCpuSeconds();
  Sleep(500);
  // A thread spinning on the unread bytes would burn the whole half second; sanitizers leave a wide margin.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.25);
  EXPECT_EQ(comm.InputCount(), 15u);
}

TEST_F(CommTest, SendsGiveTheExactBytesAndLogLines) {
  comm.SetActive(true);
  comm.SendChar('\r');
  comm.SendString("");
  comm.SendString("AT\r");
  {
    // The port keeps its own copy: the caller's bytes may go as soon as the call returns.
    auto bytes = std::make_unique<std::string>("ATZ\r");
    comm.SendData(bytes->data(), static_cast<uint32_t>(bytes->size()));
  }
  EXPECT_EQ(modem.Read(8), "\rAT\rATZ\r");
  EXPECT_THAT(log.Texts(),
              ::testing::IsSupersetOf({"Comm: Try to send char  Dh ...", "Comm: Try to send string AT\r ...",
                                       "Comm: Try to send the data with 4 length ...",
                                       "Comm: ... the data transmittion is OK!"}));
}

TEST_F(CommTest, SendingThreadsNeverInterleaveALine) {
  comm.SetActive(true);
  const std::string lineA = std::string(40, 'A') + "\r\n";
  const std::string lineB = std::string(40, 'B') + "\r\n";
  const std::string lineC = std::string(40, 'C') + "\r\n";
  constexpr int kLines = 100;
  std::string received;
  std::thread reader([&] { received = modem.Read(kLines * 3 * lineA.size(), 30000); });
  std::thread a([&] {
    for (int i = 0; i < kLines; ++i)
      comm.SendString(lineA);
  });
  // Unwaited writes from two threads, as the owner's command and the message thread's next queued line.
  std::thread b([&] {
    for (int i = 0; i < kLines; ++i)
      comm.SendData(lineB.data(), static_cast<uint32_t>(lineB.size()));
  });
  std::thread c([&] {
    for (int i = 0; i < kLines; ++i)
      comm.SendData(lineC.data(), static_cast<uint32_t>(lineC.size()));
  });
  a.join();
  b.join();
  c.join();
  reader.join();
  ASSERT_EQ(received.size(), kLines * 3 * lineA.size());
  for (size_t at = 0; at < received.size(); at += lineA.size()) {
    const std::string line = received.substr(at, lineA.size());
    EXPECT_TRUE(line == lineA || line == lineB || line == lineC) << line;
  }
}

// After each line the owner goes on writing line settings until the message thread has handled that
// line's transmitter-empty report, so every report is handled while settings are being written.
TEST_F(CommTest, LineSettingsWrittenWhileTheMessageThreadHandlesTransmitterEmpty) {
  comm.OnAfterSend = [this](TvqBaseIO*) { ++emptied; };
  comm.SetActive(true);
  std::string sent;
  bool rs485 = false;
  for (int i = 1; i <= 50; ++i) {
    comm.SendString("AT\r");
    sent += "AT\r";
    ASSERT_TRUE(ServiceUntil([&] {
      comm.SetRS485Mode(rs485 = !rs485);
      return emptied.load() >= i;
    })) << "line "
        << i;
  }
  EXPECT_EQ(modem.Read(sent.size()), sent);
  EXPECT_EQ(emptied.load(), 50);
}

TEST_F(CommTest, DestroyingAnOpenPortWhileItReportsTraceStates) {
  std::atomic<int> traced{0};
  // Goes with the last copy of the handler: once the destruction has cleared it and no report still
  // holds a copy. That must happen while the threads still run, and no report may start after it.
  struct Marker {
    explicit Marker(std::function<void()> onGone) : gone(std::move(onGone)) {}
    ~Marker() { gone(); }
    std::function<void()> gone;
  };
  std::atomic<int> atClear{-1};
  std::atomic<bool> clearedWhileOpen{false};
  // Made after what its handler uses, so that it goes first, whatever way the test ends.
  auto port = std::make_unique<TvqComm>();
  port->SetComPortNo(kPort);
  port->UseMainThread = false;
  TvqComm* raw = port.get();
  auto marker = std::make_shared<Marker>([&] {
    atClear.store(traced.load());
    clearedWhileOpen.store(raw->Active());
  });
  port->SetOnTraceState([&traced, marker](TvqCustomComm*, TTraceStates) { ++traced; });
  marker.reset();
  port->SetActive(true);
  // A pseudo-terminal has no modem lines: ring events go straight to the message thread's queue.
  const std::shared_ptr<ThreadMessageQueue> queue = port->MsgThread()->Queue();
  for (int i = 0; i < 2000; ++i)
    queue->Post(CommEventMessage(), EV_RING, 0);
  ASSERT_TRUE(ServiceUntil([&] { return traced.load() > 0; }));
  port.reset();  // clears OnTraceState while the message thread may be reporting
  EXPECT_TRUE(clearedWhileOpen.load());
  EXPECT_EQ(traced.load(), atClear.load());
}

TEST_F(CommTest, RewritingThePortNumberReopensAndReportsTheChange) {
  comm.SetDataProcessor(&receiver);
  comm.SetActive(true);
  comm.SetComPortNo(kPort);
  EXPECT_TRUE(comm.Active());
  EXPECT_EQ(receiver.Kinds(), (std::vector<int>{2, 1, 2, 3}));
  EXPECT_EQ(comm.ComPort(), cpCOM3);
}

TEST_F(CommTest, TheOtherSideClosingDropsThePortOnce) {
  comm.SetDataProcessor(&receiver);
  comm.SetActive(true);
  modem.HangUp();
  ASSERT_TRUE(ServiceUntil([&] { return !comm.Active(); }));
  ASSERT_TRUE(ServiceUntil([&] { return receiver.Kinds().size() == 2; }));
  EXPECT_EQ(receiver.Kinds(), (std::vector<int>{2, 1}));
  EXPECT_THAT(captured.Debug(), Contains("111 ..."));
  comm.SetActive(false);  // already closed: nothing more reaches the processor
  EXPECT_EQ(receiver.Kinds(), (std::vector<int>{2, 1}));

  PtyPair again(kPort + 1);
  comm.SetComPortNo(kPort + 1);
  comm.SetActive(true);
  EXPECT_TRUE(comm.Active());
  ASSERT_TRUE(again.Write("OK\r\n"));
  EXPECT_TRUE(ServiceUntil([&] { return receiver.All() == "OK\r\n"; }));
}

TEST_F(CommTest, ACloseThatMeetsADropWaitsForTheTeardown) {
  comm.SetDataProcessor(&receiver);
  for (int round = 0; round < 20; ++round) {
    PtyPair line(kPort + 10 + round);
    comm.SetComPortNo(static_cast<uint16_t>(kPort + 10 + round));
    comm.SetActive(true);
    line.HangUp();
    comm.SetActive(false);
    EXPECT_FALSE(comm.Active());
    EXPECT_EQ(comm.MsgThread(), nullptr);
    EXPECT_EQ(comm.CommThread(), nullptr);
  }
  // Each round: opened, closed once (by whichever side won), then the number change.
  const std::vector<int> kinds = receiver.Kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 20);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 20);
}

TEST_F(CommTest, AnExceptionInTheReceivePathIsShownAndTheNextBlockStillArrives) {
  comm.SetDataProcessor(&receiver);
  comm.SetActive(true);
  receiver.throwOnNext = true;
  ASSERT_TRUE(modem.Write("first"));
  ASSERT_TRUE(ServiceUntil([&] { return !captured.Shown().empty(); }));
  EXPECT_EQ(captured.Shown(), std::vector<std::string>{"receiver failed"});
  EXPECT_THAT(log.Texts(), Contains(HasSubstr("Fatal Error: 1, ")));
  ASSERT_TRUE(modem.Write("second"));
  EXPECT_TRUE(ServiceUntil([&] { return receiver.All() == "firstsecond"; }));
}

TEST_F(CommTest, UseMainThreadRunsTheReceivePathOnTheOwnerThread) {
  comm.UseMainThread = true;
  comm.SetDataProcessor(&receiver);
  comm.SetActive(true);
  ASSERT_TRUE(modem.Write("RING\r\n"));
  ASSERT_TRUE(ServiceUntil([&] { return receiver.All() == "RING\r\n"; }));
  EXPECT_THAT(receiver.Threads(), ElementsAre(std::this_thread::get_id()));
  comm.SetActive(false);  // the close services the owner thread while the threads end
}

// A port whose receive path stops between counting the queued bytes and reading them, until the test lets it
// go.
class GatedComm : public TvqComm {
 public:
  mutable WaitableEvent inside{EventReset::Manual};
  mutable WaitableEvent go{EventReset::Manual};
  bool HasReceiver() const override {
    inside.Set();
    go.Wait(kInfinite);
    return true;
  }
};

TEST(CommCloseTest, CloseEndsAReadOfBytesThatWerePurgedMeanwhile) {
  PtyPair modem(kPort + 40);
  GatedComm comm;
  comm.UseMainThread = false;
  comm.SetComPortNo(kPort + 40);
  comm.SetTimeoutRead(0);  // no read time-outs: a read waits until its bytes come
  comm.SetActive(true);
  ASSERT_TRUE(modem.Write("12345"));
  ASSERT_TRUE(comm.inside.Wait(10000));
  comm.ClearBuffers();  // the counted bytes are gone before the read starts
  comm.go.Set();
  comm.SetActive(false);  // would wait for the message thread for ever
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(comm.MsgThread(), nullptr);
}

// A control with a Checked property.
class CheckBox : public TControl {
 public:
  ~CheckBox() override { Destroying(); }
  bool SetBoolProperty(const std::string& name, bool value) override {
    if (name != "Checked") return false;
    checked = value;
    return true;
  }
  bool checked = false;
};

TEST_F(CommTest, CommunicationErrorsAndTraceStates) {
  comm.SetActive(true);
  comm.OnCommError = [this](TvqCustomComm*, uint32_t code, uint32_t sys, TComStateFlags,
                            bool& flFlashBuffers) {
    commErrors.push_back(std::to_string(code) + ":" + std::to_string(sys));
    flFlashBuffers = flushOnError;
  };
  comm.SetTraceStates(0);
  ASSERT_TRUE(modem.Write("left over"));
  ASSERT_TRUE(ServiceUntil([&] { return comm.InputCount() == 9; }));
  comm.DoCommError(8, 0, 0);
  EXPECT_EQ(comm.InputCount(), 9u);
  flushOnError = true;
  comm.DoCommError(8, 0, 0);
  EXPECT_EQ(comm.InputCount(), 0u);
  EXPECT_EQ(commErrors, (std::vector<std::string>{"8:0", "8:0"}));
  EXPECT_THAT(log.Texts(), Contains("Comm: Communication Error 8:0"));

  auto ring = std::make_unique<CheckBox>();
  comm.SetMonitor(msRing, ring.get());
  comm.SetMonitor(msCTS, ring.get());
  comm.SetOnTraceState([this](TvqCustomComm*, TTraceStates states) { traceReports.push_back(states); });
  comm.HandleCommEvent(TMsg{.message = CommEventMessage(), .wParam = EV_RING});
  EXPECT_TRUE(ring->checked);
  EXPECT_EQ(traceReports, std::vector<TTraceStates>{TraceBit(tsRing)});
  ring.reset();
  EXPECT_EQ(comm.Monitor(msRing), nullptr);
  EXPECT_EQ(comm.Monitor(msCTS), nullptr);
}

// What the receive path calls, made to hold the message thread inside its first call until its own
// destruction has begun, and to use its members once more after a pause: if the destruction did not wait
// for the thread to leave, that use would be of freed memory.
struct Gate {
  WaitableEvent inside{EventReset::Manual};
  WaitableEvent destroying{EventReset::Manual};
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<int> calls;  // touched by the port's thread only

  void Pass() {
    if (std::this_thread::get_id() == owner) return;
    if (!inside.IsSet()) {
      inside.Set();
      destroying.Wait(kInfinite);
      Sleep(30);  // widens the window a missing wait would leave open
    }
    calls.push_back(1);
  }
};

class GatedProcessor : public TvqCustomDataProcessor {
 public:
  ~GatedProcessor() override {
    gate->destroying.Set();
    Destroying();
  }
  void DataReceived(const char*, uint32_t, bool& Handled) override {
    gate->Pass();
    Handled = true;
  }
  void MediumNotify(TObject* Sender, int Kind) override {
    if (Kind == TvqBaseIO::kNotifyClosed) gate->Pass();
    TvqCustomDataProcessor::MediumNotify(Sender, Kind);
  }
  std::unique_ptr<Gate> gate = std::make_unique<Gate>();
};

// Logs each block it receives.
class LoggingProcessor : public TvqCustomDataProcessor {
 public:
  ~LoggingProcessor() override { Destroying(); }
  void DataReceived(const char*, uint32_t, bool&) override { LogMessage(dlSimple, "block"); }
};

class GatedLog : public RecordingLog {
 public:
  ~GatedLog() override {
    gate->destroying.Set();
    Destroying();
  }
  void Log(TDetailLevel, const std::string&) override { gate->Pass(); }
  std::unique_ptr<Gate> gate = std::make_unique<Gate>();
};

class GatedEdit : public TCustomEdit {
 public:
  ~GatedEdit() override {
    gate->destroying.Set();
    Destroying();
  }
  void WndProc(TMessage&) override { gate->Pass(); }
  std::unique_ptr<Gate> gate = std::make_unique<Gate>();
};

class GatedControl : public TControl {
 public:
  ~GatedControl() override {
    gate->destroying.Set();
    Destroying();
  }
  bool SetBoolProperty(const std::string&, bool) override {
    gate->Pass();
    return true;
  }
  std::unique_ptr<Gate> gate = std::make_unique<Gate>();
};

TEST_F(CommTest, DestroyingWhatTheReceivePathCallsWaitsUntilItHasLeft) {
  // Dropped: the line hangs up, and the wait thread tells the processor that the medium closed.
  enum class Kind { Processor, DetachedProcessor, Log, Terminal, Monitor, Dropped };
  LoggingProcessor logging;
  for (Kind kind :
       {Kind::Processor, Kind::DetachedProcessor, Kind::Log, Kind::Terminal, Kind::Monitor, Kind::Dropped}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::unique_ptr<TComponent> target;
    Gate* gate = nullptr;
    auto processor = std::make_unique<GatedProcessor>();
    auto log = std::make_unique<GatedLog>();
    auto edit = std::make_unique<GatedEdit>();
    auto control = std::make_unique<GatedControl>();
    switch (kind) {
      case Kind::Processor:
      case Kind::DetachedProcessor:
      case Kind::Dropped:
        comm.SetTerminal(nullptr);
        comm.SetDataProcessor(processor.get());
        gate = processor->gate.get();
        target = std::move(processor);
        break;
      case Kind::Log:
        logging.SetLog(log.get());
        logging.SetLogEnabled(true);
        comm.SetDataProcessor(&logging);
        gate = log->gate.get();
        target = std::move(log);
        break;
      case Kind::Terminal:
        comm.SetDataProcessor(nullptr);
        comm.SetTerminal(edit.get());
        comm.SetTerminalUsage(tuReceive);
        gate = edit->gate.get();
        target = std::move(edit);
        break;
      case Kind::Monitor:
        comm.SetMonitorRing(control.get());
        gate = control->gate.get();
        target = std::move(control);
        break;
    }
    comm.SetActive(true);
    if (kind == Kind::Monitor) {
      comm.MsgThread()->Queue()->Post(CommEventMessage(), EV_RING, 0);
    } else if (kind == Kind::Dropped) {
      modem.HangUp();  // the last case: the line stays down
    } else {
      ASSERT_TRUE(modem.Write("+CMTI: \"SM\",1\r\n"));
    }
    ASSERT_TRUE(gate->inside.Wait(10000));
    if (kind == Kind::DetachedProcessor) {
      gate->destroying.Set();
      comm.SetDataProcessor(nullptr);  // the caller frees it as soon as this returns
    }
    target.reset();
    comm.SetActive(false);
    comm.SetDataProcessor(nullptr);
  }
}

TEST(CommSettingsTest, LineSettingsLandInTheDcb) {
  TvqComm comm;
  EXPECT_EQ(comm.BaudRate(), 19200u);
  EXPECT_EQ(comm.ComPortNo(), 1);
  EXPECT_EQ(comm.Dcb().Flags & 0x3000, 0x2000u);  // hardware handshake: RTS_CONTROL_HANDSHAKE

  struct Case {
    uint8_t written;
    uint8_t stored;
  } sizes[] = {{3, 8}, {9, 8}, {4, 4}, {7, 7}};
  for (const Case& c : sizes) {
    comm.SetByteSize(c.written);
    EXPECT_EQ(comm.ByteSize(), c.stored);
  }

  comm.SetParity(pEven);
  EXPECT_EQ(comm.Dcb().Parity, 2);
  EXPECT_NE(comm.Dcb().Flags & 0x0002, 0u);
  comm.SetParity(pNone);
  EXPECT_EQ(comm.Dcb().Flags & 0x0002, 0u);

  comm.SetStreamProtocol(spXonXoff);
  EXPECT_EQ(comm.Dcb().Flags & 0x0300, 0x0300u);
  EXPECT_EQ(comm.Dcb().XonLim, 2048);
  EXPECT_EQ(comm.Dcb().XoffLim, 2048);
  EXPECT_EQ(comm.Dcb().XonChar, 17);
  EXPECT_EQ(comm.Dcb().XoffChar, 19);
  comm.SetRS485Mode(true);
  EXPECT_EQ(comm.Dcb().Flags & 0x3000, 0x3000u);  // RTS_CONTROL_TOGGLE whatever the protocol

  comm.SetComPortNo(12);
  comm.SetComPort(cpCOMxx);
  EXPECT_EQ(comm.ComPortNo(), 12);
  comm.SetComPort(cpCOM3);
  EXPECT_EQ(comm.ComPortNo(), 3);

  comm.SetTimeoutRead(250);
  EXPECT_EQ(comm.TimeoutRead(), 250u);
  EXPECT_EQ(comm.TimeoutWrite(), 100u);
}

TEST(CommSettingsTest, ClosingAClosedPortStillReportsTxEmptyAndLogsNothing) {
  RecordingLog log;
  TvqComm comm;
  comm.SetLog(&log);
  comm.SetLogEnabled(true);
  std::vector<TTraceStates> traced;
  comm.SetOnTraceState([&](TvqCustomComm*, TTraceStates states) { traced.push_back(states); });
  comm.SetActive(false);
  comm.Close();
  EXPECT_EQ(traced, std::vector<TTraceStates>{TraceBit(tsTxEmpty)});
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(comm.WaitModemSignal(msCTS, 0));
  EXPECT_EQ(comm.ModemSignals(), 0);
}

TEST(CommSettingsTest, TraceStatesMapToEventsAndBack) {
  EXPECT_EQ(EventMaskOf(0), EV_RXCHAR);
  EXPECT_EQ(EventMaskOf(TraceBit(tsRxChar) | TraceBit(tsTxEmpty)), EV_RXCHAR | EV_TXEMPTY);
  EXPECT_EQ(EventMaskOf(TraceBit(tsRx80Full) | TraceBit(tsEvent2)), EV_RXCHAR | EV_RX80FULL | EV_EVENT2);
  EXPECT_EQ(TraceStatesOf(EV_RXCHAR | EV_TXEMPTY | EV_PERR), 0);
  EXPECT_EQ(TraceStatesOf(EV_CTS | EV_RING | EV_EVENT1),
            TraceBit(tsCTS) | TraceBit(tsRing) | TraceBit(tsEvent1));
}

TEST_F(CommTest, WaitingForInputKeepsTheBytesFromTheReceivePathAndRestoresTheTraceStates) {
  const TTraceStates traced = TraceBit(tsRxChar) | TraceBit(tsTxEmpty) | TraceBit(tsRing);
  comm.SetTraceStates(traced);
  EXPECT_FALSE(comm.WaitInputCount(1, 0));  // closed
  comm.SetActive(true);
  EXPECT_FALSE(comm.WaitInputCount(1, 50));
  EXPECT_EQ(comm.TraceStates(), traced);
  // The modem sends byte by byte. With tsRxChar traced the receive path would read each one away as it
  // comes, and the wait would never see four.
  std::thread sender([&] {
    // Only once the wait has taken tsRxChar away: a byte sent before would be read by the receive path.
    const uint32_t start = GetTickCount();
    while ((comm.TraceStates() & TraceBit(tsRxChar)) != 0 && GetTickCount() - start < 10000)
      Sleep(1);
    for (const char c : std::string("OK\r\n")) {
      EXPECT_TRUE(modem.Write(std::string(1, c)));
      Sleep(20);
    }
  });
  EXPECT_TRUE(comm.WaitInputCount(4, 10000));
  sender.join();
  EXPECT_EQ(comm.TraceStates(), traced);
}

// Holds the first write that a thread other than the test's starts on the port, until a purge waits for
// that write to return or the test lets it go: a purge then meets a write under way every time.
class HeldWrite {
 public:
  explicit HeldWrite(std::string path) : path_(std::move(path)) {
    SetWriteHook(path_, [state = state_,
                         test = std::this_thread::get_id()](const std::function<bool()>& purgeWaiting) {
      if (std::this_thread::get_id() == test) return;
      std::unique_lock lock(state->mutex);
      if (state->held) return;
      state->held = true;
      state->changed.notify_all();
      // Nothing wakes this wait when the purge starts waiting: it looks in short slices. Past the deadline
      // the write goes on, so a purge that waits for it fails the test instead of hanging it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!state->released && !purgeWaiting() && std::chrono::steady_clock::now() < deadline)
        state->changed.wait_for(lock, std::chrono::milliseconds(1));
    });
  }
  ~HeldWrite() {
    SetWriteHook(path_, nullptr);  // the open port keeps its copy, which shares the state below
    Release();
  }

  bool Held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  std::string path_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The port's event thread takes over a block that the driver cannot take at once. An abort that meets it
// writing leaves nothing counted and nothing of the block on the line after it.
TEST_F(CommTest, AbortWriteDropsWhatHasNotGoneOut) {
  comm.AbortWrite();  // closed: nothing
  HeldWrite held(modem.SlavePath());
  comm.SetActive(true);
  const std::string big(1 << 20, 'w');
  comm.SendData(big.data(), static_cast<uint32_t>(big.size()));
  // Whatever the sending thread wrote, the modem reads, so the event thread starts writing the rest.
  ASSERT_TRUE(ServiceUntil([&] {
    modem.ReadFor(1);
    return held.Held();
  }));
  EXPECT_GT(comm.OutputCount(), 0u);
  comm.AbortWrite();
  EXPECT_EQ(comm.OutputCount(), 0u);
  modem.ReadFor(0);  // what went out before the abort returned; the flush left nothing in between
  held.Release();
  comm.SendString("AT\r");
  EXPECT_EQ(modem.Read(3), "AT\r");
}

// A cancel of the thread's own writes does not wait for the event thread's write: the cancelled block stays
// queued until that write returns, and is not counted meanwhile.
TEST_F(CommTest, ABlockCancelledWhileItIsBeingWrittenIsNotCounted) {
  HeldWrite held(modem.SlavePath());
  comm.SetActive(true);
  const std::string big(1 << 20, 'c');
  comm.SendData(big.data(), static_cast<uint32_t>(big.size()));
  ASSERT_TRUE(ServiceUntil([&] {
    modem.ReadFor(1);
    return held.Held();
  }));
  ASSERT_TRUE(CancelPortIo(comm.Handle()));
  EXPECT_EQ(comm.OutputCount(), 0u);
  held.Release();
}

TEST(CommLines, DtrAndRtsReachTheLineAndReportTheirTraceStates) {
  test::FakeSerialDevice device(4);
  TvqComm comm;
  comm.SetComPortNo(4);
  comm.UseMainThread = false;
  std::vector<TTraceStates> traced;
  comm.SetOnTraceState([&](TvqCustomComm*, TTraceStates states) { traced.push_back(states); });
  comm.SetDTR(true);  // closed: nothing
  EXPECT_TRUE(traced.empty());

  comm.SetActive(true);
  traced.clear();
  comm.SetDTR(false);
  EXPECT_FALSE(device.Dtr());
  comm.SetRTS(false);
  EXPECT_FALSE(device.Rts());
  comm.SetDTR(true);
  EXPECT_TRUE(device.Dtr());
  comm.SetRTS(true);
  EXPECT_TRUE(device.Rts());
  EXPECT_EQ(traced,
            (std::vector<TTraceStates>{TraceBit(tsDSR), TraceBit(tsCTS), TraceBit(tsDSR), TraceBit(tsCTS)}));

  EXPECT_FALSE(comm.WaitModemSignal(msDSR, 0));
  device.SetDsr(true);
  EXPECT_TRUE(comm.WaitModemSignal(msDSR, 0));
  EXPECT_EQ(comm.ModemSignals(), SignalBit(msDSR));
  comm.SetActive(false);
}

}  // namespace
}  // namespace gsm
