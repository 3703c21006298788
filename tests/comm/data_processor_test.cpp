/*
 * Checks TvqCustomDataProcessor through a subclass that records each received chunk: fatal-error
 * raising and logging, prefixed logging, SendBuffer and SendText with an IO and an OnDataSend
 * handler, and attaching to and detaching from an IO. Each send goes to the OnDataSend handler
 * first, when one is set, and then to the attached IO. The processor and the IO each hold a link
 * to the other. Destroying either side must clear that link. A processor chained behind another
 * shares its IO and gets the same received data.
 */
#include "gsm/comm/data_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/comm/base_io.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/exception.h"
#include "tests/support/fake_io.h"
#include "tests/support/recording_log.h"

namespace gsm {
namespace {

using test::FakeIO;
using test::RecordingLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records each chunk before the base call, so a test can see what reached this processor even when
// the base passes it on to a chained processor.
class Processor : public TvqCustomDataProcessor {
 public:
  std::vector<std::string> received;
  void DataReceived(const char* Buf, uint32_t Len, bool& Handled) override {
    received.emplace_back(Buf, Len);
    TvqCustomDataProcessor::DataReceived(Buf, Len, Handled);
  }
};

// The "Fatal Error" line is written at dlSimple whether or not the handler clears raise. It
// carries no "GSM: " prefix and is written without SetLogEnabled. The code 4294967295u checks that
// the code prints as unsigned.
TEST(DataProcessorFatalErrorTest, Matrix) {
  struct Case {
    bool handlerClears;
    bool logAttached;
    bool raised;
  } cases[] = {{false, true, true}, {true, true, false}, {false, false, true}, {true, false, false}};
  for (const Case& c : cases) {
    RecordingLog log;
    Processor processor;
    processor.SetLogPrefix("GSM: ");
    processor.OnFatalError = [&](TObject*, uint32_t, uint32_t, const std::string&, bool& raise) {
      if (c.handlerClears) raise = false;
    };
    if (c.logAttached) processor.SetLog(&log);
    bool raised = false;
    try {
      processor.FatalError(4294967295u, 2, "lost");
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raised);
    if (c.logAttached) {
      EXPECT_THAT(log.Lines(), ElementsAre(RecordingLog::Line{dlSimple, "Fatal Error: 4294967295, 2, lost"}));
    }
  }
}

TEST(DataProcessorLogTest, EmptyMessageGivesAPrefixOnlyLine) {
  RecordingLog log;
  Processor processor;
  processor.SetLog(&log);
  processor.SetLogPrefix("GSM: ");
  // Logging is not yet enabled, so "off" must leave no line.
  processor.LogMessage(dlDetail, "off");
  processor.SetLogEnabled(true);
  // An empty message still yields a line made of the prefix alone.
  processor.LogMessage(dlDetail, "");
  processor.LogMessageFmt(dlDebug, "DoDataSend: %u bytes", {3u});
  EXPECT_THAT(log.Lines(), ElementsAre(RecordingLog::Line{dlDetail, "GSM: "},
                                       RecordingLog::Line{dlDebug, "GSM: DoDataSend: 3 bytes"}));
}

// The "DoDataSend" line appears when the IO write succeeds or when the handler takes the send. It
// does not appear for a zero length, a null buffer, a missing IO or a throwing IO. None of these
// cases lets an exception out of SendBuffer.
TEST(DataProcessorSendTest, SendBufferTable) {
  struct Case {
    const char* name;
    const char* buffer;
    uint32_t length;
    bool attachIO;
    bool handlerTakes;
    bool ioThrows;
    std::vector<std::string> sent;
    bool lineWritten;
    bool timerRunning;
  } cases[] = {
      {"sent", "AT\r", 3, true, false, false, {"AT\r"}, true, false},
      {"length 0", "AT\r", 0, true, false, false, {}, false, false},
      {"nil buffer", nullptr, 3, true, false, false, {}, false, false},
      {"taken by OnDataSend", "AT\r", 3, true, true, false, {}, true, true},
      {"no IO", "AT\r", 3, false, false, false, {}, false, false},
      {"IO throws", "AT\r", 3, true, false, true, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog log;
    FakeIO io;
    io.ThrowOnSend = c.ioThrows;
    Processor processor;
    processor.SetLog(&log);
    processor.SetLogEnabled(true);
    if (c.attachIO) io.SetDataProcessor(&processor);
    // StartTimer(0) stops the timer but keeps the 700 interval, so every case starts stopped, and
    // the taken case shows the restart with 700.
    processor.StartTimer(700);
    processor.StartTimer(0);
    // Starts true, so the check below proves the handler was told false for a SendBuffer send.
    bool flSynchro = true;
    if (c.handlerTakes) {
      processor.OnDataSend = [&](TvqCustomDataProcessor*, const void*, uint32_t, bool synchro,
                                 bool& handled) {
        flSynchro = synchro;
        handled = true;
      };
    }
    EXPECT_NO_THROW(processor.SendBuffer(c.buffer, c.length));
    EXPECT_EQ(io.Sent(), c.sent);
    if (c.lineWritten) {
      EXPECT_THAT(log.Texts(), ElementsAre("DoDataSend: 3 bytes"));
    } else {
      EXPECT_THAT(log.Lines(), IsEmpty());
    }
    // A taken send restarts the reply timer with its last interval.
    EXPECT_EQ(processor.ReplyTimer().Enabled(), c.timerRunning);
    EXPECT_EQ(processor.ReplyTimer().Interval(), 700u);
    if (c.handlerTakes) {
      EXPECT_FALSE(flSynchro);
    }
  }
}

// A failed send is only learned of by the missing reply, but it leaves a line in the debug output.
TEST(DataProcessorSendTest, SwallowedSendFailuresLeaveATrace) {
  std::vector<std::string> debug;
  // The previous sink is put back afterwards so other tests keep their debug output. Each
  // swallowed failure leaves one line naming the method and the IO's error text.
  const DebugOutputSink previous =
      SetDebugOutputSink([&](std::string_view text) { debug.emplace_back(text); });
  FakeIO io;
  io.ThrowOnSend = true;
  Processor processor;
  io.SetDataProcessor(&processor);
  EXPECT_NO_THROW(processor.SendBuffer("AT\r", 3));
  EXPECT_NO_THROW(processor.SendText("AT\r"));
  SetDebugOutputSink(previous);
  EXPECT_THAT(debug, ElementsAre("SendBuffer: exception ignored: write failed",
                                 "SendText: exception ignored: write failed"));
}

// The empty text sends nothing. The handler edits the buffer without setting handled, so the IO
// sends the edited bytes while the caller's string stays unchanged. That shows SendText hands the
// handler its own copy, marked synchro.
TEST(DataProcessorSendTest, SendTextPassesTheHandlersCopy) {
  FakeIO io;
  Processor processor;
  io.SetDataProcessor(&processor);
  processor.SendText("");
  processor.SendText("ATH0\r\n");
  processor.OnDataSend = [](TvqCustomDataProcessor*, const void* buffer, uint32_t, bool synchro, bool&) {
    EXPECT_TRUE(synchro);
    static_cast<char*>(const_cast<void*>(buffer))[2] = 'Z';
  };
  const std::string text = "ATH0\r\n";
  processor.SendText(text);
  EXPECT_EQ(text, "ATH0\r\n");
  EXPECT_EQ(io.Sent(), (std::vector<std::string>{"ATH0\r\n", "ATZ0\r\n"}));
}

// Setting the same IO twice registers the processor only once. Of the four notifications, only two
// produce a log line.
TEST(DataProcessorAttachTest, MediumNotificationsAndIsOpen) {
  RecordingLog log;
  FakeIO io;
  Processor processor;
  processor.SetLog(&log);
  processor.SetLogEnabled(true);
  processor.SetIO(&io);
  processor.SetIO(&io);
  EXPECT_EQ(io.NotifyList().Count(), 1);
  EXPECT_FALSE(processor.IsOpen());
  io.SetActive(true);
  EXPECT_TRUE(processor.IsOpen());
  for (int kind : {2, 3, 1, 7})
    io.Notify(kind);
  EXPECT_THAT(log.Texts(), ElementsAre("Medium Opened", "Medium Closed"));
}

// The processor leaves the IO's notify list when destroyed, so the later Notify calls nobody.
// Destroying the IO clears the processor's IO, and IsOpen then reports false.
TEST(DataProcessorAttachTest, DestroyingEitherSideDetaches) {
  auto io = std::make_unique<FakeIO>();
  auto processor = std::make_unique<Processor>();
  processor->SetIO(io.get());
  processor.reset();
  EXPECT_EQ(io->NotifyList().Count(), 0);
  io->Notify(2);  // nobody left to call

  processor = std::make_unique<Processor>();
  processor->SetIO(io.get());
  io.reset();
  EXPECT_EQ(processor->IO(), nullptr);
  EXPECT_FALSE(processor->IsOpen());
}

// Chaining a processor to itself is ignored. A processor chained behind an attached one takes over
// its IO, and data received by the IO reaches both.
TEST(DataProcessorAttachTest, ChainedProcessorHearsTheSameMediumAndData) {
  FakeIO io;
  Processor first;
  Processor second;
  first.SetDataProcessor(&first);
  EXPECT_EQ(first.DataProcessor(), nullptr);
  io.SetDataProcessor(&first);
  first.SetDataProcessor(&second);
  EXPECT_EQ(second.IO(), &io);
  io.DoReceived("+CMTI", 5);
  EXPECT_EQ(first.received, std::vector<std::string>{"+CMTI"});
  EXPECT_EQ(second.received, std::vector<std::string>{"+CMTI"});
}

}  // namespace
}  // namespace gsm
