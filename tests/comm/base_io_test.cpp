/*
 * Tests the shared base of the communication components through FakeIO, mostly as tables of cases
 * run in a loop under SCOPED_TRACE, so a failure names its row. The cases cover how a fatal error
 * chooses between throwing, showing and only logging. They cover how received blocks reach a
 * processor, a terminal edit and the after-receive event, and how the terminal hook sends keys and
 * shows blocks, also across threads. They also cover the sorted device list, device-change
 * messages, opening and closing, and how references to destroyed partners are dropped.
 */
#include "gsm/comm/base_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/data_processor.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/message_box.h"
#include "gsm/platform/waitable_event.h"
#include "tests/support/fake_edit.h"
#include "tests/support/fake_io.h"
#include "tests/support/recording_log.h"

namespace gsm {
namespace {

using test::FakeEdit;
using test::FakeIO;
using test::RecordingLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Catches what the non-blocking message hook would show.
class ShownMessages {
 public:
  // Installs a hook that records each text and keeps the hook it replaced, which the destructor
  // puts back, so each case sees only its own messages.
  ShownMessages() {
    previous_ =
        SetMessageBoxHook([this](std::string_view text, std::string_view) { shown_.emplace_back(text); });
  }
  ~ShownMessages() { SetMessageBoxHook(previous_); }
  const std::vector<std::string>& Shown() const { return shown_; }

 private:
  MessageBoxHook previous_;
  std::vector<std::string> shown_;
};

// A processor that records what reaches it and may take a block.
class RecordingProcessor : public TvqCustomDataProcessor {
 public:
  // When set, DataReceived marks each block as handled, which keeps it from the terminal; when
  // clear, Handled keeps whatever value the caller passed in.
  bool takeBlocks = false;
  std::vector<std::string> received;
  int idles = 0;
  bool takeIdle = false;

  void DataReceived(const char* Buf, uint32_t Len, bool& Handled) override {
    received.emplace_back(Buf, Len);
    if (takeBlocks) Handled = true;
  }
  void DoIdle(bool& Handled) override {
    ++idles;
    Handled = takeIdle;
  }
};

// Each row sets the handler's choice, the log, loading and showOnly, then states whether a line is
// written, an Exception is thrown and a message is shown. For example, "show only" shows "boom"
// instead of throwing, and "loading" neither throws nor shows but still writes the line.
TEST(BaseIOFatalErrorTest, Matrix) {
  struct Case {
    const char* name;
    bool handlerClears;
    bool logAttached;
    bool loading;
    bool showOnly;
    bool lineWritten;
    bool raised;
    bool shown;
  } cases[] = {
      {"plain", false, true, false, false, true, true, false},
      {"handler clears", true, true, false, false, true, false, false},
      {"no log", false, false, false, false, false, true, false},
      {"loading", false, true, true, false, true, false, false},
      {"loading, show only", false, true, true, true, true, false, false},
      {"show only", false, true, false, true, true, false, true},
      {"show only, handler clears", true, true, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownMessages messages;
    RecordingLog log;
    FakeIO io;
    int handlerCalls = 0;
    // Checks that the arguments arrive unchanged and that raise starts true; clearing it stops
    // both the throw and the message, as the two "handler clears" rows show.
    io.OnFatalError = [&](TObject* sender, uint32_t code, uint32_t detail, const std::string& msg,
                          bool& raise) {
      ++handlerCalls;
      EXPECT_EQ(sender, &io);
      EXPECT_EQ(code, 1u);
      EXPECT_EQ(detail, 7u);
      EXPECT_EQ(msg, "boom");
      EXPECT_TRUE(raise);
      if (c.handlerClears) raise = false;
    };
    if (c.logAttached) io.SetLog(&log);
    if (c.loading) io.BeginLoading();
    bool raised = false;
    try {
      io.FatalError(1, 7, "boom", c.showOnly);
    } catch (const Exception& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(messages.Shown(), c.shown ? std::vector<std::string>{"boom"} : std::vector<std::string>{});
    // Written although the log switch is off, and without the component's prefix.
    if (c.lineWritten) {
      EXPECT_THAT(log.Lines(), ElementsAre(RecordingLog::Line{dlSimple, "Fatal Error: 1, 7, boom"}));
    } else {
      EXPECT_THAT(log.Lines(), IsEmpty());
    }
  }
}

// A fresh IO logs nothing until SetLogEnabled(true); after that the prefix goes before each line,
// and LogMessageFmt fills %s and %d from the argument list.
TEST(BaseIOLogTest, SwitchPrefixAndEmptyMessage) {
  RecordingLog log;
  FakeIO io;
  io.SetLog(&log);
  io.SetLogPrefix("Comm: ");
  io.LogMessage(dlDetail, "off");
  io.LogMessageFmt(dlDetail, "%s", {"off"});
  EXPECT_THAT(log.Lines(), IsEmpty());

  io.SetLogEnabled(true);
  io.LogMessage(dlDetail, "one");
  io.LogMessageFmt(dlDebug, "two %d", {2});
  io.LogMessage(dlDetail, "");  // no line: the log's first-line hook instead
  EXPECT_THAT(log.Lines(), ElementsAre(RecordingLog::Line{dlDetail, "Comm: one"},
                                       RecordingLog::Line{dlDebug, "Comm: two 2"}));
  EXPECT_EQ(log.BeforeFirstLineCalls(), 1);
}

// A block reaches the processor whenever one is set, and the after-receive event whenever it is
// set, even when the processor took the block; the terminal gets it only when there is no
// processor or the processor leaves Handled false.
TEST(BaseIOReceiveTest, RoutingTable) {
  struct Case {
    const char* name;
    bool processor;
    bool processorTakes;
    bool terminal;
    bool afterReceive;
    bool terminalGets;
  } cases[] = {
      {"processor only", true, false, false, false, false},
      {"terminal without processor", false, false, true, true, true},
      {"processor leaves it to the terminal", true, false, true, true, true},
      {"processor takes it", true, true, true, true, false},
      {"nobody", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIO io;
    FakeEdit edit;
    RecordingProcessor processor;
    processor.takeBlocks = c.processorTakes;
    std::vector<std::string> after;
    if (c.processor) io.SetDataProcessor(&processor);
    if (c.terminal) {
      io.SetTerminal(&edit);
      io.SetTerminalUsage(tuReceive);
    }
    if (c.afterReceive)
      io.OnAfterReceive = [&](TvqBaseIO*, const char* buf, uint32_t len) { after.emplace_back(buf, len); };

    io.DoReceived("OK\r\n", 4);
    EXPECT_EQ(processor.received,
              c.processor ? std::vector<std::string>{"OK\r\n"} : std::vector<std::string>{});
    EXPECT_EQ(edit.Text(), c.terminalGets ? "OK\r\n" : "");
    EXPECT_EQ(after, c.afterReceive ? std::vector<std::string>{"OK\r\n"} : std::vector<std::string>{});
    // HasReceiver is true as soon as any one of the three destinations is set.
    EXPECT_EQ(io.HasReceiver(), c.processor || c.terminal || c.afterReceive);
  }
}

// With no processor DoTxEmpty answers false; with one it calls DoIdle once and returns the Handled
// that DoIdle set.
TEST(BaseIOReceiveTest, TxEmptyAsksTheProcessor) {
  FakeIO io;
  EXPECT_FALSE(io.DoTxEmpty());
  RecordingProcessor processor;
  io.SetDataProcessor(&processor);
  processor.takeIdle = true;
  EXPECT_TRUE(io.DoTxEmpty());
  EXPECT_EQ(processor.idles, 1);
}

// A NUL byte in a block is left out of the terminal: O, NUL, K shows as OK. The buffer is exactly
// as long as the block, and afterwards the caller's bytes are unchanged and the writing flag is
// down.
TEST(BaseIOTerminalTest, BlocksAreShownWithoutTouchingTheCallersBuffer) {
  struct Case {
    std::string block;
    std::string shown;
  } cases[] = {{"O", "O"}, {"OK", "OK"}, {std::string("O\0K", 3), "OK"}, {std::string("\0OK", 3), "OK"}};
  for (const Case& c : cases) {
    FakeIO io;
    FakeEdit edit;
    io.SetTerminal(&edit);
    io.SetTerminalUsage(tuBoth);
    // Exactly the block's bytes: a write behind them would be caught by the address sanitizer.
    auto buffer = std::make_unique<char[]>(c.block.size());
    std::copy(c.block.begin(), c.block.end(), buffer.get());
    io.TerminalWrite(buffer.get(), static_cast<uint32_t>(c.block.size()));
    EXPECT_EQ(edit.Text(), c.shown);
    EXPECT_EQ(std::string(buffer.get(), c.block.size()), c.block);
    EXPECT_FALSE(io.WritingToTerminal());
  }
}

// A typed key is sent only under tuSend or tuBoth, and then it shows in the edit only with
// TerminalEcho; under tuReceive and tuNone it is not sent and the edit shows it.
TEST(BaseIOTerminalTest, TypedKeysFollowUsageAndEcho) {
  struct Case {
    TTerminalUsage usage;
    bool echo;
    bool sent;
    bool shown;
  } cases[] = {{tuSend, false, true, false},
               {tuSend, true, true, true},
               {tuBoth, false, true, false},
               {tuReceive, false, false, true},
               {tuNone, true, false, true}};
  for (const Case& c : cases) {
    // Names the row by usage times ten plus the echo flag.
    SCOPED_TRACE(static_cast<int>(c.usage) * 10 + c.echo);
    FakeIO io;
    FakeEdit edit;
    io.SetTerminal(&edit);
    io.SetTerminalUsage(c.usage);
    io.TerminalEcho = c.echo;
    edit.Perform(WM_CHAR, 'A', 1);
    EXPECT_EQ(io.Sent(), c.sent ? std::vector<std::string>{"A"} : std::vector<std::string>{});
    EXPECT_EQ(edit.Text(), c.shown ? "A" : "");
  }
}

// Setting the same edit twice must leave one hook. TerminalHandle is 0 under tuSend and is the
// edit's handle under tuReceive.
TEST(BaseIOTerminalTest, HookIsSetOnceAndGivenBack) {
  FakeIO io;
  FakeEdit edit;
  io.SetTerminal(&edit);
  io.SetTerminal(&edit);
  io.SetTerminalUsage(tuSend);
  edit.Perform(WM_CHAR, 'x', 1);
  EXPECT_EQ(io.Sent(), std::vector<std::string>{"x"});  // a double hook would send it twice
  EXPECT_EQ(io.TerminalHandle(), 0u);
  io.SetTerminalUsage(tuReceive);
  EXPECT_EQ(io.TerminalHandle(), edit.Handle());

  // Clearing the terminal removes the hook: the key is no longer sent, the edit shows it itself
  // and the handle goes back to 0.
  io.SetTerminal(nullptr);
  edit.Perform(WM_CHAR, 'y', 1);
  EXPECT_EQ(io.Sent().size(), 1u);
  EXPECT_EQ(edit.Text(), "y");
  EXPECT_EQ(io.TerminalHandle(), 0u);
}

// The key is typed on the test thread while the writer thread is held inside EM_REPLACESEL with
// WritingToTerminal true; it must still be sent, and the shown text stays "OK".
TEST(BaseIOTerminalTest, AKeyTypedWhileABlockIsWrittenIsStillSent) {
  // An edit that holds the writing thread inside the insertion until the test lets it go.
  class SlowEdit : public FakeEdit {
   public:
    WaitableEvent inside{EventReset::Manual};
    WaitableEvent release{EventReset::Manual};

   protected:
    void WndProc(TMessage& Msg) override {
      if (Msg.Msg == EM_REPLACESEL) {
        inside.Set();
        release.Wait(kInfinite);
      }
      FakeEdit::WndProc(Msg);
    }
  };
  FakeIO io;
  SlowEdit edit;
  io.SetTerminal(&edit);
  io.SetTerminalUsage(tuBoth);
  std::thread writer([&] { io.TerminalWrite("OK", 2); });
  ASSERT_TRUE(edit.inside.Wait(10000));
  EXPECT_TRUE(io.WritingToTerminal());
  edit.Perform(WM_CHAR, 'A', 1);  // typed on this thread meanwhile
  edit.release.Set();
  writer.join();
  EXPECT_EQ(io.Sent(), std::vector<std::string>{"A"});
  EXPECT_EQ(edit.Text(), "OK");
  EXPECT_FALSE(io.WritingToTerminal());
}

// InsertDeviceSorted returns the index where the device went and takes it out of the unique_ptr,
// or returns -1 for a port already listed and leaves the device there. Ports 5, 2, 9 and 2 give 0
// in the empty list, 0 before 5, 2 after 2 and 5, and -1 for the second 2.
TEST(BaseIODeviceTest, InsertDeviceSortedKeepsPortOrder) {
  FakeIO io;
  std::vector<int> results;
  std::unique_ptr<TvqDevice> refused;
  for (int port : {5, 2, 9, 2}) {
    auto device = std::make_unique<TvqDevice>();
    device->PortNumber = port;
    device->Name = "COM" + std::to_string(port);
    results.push_back(io.InsertDeviceSorted(device));
    if (device) refused = std::move(device);  // not taken: still ours
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, 2, -1}));
  ASSERT_EQ(io.DeviceCount(), 3);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->PortNumber, 2);
  // Every stored device's Index matches its position, and its Owner is the IO.
  for (int i = 0; i < io.DeviceCount(); ++i) {
    EXPECT_EQ(io.GetDevice(i)->Index, i);
    EXPECT_EQ(io.GetDevice(i)->Owner, &io);
  }
  EXPECT_EQ(io.GetDevice(0)->PortNumber, 2);
  EXPECT_EQ(io.GetDevice(1)->PortNumber, 5);
  EXPECT_EQ(io.GetDevice(2)->PortNumber, 9);
  // An index past the end gives nullptr, and IndexOfPort gives -1 for a port that is not listed.
  EXPECT_EQ(io.GetDevice(3), nullptr);
  EXPECT_EQ(io.IndexOfPort(9), 2);
  EXPECT_EQ(io.IndexOfPort(4), -1);

  // FillDeviceList replaces the stale entry with one line per device, each pairing the device's
  // name with the device.
  TStrings strings{{"stale", nullptr}};
  io.FillDeviceList(&strings);
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings[1].Text, "COM5");
  EXPECT_EQ(strings[1].Object, io.GetDevice(1));
  EXPECT_EQ(io.enumerations, 0);  // the list was not empty
}

// Only WM_DEVICECHANGE counts. A device-nodes change needs no header, while arrival and removal
// count only when the header names a port; another device type or another event is ignored. A
// handled message notifies the listener once with kind 3.
TEST(BaseIODeviceTest, DeviceChangeMessages) {
  struct Case {
    uint32_t msg;
    uintptr_t event;
    std::optional<uint32_t> deviceType;
    bool handled;
  } cases[] = {
      {WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, std::nullopt, true},
      {WM_DEVICECHANGE, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, true},
      {WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, true},
      {WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 5u, false},
      {WM_DEVICECHANGE, 0x8001, DBT_DEVTYP_PORT, false},
      {WM_CHAR, DBT_DEVNODES_CHANGED, std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeIO io;
    std::vector<int> kinds;
    struct Listener {
      std::vector<int>* kinds;
      void OnNotify(TObject*, int kind) { kinds->push_back(kind); }
    } listener{&kinds};
    io.AddNotify(TIONotifyEvent::Bind<&Listener::OnNotify>(&listener));
    DEV_BROADCAST_HDR header{sizeof(DEV_BROADCAST_HDR), c.deviceType.value_or(0), 0};
    TMessage msg{
        .Msg = c.msg, .WParam = c.event, .LParam = c.deviceType ? reinterpret_cast<intptr_t>(&header) : 0};
    EXPECT_EQ(io.HandleDeviceChange(msg), c.handled);
    EXPECT_EQ(kinds, c.handled ? std::vector<int>{3} : std::vector<int>{});
  }
}

// Close on an IO that never opened does not fire OnClose. Closing an open one fires it once, keeps
// its exception from the caller and leaves the handle INVALID_HANDLE_VALUE.
TEST(BaseIOLifecycleTest, CloseCallsOnCloseOnceAndSwallowsItsException) {
  FakeIO io;
  int closes = 0;
  io.OnClose = [&](TObject*) {
    ++closes;
    throw std::runtime_error("handler failed");
  };
  io.Close();
  EXPECT_EQ(closes, 0);  // closed already: no event

  io.SetActive(true);
  EXPECT_TRUE(io.Active());
  EXPECT_NO_THROW(io.SetActive(false));
  EXPECT_FALSE(io.Active());
  EXPECT_EQ(io.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(closes, 1);
}

// While loading, SetActive only stores the value, and Loaded does the open. If that open fails,
// Loaded does not throw and Active reads false again.
TEST(BaseIOLifecycleTest, ActiveWhileLoadingIsRecordedAndAppliedByLoaded) {
  FakeIO io;
  io.BeginLoading();
  io.SetActive(true);
  EXPECT_TRUE(io.Active());  // the stored value
  EXPECT_FALSE(io.IsOpen());
  io.Loaded();
  EXPECT_TRUE(io.IsOpen());

  FakeIO failing;
  failing.FailOpen = true;
  failing.BeginLoading();
  failing.SetActive(true);
  EXPECT_NO_THROW(failing.Loaded());
  EXPECT_FALSE(failing.Active());
}

// SetActive(true) starts a worker thread only with UseWorkerThread set; SetActive(false) joins it,
// after ThreadExecute has run once.
TEST(BaseIOLifecycleTest, WorkerThreadRunsOnlyWhenAsked) {
  FakeIO io;
  io.SetActive(true);
  EXPECT_EQ(io.WorkerThread(), nullptr);
  io.SetActive(false);

  io.UseWorkerThread = true;
  io.SetActive(true);
  ASSERT_NE(io.WorkerThread(), nullptr);
  io.SetActive(false);  // joins the thread
  EXPECT_EQ(io.WorkerThread(), nullptr);
  EXPECT_TRUE(io.WorkerStopped());
  EXPECT_EQ(io.ThreadExecuteCalls(), 1);
}

// Only the processor joins the notify list. Destroying each partner clears the IO's pointer to it
// and its notify entry, so the later DoReceived has nothing left to call.
TEST(BaseIORemovalTest, DestroyedPartnersLeaveNoReference) {
  FakeIO io;
  auto processor = std::make_unique<RecordingProcessor>();
  auto edit = std::make_unique<FakeEdit>();
  auto log = std::make_unique<RecordingLog>();
  io.SetDataProcessor(processor.get());
  io.SetTerminal(edit.get());
  io.SetLog(log.get());
  EXPECT_EQ(io.NotifyList().Count(), 1);

  processor.reset();
  edit.reset();
  log.reset();
  EXPECT_EQ(io.DataProcessor(), nullptr);
  EXPECT_EQ(io.Terminal(), nullptr);
  EXPECT_EQ(io.Log(), nullptr);
  EXPECT_EQ(io.NotifyList().Count(), 0);
  io.DoReceived("x", 1);  // nothing left to reach
}

// Setting the same processor twice registers its handler once, and removing a handler that was
// never added changes nothing. Clearing the processor drops its entry and its link back to the IO.
TEST(BaseIORemovalTest, NotifyRegistersAHandlerOnce) {
  FakeIO io;
  RecordingProcessor processor;
  io.SetDataProcessor(&processor);
  io.SetDataProcessor(&processor);
  EXPECT_EQ(io.NotifyList().Count(), 1);
  struct Stranger {
    void OnNotify(TObject*, int) {}
  } stranger;
  io.RemoveNotify(TIONotifyEvent::Bind<&Stranger::OnNotify>(&stranger));
  EXPECT_EQ(io.NotifyList().Count(), 1);
  io.SetDataProcessor(nullptr);
  EXPECT_EQ(io.NotifyList().Count(), 0);
  EXPECT_EQ(processor.IO(), nullptr);
}

}  // namespace
}  // namespace gsm
