#include "gsm/modem/at_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gsm/comm/win32_utils.h"
#include "gsm/platform/owner_context.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"
#include "tests/support/fake_io.h"
#include "tests/support/manual_ticks.h"
#include "tests/support/recording_log.h"
#include "tests/support/service_until.h"

namespace gsm {
namespace {

using test::FakeIO;
using test::ManualTicks;
using test::RecordingLog;
using test::ServiceUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An engine whose group "gN" has the id N, with hooks a test may set before any line goes out.
class Engine : public TvqCustomATProcessor {
 public:
  std::function<std::optional<bool>()> BeforeReplyOk;  // a value replaces the engine's DoReplyOk
  bool ContinueOnError = false;                        // an error reply goes on with the queue
  std::string ForeignBody;                             // a reply with this body answers another line
  std::function<void()> BeforeForeignCheck;            // runs once, as the next reply is checked

  using TvqCustomATProcessor::ExpireLine;
  using TvqCustomATProcessor::Resynchronise;
  std::atomic<int> synchronised{0};  // DoSynchronised calls

  int CommandIdByName(const TATCommand& Entry) override {
    return Entry.Name.size() > 1 && Entry.Name[0] == 'g' ? StrToIntDef(Entry.Name.substr(1), 0) : 0;
  }
  bool DoReplyOk() override {
    {
      std::lock_guard lock(bodiesMutex_);
      bodies_.push_back(CurrentReply().Body);
    }
    if (BeforeReplyOk) {
      if (std::optional<bool> result = BeforeReplyOk()) return *result;
    }
    return TvqCustomATProcessor::DoReplyOk();
  }
  void DoSynchronised() override { ++synchronised; }
  bool IsForeignReply(const TATReply& Reply, const std::string&) override {
    if (BeforeForeignCheck) std::exchange(BeforeForeignCheck, nullptr)();
    return !ForeignBody.empty() && Reply.Body == ForeignBody;
  }
  void DoReplyError() override {
    if (ContinueOnError && ATState() == atQueue) {
      QueueNext();
    } else {
      TvqCustomATProcessor::DoReplyError();
    }
  }
  std::vector<std::string> Bodies() const {
    std::lock_guard lock(bodiesMutex_);
    return bodies_;
  }

 private:
  mutable std::mutex bodiesMutex_;
  std::vector<std::string> bodies_;
};

// A modem behind the fake IO (no port, no pseudo-terminal): answers each line the engine sends from a script,
// on a thread of its own, feeding the engine in chunks of a given size.
class FakeIoModem {
 public:
  FakeIoModem(TvqCustomATProcessor& engine, FakeIO& io, size_t chunk)
      : engine_(engine), io_(io), chunk_(chunk) {}
  ~FakeIoModem() { Stop(); }

  void On(const std::string& line, const std::string& reply) { script_[line] = reply; }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int Feeds() const { return feeds_.load(); }

  void Feed(const std::string& text) {
    for (size_t at = 0; at < text.size(); at += chunk_) {
      const std::string part = text.substr(at, chunk_);
      engine_.DataReceivedNoFlag(part.data(), static_cast<uint32_t>(part.size()));
    }
  }

 private:
  void Run() {
    size_t seen = 0;
    while (!stop_.load()) {
      const std::vector<std::string> sent = io_.Sent();
      for (; seen < sent.size(); ++seen) {
        auto reply = script_.find(sent[seen]);
        if (reply == script_.end()) continue;
        Feed(reply->second);
        ++feeds_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  TvqCustomATProcessor& engine_;
  FakeIO& io_;
  const size_t chunk_;
  std::map<std::string, std::string> script_;  // written before Start only
  std::atomic<bool> stop_{false};
  std::atomic<int> feeds_{0};
  std::thread thread_;
};

constexpr const char* kFinals =
    "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 0\n"
    "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 3\n"
    "HKR, Responses, \"+CMS ERROR:\", 1, 3\n"
    "HKR, Responses, \"<cr><lf>RING<cr><lf>\", 1, 9\n"
    "HKR, Responses, \"+CMTI:\", 1, 104\n";

// Logs the engine's lines and feeds it what the fake port receives, both made active.
void Connect(TvqCustomATProcessor& engine, FakeIO& io, RecordingLog& log) {
  engine.SetLog(&log);
  engine.SetLogEnabled(true);
  io.SetDataProcessor(&engine);
  io.SetActive(true);
  engine.SetActive(true);
}

class EngineTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { Connect(engine, io, log); }
  // The modem's thread runs the engine's hooks, which use the fixture's members below: it ends, and the
  // hook goes, before they do.
  void TearDown() override {
    release.Set();
    modem.Stop();
    engine.BeforeReplyOk = nullptr;
  }

  void UseProfile(const std::string& commands) {
    engine.AddDriver("test", std::string(kFinals) + commands);
    engine.SelectDriver(0);
  }

  // The engine's own lines, without the processor base's traffic notes.
  std::vector<std::string> EngineLines() const {
    std::vector<std::string> lines;
    for (const std::string& text : log.Texts()) {
      if (text.find("DoDataSend") == std::string::npos && text.find("Medium") == std::string::npos)
        lines.push_back(text);
    }
    return lines;
  }
  int CountLines(const std::string& prefix) const {
    int count = 0;
    for (const std::string& text : log.Texts())
      count += text.starts_with(prefix) ? 1 : 0;
    return count;
  }

  std::optional<ManualTicks> ticks;  // made by a test that drives them; it goes after the modem's thread
  RecordingLog log;
  FakeIO io;
  Engine engine;
  FakeIoModem modem{engine, io, GetParam()};
  // What the hooks of a test count and wait for.
  std::atomic<int> calls{0};
  WaitableEvent entered;
  WaitableEvent release;
};

TEST_P(EngineTest, EchoAndOkGiveTheEchoAsBody) {
  modem.On("AT\r", "AT\r\r\nOK\r\n");
  modem.Start();
  ASSERT_TRUE(engine.SendCommandWait("AT\r"));
  const TATReply last = engine.LastReply();
  EXPECT_TRUE(last.Complete);
  EXPECT_EQ(last.Body, "AT");
  EXPECT_EQ(last.Raw, "AT\r\r\nOK\r\n");
  EXPECT_EQ(engine.BuiltInDriver()->Response(last.ResponseIndex).Pattern, "\r\nOK\r\n");
  EXPECT_EQ(engine.ATState(), atIdle);

  // An empty line sends nothing, so the event the line before left set answers nothing for it.
  EXPECT_FALSE(engine.SendCommandWait(""));
  EXPECT_FALSE(engine.LastReply().Complete);
  EXPECT_EQ(io.Sent().size(), 1u);
}

TEST_P(EngineTest, ErrorOnLineOneStopsTheGroup) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, L2<cr>, 2, 0\n");
  modem.On("L1\r", "\r\nERROR\r\n");
  modem.Start();
  EXPECT_FALSE(engine.ExecuteCommand(1));
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r"));
  EXPECT_TRUE(engine.LastReply().IsError());
  const std::vector<std::string> lines = EngineLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "GSM: cmd: L1<cr>");
  // The reply is handled on the modem's thread, so it may be logged before the send note.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
              ::testing::UnorderedElementsAre("GSM: send:L1\r", "GSM: ERROR Returned !!! \r\nERROR\r\n"));
  EXPECT_EQ(lines.back(), "GSM: Check reply: \r\nERROR\r\n for cmd:L1<cr> ...");
}

// The time-out counts in ticks, which the test moves itself once the line is out: the line still runs
// 199 ticks later and ends at 200.
TEST_P(EngineTest, LineWithoutReplyTimesOut) {
  ticks.emplace();
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g2, L2<cr>, 1, 0\n");
  modem.On("L1\r", "\r\nA\r\n\r\nOK\r\n");
  modem.On("L2\r", "par");
  // The rest of L2's answer comes late, before the synchronisation line's own.
  modem.On("AT\r", "\r\nOK\r\n\r\nOK\r\n");
  modem.Start();
  engine.SetTimeOut(200);
  ASSERT_TRUE(engine.ExecuteCommand(1));
  ASSERT_TRUE(engine.LastReply().Complete);

  const uint32_t start = GetTickCount();
  std::thread clock([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (modem.Feeds() < 2 && std::chrono::steady_clock::now() < deadline)  // the partial reply is in
      std::this_thread::yield();
    ticks->Advance(199);
    EXPECT_EQ(engine.ExpireLine(), atIdle);  // not due yet
    EXPECT_EQ(engine.ATState(), atCommand);
    ticks->Advance(1);
  });
  EXPECT_FALSE(engine.ExecuteCommand(2));
  clock.join();
  EXPECT_EQ(TicksSince(start, GetTickCount()), 200u);
  OwnerContext::ForCurrentThread().ProcessMessages();  // the due reply timer, if the wait did not run it
  EXPECT_EQ(CountLines("GSM: Timeout!!! 200 ms \"par\""), 1);
  EXPECT_EQ(CountLines("GSM: Check reply: "), 1);  // only line 1's
  const TATReply last = engine.LastReply();
  EXPECT_FALSE(last.Complete);
  EXPECT_FALSE(last.IsError());
  EXPECT_EQ(last.Raw, "");
  // Its answer may still come: the synchronisation line goes out, and the modem is in step once that line's
  // answer has come after L2's and the port has stayed quiet.
  EXPECT_EQ(engine.ATState(), atSync);
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L2\r", "AT\r"));
  ASSERT_TRUE(ServiceUntil([&] { return modem.Feeds() == 3; }));
  ticks->Advance(TvqCustomATProcessor::kSyncQuietMs);
  OwnerContext::ForCurrentThread().ProcessMessages();
  EXPECT_TRUE(engine.InStep());
  EXPECT_EQ(engine.ATState(), atIdle);

  // Without a time-out nothing waits: no tick passes, and a wait that needed one would only end through the
  // watchdog's jump.
  engine.SetTimeOut(0);
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (!returned.load()) ticks->Advance(3600 * 1000);
  });
  const uint32_t again = GetTickCount();
  EXPECT_FALSE(engine.ExecuteCommand(2));
  returned.store(true);
  watchdog.join();
  EXPECT_EQ(TicksSince(again, GetTickCount()), 0u);
  EXPECT_EQ(io.Sent().size(), 4u);  // sent, but nothing waits for it
  EXPECT_FALSE(engine.ReplyTimer().Enabled());
  modem.Stop();  // before the ticks go
}

TEST_P(EngineTest, ReplyWithNothingOutstandingSetsNothing) {
  modem.Feed("\r\nOK\r\n");
  EXPECT_FALSE(engine.ReplyEvent().IsSet());
  EXPECT_EQ(engine.ATState(), atIdle);
  EXPECT_FALSE(engine.LastReply().Complete);
  EXPECT_EQ(engine.CurrentReply().Raw, "");
}

TEST_P(EngineTest, ReplyWithAnotherCodeIsDropped) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\n");
  modem.On("L1\r", "\r\nRING\r\n\r\nX\r\n\r\nOK\r\n");
  modem.Start();
  ASSERT_TRUE(engine.ExecuteCommand(1));
  EXPECT_EQ(engine.LastReply().Body, "X");
  EXPECT_EQ(engine.Bodies(), std::vector<std::string>{"X"});
}

TEST_P(EngineTest, QueueSendsEachLineAfterTheReplyBefore) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, L2<cr>, 2, 0\nHKR, g1, L3<cr>, 3, 0\n");
  for (const char* line : {"L1\r", "L2\r", "L3\r"})
    modem.On(line, "\r\nOK\r\n");
  engine.ClearQueue();
  engine.QueueGroup(1);
  ASSERT_EQ(engine.QueueCount(), 3);
  EXPECT_EQ(engine.QueueEntry(1).Text, "L2\r");
  EXPECT_EQ(engine.QueueEntry(1).Object, 1);
  engine.StartQueue();
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r"));  // before StartQueue returns
  EXPECT_EQ(engine.ATState(), atQueue);
  modem.Start();
  ASSERT_TRUE(ServiceUntil([&] { return CountLines("GSM: Queue finished") > 0; }));
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L2\r", "L3\r"));
  EXPECT_EQ(engine.ATState(), atIdle);
  EXPECT_EQ(engine.QueuePos(), 3);
  EXPECT_EQ(CountLines("GSM: Queue finished"), 1);
  EXPECT_EQ(CountLines("GSM: OK Returned !!! "), 3);
}

TEST_P(EngineTest, EmptyQueueOrClosedPortFinishesAtOnce) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\n");
  engine.ClearQueue();
  engine.StartQueue();
  EXPECT_EQ(CountLines("GSM: Queue finished"), 1);

  engine.ClearQueue();
  engine.QueueGroup(1);
  io.SetActive(false);
  engine.StartQueue();
  EXPECT_EQ(CountLines("GSM: Queue finished"), 2);
  EXPECT_THAT(io.Sent(), IsEmpty());
  EXPECT_FALSE(engine.ExecuteCommand(1));
  EXPECT_FALSE(engine.SendGroupNoWait(1));
  EXPECT_FALSE(engine.WaitReply(nullptr, 1000));
  EXPECT_THAT(io.Sent(), IsEmpty());
}

TEST_P(EngineTest, EntryIsSentAgainWhenDoReplyOkSaysSo) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, L2<cr>, 2, 0\n");
  for (const char* line : {"L1\r", "L1b\r", "L2\r"})
    modem.On(line, "\r\nOK\r\n");
  engine.BeforeReplyOk = [this]() -> std::optional<bool> {
    if (calls++ != 0) return std::nullopt;
    engine.SetQueueText(engine.QueuePos() - 1, "L1b\r");
    return false;
  };
  engine.ClearQueue();
  engine.QueueGroup(1);
  modem.Start();
  engine.StartQueue();
  ASSERT_TRUE(ServiceUntil([&] { return CountLines("GSM: Queue finished") > 0; }));
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L1b\r", "L2\r"));
}

TEST_P(EngineTest, ReplyCacheAnswersRepeatedLines) {
  ticks.emplace();  // a time-out and the quiet after the synchronisation pass when the test says
  UseProfile(
      "HKR, g1, AT+X<cr>, 1, 0\nHKR, g2, at+x<cr>, 1, 0\n"
      "HKR, g3, AT+Y<cr>, 1, 0\nHKR, g4, at+y<cr>, 1, 0\n"
      "HKR, g5, AT+Z<cr>, 1, 0\nHKR, g6, AT+z<cr>, 1, 0\n");
  modem.On("AT+X\r", "\r\nV\r\n\r\nOK\r\n");
  modem.On("AT+Z\r", "\r\nERROR\r\n");
  modem.On("AT\r", "\r\nOK\r\n");
  modem.Start();
  engine.SetTimeOut(1000);
  engine.SetReplyCache(true);
  ASSERT_TRUE(engine.ExecuteCommand(1));
  ASSERT_TRUE(engine.ExecuteCommand(2));
  EXPECT_EQ(engine.LastReply().Body, "V");
  EXPECT_THAT(io.Sent(), ElementsAre("AT+X\r"));
  EXPECT_THAT(engine.CacheKeys(), ElementsAre("AT+X<cr>"));
  EXPECT_THAT(engine.CacheValues(), ElementsAre("<cr><lf>V<cr><lf><cr><lf>OK<cr><lf>"));

  // AT+Y gets no answer: its time-out passes once it is out.
  std::thread clock([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (io.Sent().size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ticks->Advance(1000);
  });
  EXPECT_FALSE(engine.ExecuteCommand(3));  // no reply: stored empty
  clock.join();
  EXPECT_FALSE(engine.ExecuteCommand(4));  // and fails again from the cache
  // In step again once the synchronisation line's answer and AT+Y's late one are in (two bare answers, so
  // their order does not matter) and the port has stayed quiet.
  ASSERT_TRUE(ServiceUntil([&] { return modem.Feeds() == 2; }));
  modem.Feed("\r\nOK\r\n");
  ticks->Advance(TvqCustomATProcessor::kSyncQuietMs);
  ASSERT_TRUE(ServiceUntil([&] { return engine.InStep(); }));
  EXPECT_FALSE(engine.ExecuteCommand(5));
  EXPECT_FALSE(engine.ExecuteCommand(6));
  EXPECT_TRUE(engine.LastReply().IsError());
  EXPECT_THAT(io.Sent(), ElementsAre("AT+X\r", "AT+Y\r", "AT\r", "AT+Z\r"));

  engine.SetReplyCache(false);
  EXPECT_THAT(engine.CacheKeys(), IsEmpty());
}

// Out of step a stored answer is not played: it would pass for a success while the modem is busy, and its
// replay would cut short the sync line's answer arriving at the same time.
TEST_P(EngineTest, ReplyCacheIsNotPlayedOutOfStep) {
  ticks.emplace();
  UseProfile("HKR, g1, AT+X<cr>, 1, 0\nHKR, g2, at+x<cr>, 1, 0\n");
  modem.On("AT+X\r", "\r\nOK\r\n");
  modem.Start();
  engine.SetTimeOut(300);
  engine.SetReplyCache(true);
  ASSERT_TRUE(engine.ExecuteCommand(1));
  modem.Stop();

  engine.Resynchronise(false);
  modem.Feed("\r\nO");
  EXPECT_FALSE(engine.ExecuteCommand(2));
  modem.Feed("K\r\n");
  ticks->Advance(TvqCustomATProcessor::kSyncQuietMs);
  engine.TimerExpired();
  ASSERT_TRUE(engine.InStep());

  EXPECT_TRUE(engine.ExecuteCommand(2));  // in step again, from the cache
  EXPECT_THAT(io.Sent(), ElementsAre("AT+X\r", "AT\r"));
}

TEST_P(EngineTest, AnnouncementDoesNotStopTheTimeOutOfAQueuedLine) {
  ticks.emplace();
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, L2<cr>, 2, 0\n");
  modem.On("L1\r", "\r\n+CMTI: \"SM\",3\r\n");
  modem.Start();
  engine.SetTimeOut(200);
  engine.ClearQueue();
  engine.QueueGroup(1);
  engine.StartQueue();
  ASSERT_TRUE(ServiceUntil([&] { return modem.Feeds() == 1; }));  // the announcement is handled
  ticks->Advance(199);
  OwnerContext::ForCurrentThread().ProcessMessages();
  EXPECT_EQ(engine.ATState(), atQueue);
  ticks->Advance(1);
  OwnerContext::ForCurrentThread().ProcessMessages();
  EXPECT_EQ(engine.ATState(), atSync);
  EXPECT_EQ(CountLines("GSM: Timeout!!! 200 ms "), 1);
  EXPECT_EQ(CountLines("GSM: Queue finished"), 0);
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "AT\r"));
  modem.Stop();  // before the ticks go
}

TEST_P(EngineTest, ReplyHandledAcrossATimeOutDoesNotEndTheNextLine) {
  ticks.emplace();
  UseProfile("HKR, g1, L1<cr>, 1, 0\n");
  modem.On("L1\r", "\r\nOK\r\n");
  engine.BeforeReplyOk = [this]() -> std::optional<bool> {
    if (calls++ == 0) {
      entered.Set();
      release.Wait(10000);
    }
    return std::nullopt;
  };
  modem.Start();
  engine.SetTimeOut(150);
  std::thread clock([&] {
    EXPECT_TRUE(entered.Wait(10000));
    ticks->Advance(150);
  });
  EXPECT_FALSE(engine.ExecuteCommand(1));  // its reply is stuck in handling until after the time-out
  clock.join();
  ASSERT_TRUE(ServiceUntil([&] { return CountLines("GSM: Timeout!!!") > 0; }));

  // The synchronisation line went out at the time-out: the reply still in handling ends it no more than it
  // ends any line sent after its own.
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "AT\r"));
  release.Set();
  ASSERT_TRUE(ServiceUntil([&] { return modem.Feeds() == 1; }));
  EXPECT_EQ(engine.ATState(), atSync);
  EXPECT_FALSE(engine.LastReply().Complete);
  EXPECT_EQ(CountLines("GSM: OK Returned !!! "), 0);
  modem.Feed("\r\nOK\r\n");
  ticks->Advance(TvqCustomATProcessor::kSyncQuietMs);
  OwnerContext::ForCurrentThread().ProcessMessages();
  ASSERT_TRUE(engine.InStep());

  engine.SetTimeOut(0);
  engine.SendCommand("L2\r", 0, atCommand);
  EXPECT_EQ(engine.ATState(), atCommand);
  EXPECT_FALSE(engine.ReplyEvent().IsSet());
  modem.Feed("\r\nL2 reply\r\n\r\nOK\r\n");
  EXPECT_EQ(engine.ATState(), atIdle);
  EXPECT_TRUE(engine.ReplyEvent().IsSet());
  EXPECT_EQ(engine.LastReply().Body, "L2 reply");
  modem.Stop();  // before the ticks go
}

TEST_P(EngineTest, ErrorHeadTakesItsLineSoLaterBodiesStayIntact) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, L2<cr>, 2, 0\nHKR, g1, L3<cr>, 3, 0\n");
  modem.On("L1\r", "\r\n+CMS ERROR: 321\r\n");
  modem.On("L2\r", "\r\nB\r\n\r\nOK\r\n");
  modem.On("L3\r", "\r\nC\r\n\r\nOK\r\n");
  engine.ContinueOnError = true;
  engine.ClearQueue();
  engine.QueueGroup(1);
  modem.Start();
  engine.StartQueue();
  ASSERT_TRUE(ServiceUntil([&] { return CountLines("GSM: Queue finished") > 0; }));
  EXPECT_THAT(engine.Bodies(), ElementsAre("321", "B", "C"));
  EXPECT_EQ(CountLines("GSM: OK Returned !!! \r\n+CMS ERROR: 321\r\n"), 1);
}

TEST_P(EngineTest, PinNeverReachesTheLog) {
  UseProfile("HKR, g1, AT+CPIN=<q>1234<q><cr>, 1, 0\n");
  modem.On("AT+CPIN=\"1234\"\r", "AT+CPIN=\"1234\"\r\r\nOK\r\n");
  modem.Start();
  ASSERT_TRUE(engine.ExecuteCommand(1));
  for (const std::string& line : log.Texts())
    EXPECT_THAT(line, ::testing::Not(HasSubstr("1234")));
  EXPECT_EQ(CountLines("GSM: send:AT+CPIN=\"****\"\r"), 1);
  EXPECT_EQ(CountLines("GSM: OK Returned !!! AT+CPIN=\"****\"\r"), 1);
  EXPECT_EQ(engine.LastReply().Body, "AT+CPIN=\"1234\"");  // only the log is masked
}

TEST_P(EngineTest, EmptyLineIsSkipped) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, \"\", 2, 0\nHKR, g1, L3<cr>, 3, 0\n");
  modem.On("L1\r", "\r\nOK\r\n");
  modem.On("L3\r", "\r\nthree\r\n\r\nOK\r\n");
  modem.Start();
  ASSERT_TRUE(engine.ExecuteCommand(1));
  EXPECT_EQ(engine.LastReply().Body, "three");
  engine.ClearQueue();
  engine.QueueGroup(1);
  engine.StartQueue();
  ASSERT_TRUE(ServiceUntil([&] { return CountLines("GSM: Queue finished") > 0; }));
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L3\r", "L1\r", "L3\r"));
  EXPECT_EQ(CountLines("GSM: skip: empty line"), 2);
}

TEST_P(EngineTest, SendGroupNoWaitWritesEveryLine) {
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g1, L2<cr>, 2, 5\n");
  EXPECT_TRUE(engine.SendGroupNoWait(1));
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L2\r"));
  EXPECT_EQ(engine.ExpectedCode(), 0);
  EXPECT_EQ(engine.ATState(), atCommand);
  EXPECT_FALSE(engine.SendGroupNoWait(7));
}

TEST_P(EngineTest, ALineEndsByItsTimeOutOnceAndOnlyWhenDue) {
  ticks.emplace();
  engine.SetTimeOut(10000);
  engine.SendCommand("L1\r", 0, atCommand);
  ticks->Advance(9999);
  EXPECT_EQ(engine.ExpireLine(), atIdle);  // before the line is due, as one left over from an earlier line
  EXPECT_EQ(engine.ATState(), atCommand);
  EXPECT_EQ(CountLines("GSM: Timeout!!!"), 0);

  engine.SetTimeOut(1);
  engine.SendCommand("L2\r", 0, atQueue);
  ticks->Advance(1);
  EXPECT_EQ(engine.ExpireLine(), atQueue);
  EXPECT_EQ(engine.ExpireLine(), atIdle);  // the synchronisation line is out now, and ends otherwise
  EXPECT_EQ(engine.ATState(), atSync);
  EXPECT_TRUE(engine.ReplyEvent().IsSet());
  EXPECT_EQ(CountLines("GSM: Timeout!!! 1 ms \"\""), 1);
}

TEST_P(EngineTest, RawIsCappedAndBodyClampedAcrossAClear) {
  // A device that never ends a reply: only the tail is kept.
  modem.Feed(std::string(TvqCustomATProcessor::kMaxRawLength + 100, 'x') + "tail");
  const std::string raw = engine.CurrentReply().Raw;
  EXPECT_LE(raw.size(), TvqCustomATProcessor::kMaxRawLength);
  EXPECT_TRUE(raw.ends_with("xtail"));

  // The matchers keep their progress across a clear, so the pattern outruns the reply.
  engine.ClearReply();
  engine.SendCommand("L1\r", 0, atCommand);
  modem.Feed("\r\nO");
  engine.ClearReply();
  modem.Feed("K\r\n");
  const TATReply last = engine.LastReply();
  EXPECT_TRUE(last.Complete);
  EXPECT_EQ(last.Raw, "K\r\n");
  EXPECT_EQ(last.Body, "");
}

// The answer to a line that ended by its time-out comes after all, whatever its kind: it is dropped as a late
// reply, counted, and the synchronisation line's own answer after it ends the count; the next line gets its
// own answer. A bare late answer is told from the sync line's by the count, not by a quiet after it.
TEST_P(EngineTest, LateAnswersAreCountedAndDroppedUntilTheSyncLinesOwn) {
  ticks.emplace();
  struct Case {
    const char* name;
    std::string late;  // L1's answer, after its time-out
  } cases[] = {{"WithText", "\r\n+CMGR: 0,,5\r\n0011AA\r\n\r\nOK\r\n"},
               {"Bare", "\r\nOK\r\n"},
               {"Error", "\r\n+CMS ERROR: 321\r\n"}};
  UseProfile("");
  engine.SetTimeOut(2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.SendCommand("L1\r", 0, atCommand);
    ticks->Advance(2000);
    engine.TimerExpired();
    EXPECT_FALSE(engine.InStep());
    EXPECT_EQ(engine.ATState(), atSync);
    EXPECT_EQ(io.Sent().back(), "AT\r");
    EXPECT_EQ(engine.OwedAnswers(), 2u);

    // However long the late answer takes, below the time-out, it is not taken for the sync line's.
    ticks->Advance(1500);
    modem.Feed(c.late);
    EXPECT_EQ(engine.OwedAnswers(), 1u);
    ticks->Advance(900);
    engine.TimerExpired();
    EXPECT_FALSE(engine.InStep());
    modem.Feed("\r\nOK\r\n");  // the sync line's own
    EXPECT_EQ(engine.OwedAnswers(), 0u);
    // The quiet after it follows the modem's pace: here the gap between the two answers.
    EXPECT_EQ(engine.SyncQuietMs(), 2 * 900u);
    ticks->Advance(2 * 900 - 1);
    engine.TimerExpired();
    EXPECT_FALSE(engine.InStep());
    ticks->Advance(1);
    engine.TimerExpired();
    EXPECT_TRUE(engine.InStep());
    EXPECT_EQ(engine.ATState(), atIdle);

    engine.SendCommand("L2\r", 0, atCommand);
    modem.Feed("\r\nL2 own\r\n\r\nOK\r\n");
    EXPECT_EQ(engine.ATState(), atIdle);
    EXPECT_EQ(engine.LastReply().Body, "L2 own");
  }
  EXPECT_EQ(CountLines("GSM: Late reply dropped: "), 3);
  EXPECT_EQ(CountLines("GSM: In step again"), 3);
  EXPECT_EQ(engine.synchronised.load(), 3);
}

// A modem that stalls: the synchronisation line goes out again after each time-out, and every line sent
// stays due. When the modem answers them all in order at its pace, only the last sync line's answer ends the
// count; an answer that no line of ours asked for (ESC ending a text entry) before it starts the quiet again.
TEST_P(EngineTest, EverySyncLineSentIsAnsweredBeforeTheModemIsInStep) {
  ticks.emplace();
  UseProfile("");
  engine.SetTimeOut(1000);
  engine.SendCommand("L1\r", 0, atCommand);
  for (int timeOut = 0; timeOut < 3; ++timeOut) {
    ticks->Advance(1000);
    engine.TimerExpired();
  }
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "AT\r", "AT\r", "AT\r"));
  EXPECT_EQ(engine.OwedAnswers(), 4u);
  EXPECT_EQ(CountLines("GSM: Sync not answered in 1000 ms, sent again"), 2);

  modem.Feed("\r\nL1 late\r\n\r\nOK\r\n");
  for (int sync = 1; sync <= 3; ++sync) {
    ticks->Advance(300);
    engine.TimerExpired();
    EXPECT_FALSE(engine.InStep());
    modem.Feed("\r\nOK\r\n");
    EXPECT_EQ(engine.OwedAnswers(), 3u - sync);
  }
  EXPECT_EQ(engine.SyncQuietMs(), 600u);
  ticks->Advance(599);
  engine.TimerExpired();
  modem.Feed("\r\nOK\r\n");  // no line asked for this one
  ticks->Advance(599);
  engine.TimerExpired();
  EXPECT_FALSE(engine.InStep());
  ticks->Advance(engine.SyncQuietMs() - 599);
  engine.TimerExpired();
  EXPECT_TRUE(engine.InStep());
  EXPECT_EQ(engine.OwedAnswers(), 0u);
}

// Answers that never come (a line the modem never took whole, answers lost in a restart): once the modem
// has answered and then said nothing for a whole time-out, what is still counted is taken as lost, and a
// fresh synchronisation line is counted alone.
TEST_P(EngineTest, AnswersThatNeverComeAreTakenAsLostAfterATimeOutOfSilence) {
  ticks.emplace();
  UseProfile("");
  engine.SetTimeOut(1000);
  engine.SendCommand("L1\r", 0, atCommand);
  ticks->Advance(1000);
  engine.TimerExpired();
  ticks->Advance(100);
  modem.Feed("\r\nOK\r\n");  // the sync line's; L1's never comes
  EXPECT_EQ(engine.OwedAnswers(), 1u);
  ticks->Advance(999);
  engine.TimerExpired();
  EXPECT_EQ(io.Sent().size(), 2u);  // the time-out counts from the answer
  ticks->Advance(1);
  engine.TimerExpired();
  EXPECT_EQ(CountLines("GSM: No answer in 1000 ms, 1 answers taken as lost, sync sent again"), 1);
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "AT\r", "AT\r"));
  EXPECT_EQ(engine.OwedAnswers(), 1u);
  EXPECT_FALSE(engine.InStep());
  modem.Feed("\r\nOK\r\n");
  // The silence before the fresh line is no gap of the modem's pace.
  EXPECT_EQ(engine.SyncQuietMs(), TvqCustomATProcessor::kSyncQuietMs);
  ticks->Advance(TvqCustomATProcessor::kSyncQuietMs);
  engine.TimerExpired();
  EXPECT_TRUE(engine.InStep());
}

// The quiet follows the modem's pace: twice the median answer time of its recent lines (one slow command, a
// message sent over the network, is no pace), kSyncQuietMs at least and the time-out at most.
TEST_P(EngineTest, TheQuietFollowsTheModemsRecentAnswerTimes) {
  ticks.emplace();
  UseProfile("");
  engine.SetTimeOut(5000);
  EXPECT_EQ(engine.SyncQuietMs(), TvqCustomATProcessor::kSyncQuietMs);
  const auto answerIn = [&](uint32_t ms, int times) {
    for (int line = 0; line < times; ++line) {
      engine.SendCommand("L\r", 0, atCommand);
      ticks->Advance(ms);
      modem.Feed("\r\nOK\r\n");
    }
  };
  answerIn(50, 1);
  EXPECT_EQ(engine.SyncQuietMs(), TvqCustomATProcessor::kSyncQuietMs);
  answerIn(300, 3);
  EXPECT_EQ(engine.SyncQuietMs(), 600u);
  answerIn(6000, 1);
  EXPECT_EQ(engine.SyncQuietMs(), 600u);
  answerIn(4000, 4);
  EXPECT_EQ(engine.SyncQuietMs(), 5000u);
  answerIn(120, TvqCustomATProcessor::kPaceSamples);
  EXPECT_EQ(engine.SyncQuietMs(), 240u);  // the slow lines have passed out of the samples
}

// Lines the modem sends on its own (a call's RING every few seconds) are no answers: they neither end the
// quiet nor keep it from ending.
TEST_P(EngineTest, LinesOfTheModemsOwnDoNotHoldTheQuiet) {
  ticks.emplace();
  UseProfile("");
  engine.SetTimeOut(10000);
  for (int line = 0; line < 3; ++line) {
    engine.SendCommand("L\r", 0, atCommand);
    ticks->Advance(3000);
    modem.Feed("\r\nOK\r\n");
  }
  engine.Resynchronise(false);
  ticks->Advance(3000);
  modem.Feed("\r\nOK\r\n");
  EXPECT_EQ(engine.SyncQuietMs(), 6000u);
  for (int ring = 0; ring < 5; ++ring) {
    ticks->Advance(1000);
    modem.Feed("\r\nRING\r\n");
    engine.TimerExpired();
    EXPECT_FALSE(engine.InStep());
  }
  ticks->Advance(1000);
  engine.TimerExpired();
  EXPECT_TRUE(engine.InStep());
}

// At an opening nothing tells the modem's pace but the sync line's own time, and the modem may still owe an
// earlier process's line an answer: that answer ends the count, and the sync line's own, a pace later, comes
// within the quiet that time gives, so the next line does not take it.
TEST_P(EngineTest, AnOpeningsQuietFollowsTheSyncLinesOwnTime) {
  ticks.emplace();
  UseProfile("");
  engine.SetTimeOut(10000);
  engine.Resynchronise(true);
  ticks->Advance(600);
  modem.Feed("\r\nOK\r\n");  // the earlier process's line's
  EXPECT_EQ(engine.SyncQuietMs(), 1200u);
  ticks->Advance(600);
  engine.TimerExpired();
  modem.Feed("\r\nOK\r\n");  // the sync line's own
  ticks->Advance(1199);
  engine.TimerExpired();
  EXPECT_FALSE(engine.InStep());
  ticks->Advance(1);
  engine.TimerExpired();
  ASSERT_TRUE(engine.InStep());
  engine.SendCommand("L1\r", 0, atCommand);
  modem.Feed("\r\nL1 own\r\n\r\nOK\r\n");
  EXPECT_EQ(engine.LastReply().Body, "L1 own");
}

// A reply that a descendant shows to answer another line ends its line unanswered: the command fails, the
// line's own answer is counted as due with the synchronisation line's, and the next line gets its own.
TEST_P(EngineTest, AForeignReplyEndsItsLineUnansweredAndItsOwnAnswerIsDue) {
  ticks.emplace();
  UseProfile("HKR, g1, L1<cr>, 1, 0\nHKR, g2, L2<cr>, 1, 0\n");
  engine.ForeignBody = "+OTHER: 1";
  modem.On("L1\r", "\r\n+OTHER: 1\r\n\r\nOK\r\n\r\nL1 own\r\n\r\nOK\r\n");
  modem.On("AT\r", "\r\nOK\r\n");
  modem.On("L2\r", "\r\nL2 own\r\n\r\nOK\r\n");
  modem.Start();
  engine.SetTimeOut(1000);
  EXPECT_FALSE(engine.ExecuteCommand(1));
  EXPECT_FALSE(engine.LastReply().Complete);
  EXPECT_EQ(CountLines("GSM: Reply to another line: "), 1);
  EXPECT_EQ(CountLines("GSM: OK Returned !!! "), 0);
  ASSERT_TRUE(ServiceUntil([&] { return modem.Feeds() == 2; }));
  EXPECT_EQ(CountLines("GSM: Late reply dropped: "), 1);  // L1's own
  EXPECT_EQ(engine.OwedAnswers(), 0u);
  ticks->Advance(engine.SyncQuietMs());
  ASSERT_TRUE(ServiceUntil([&] { return engine.InStep(); }));
  EXPECT_TRUE(engine.ExecuteCommand(2));
  EXPECT_EQ(engine.LastReply().Body, "L2 own");
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "AT\r", "L2\r"));
  modem.Stop();  // before the ticks go
}

// A line's reply is in hand when its time-out ends the line, and its handling then finds it foreign: the
// line's own answer is due after all, ahead of the sync line's.
TEST_P(EngineTest, AForeignReplyThatItsLinesTimeOutOvertookLeavesTheLinesOwnDue) {
  ticks.emplace();
  UseProfile("");
  engine.SetTimeOut(1000);
  engine.ForeignBody = "+OTHER: 1";
  engine.BeforeForeignCheck = [this] {
    ticks->Advance(1000);
    engine.ExpireLine();
  };
  engine.SendCommand("L1\r", 0, atCommand);
  modem.Feed("\r\n+OTHER: 1\r\n\r\nOK\r\n");
  EXPECT_EQ(engine.ATState(), atSync);
  EXPECT_EQ(engine.OwedAnswers(), 2u);
  modem.Feed("\r\nOK\r\n");  // L1's own
  EXPECT_EQ(engine.OwedAnswers(), 1u);
  modem.Feed("\r\nOK\r\n");
  ticks->Advance(engine.SyncQuietMs());
  engine.TimerExpired();
  EXPECT_TRUE(engine.InStep());
}

// Out of step no line of the engine's callers goes out: a command fails at once, a group written at once
// writes nothing, and a queue ends as on a closed port. An unanswered sync line goes out again after each
// time-out, ESC first when one was asked for.
TEST_P(EngineTest, OutOfStepOnlyTheSyncLineGoesOutAndAgainUntilAnswered) {
  ticks.emplace();
  UseProfile("HKR, g1, L1<cr>, 1, 0\n");
  engine.SetTimeOut(300);
  engine.Resynchronise(true);
  EXPECT_THAT(io.Sent(), ElementsAre("\x1b", "AT\r"));
  EXPECT_FALSE(engine.ExecuteCommand(1));
  EXPECT_FALSE(engine.SendGroupNoWait(1));
  engine.ClearQueue();
  engine.QueueGroup(1);
  engine.StartQueue();
  EXPECT_EQ(CountLines("GSM: Queue finished"), 1);
  EXPECT_EQ(engine.ATState(), atSync);
  EXPECT_THAT(io.Sent(), ElementsAre("\x1b", "AT\r"));

  ticks->Advance(299);
  engine.TimerExpired();
  EXPECT_EQ(io.Sent().size(), 2u);
  ticks->Advance(1);
  engine.TimerExpired();
  EXPECT_THAT(io.Sent(), ElementsAre("\x1b", "AT\r", "\x1b", "AT\r"));
  EXPECT_EQ(CountLines("GSM: Sync not answered in 300 ms, sent again"), 1);
  // Both synchronisation lines are answered, in order: the first answer is the first line's.
  modem.Feed("\r\nOK\r\n");
  EXPECT_EQ(engine.OwedAnswers(), 1u);
  modem.Feed("\r\nOK\r\n");
  ticks->Advance(TvqCustomATProcessor::kSyncQuietMs);
  engine.TimerExpired();
  EXPECT_TRUE(engine.InStep());
  EXPECT_EQ(engine.synchronised.load(), 1);
  // In step the next synchronisation goes without ESC.
  engine.Resynchronise(false);
  EXPECT_EQ(io.Sent().back(), "AT\r");
  EXPECT_EQ(io.Sent().size(), 5u);
}

// A line whose expiry was under way as the port closed leaves the engine out of step with no way to send
// the synchronisation line; the next opening starts in step, or nothing would ever go out again.
TEST_P(EngineTest, AnExpiryAsThePortClosesLeavesTheNextOpeningInStep) {
  ticks.emplace();
  UseProfile("HKR, g1, L1<cr>, 1, 0\n");
  modem.On("L1\r", "\r\nOK\r\n");
  engine.SetTimeOut(200);
  engine.SendCommand("L1\r", 0, atCommand);
  // The fake port tells nothing of its opening and closing: the test tells it as the serial port does.
  io.SetActive(false);
  engine.MediumNotify(&io, TvqBaseIO::kNotifyClosed);
  ticks->Advance(200);
  engine.TimerExpired();
  EXPECT_FALSE(engine.InStep());
  io.SetActive(true);
  engine.MediumNotify(&io, TvqBaseIO::kNotifyOpened);
  EXPECT_TRUE(engine.InStep());
  modem.Start();
  EXPECT_TRUE(engine.ExecuteCommand(1));
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L1\r"));
  modem.Stop();  // before the ticks go
}

INSTANTIATE_TEST_SUITE_P(Chunks, EngineTest, ::testing::Values(1, 3, 7, 1024),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "By" + std::to_string(info.param);
                         });

// A log that runs a hook once it has kept a line: the hook stands for the other thread acting at the moment
// the engine writes that line.
class HookedLog : public RecordingLog {
 public:
  std::function<void(const std::string&)> AfterLine;
  void Log(TDetailLevel Level, const std::string& S) override {
    RecordingLog::Log(Level, S);
    if (AfterLine) AfterLine(S);
  }
};

// A line ends, and before its event is set the next line goes out: that line's event must stay reset, or
// its waiter would wake at once and judge the ended line's reply as its own. After a time-out no line goes
// out then: the synchronisation line does, which no one waits for, and the ended line's waiter wakes.
TEST(EngineLineEndTest, EndedLineSetsNoEventForALineSentSince) {
  ManualTicks ticks;
  enum class Ending { Reply, ErrorReply, TimeOut };
  struct Case {
    Ending ending;
    const char* logged;
    std::vector<std::string> sent;
    TATState state;
    bool eventSet;
  } cases[] = {{Ending::Reply, "GSM: OK Returned !!! ", {"L1\r", "L2\r"}, atCommand, false},
               {Ending::ErrorReply, "GSM: ERROR Returned !!! ", {"L1\r", "L2\r"}, atCommand, false},
               {Ending::TimeOut, "GSM: Timeout!!! ", {"L1\r", "AT\r"}, atSync, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    HookedLog log;
    FakeIO io;
    Engine engine;
    Connect(engine, io, log);
    bool sent = false;
    log.AfterLine = [&](const std::string& line) {
      if (sent || !line.starts_with(c.logged)) return;
      sent = true;
      engine.SendCommand("L2\r", 0, atCommand);
    };
    engine.SetTimeOut(c.ending == Ending::TimeOut ? 1 : 10000);
    engine.SendCommand("L1\r", 0, atCommand);
    if (c.ending == Ending::TimeOut) {
      ticks.Advance(1);
      engine.ExpireLine();
    } else {
      const std::string reply = c.ending == Ending::Reply ? "\r\nOK\r\n" : "\r\nERROR\r\n";
      engine.DataReceivedNoFlag(reply.data(), static_cast<uint32_t>(reply.size()));
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(io.Sent(), c.sent);
    EXPECT_EQ(engine.ATState(), c.state);
    EXPECT_EQ(engine.ReplyEvent().IsSet(), c.eventSet);
    io.SetActive(false);
  }
}

// An engine that notes, in each hook that a descendant may fill with events, whether another thread could
// take the engine lock at that moment.
class LockProbeEngine : public TvqCustomATProcessor {
 public:
  std::function<void(uint32_t)> OnStartTimer;  // runs inside StartTimer, before the base's
  std::vector<std::string> Held() const {
    std::lock_guard lock(heldMutex_);
    return held_;
  }

  void StartTimer(uint32_t Ms) override {
    Probe("StartTimer(" + std::to_string(Ms) + ")");
    if (OnStartTimer) OnStartTimer(Ms);
    TvqCustomATProcessor::StartTimer(Ms);
  }
  bool ProcessReplyText(const std::string& Text) override {
    Probe("ProcessReplyText");
    return TvqCustomATProcessor::ProcessReplyText(Text);
  }
  bool IsErrorReply(const TATReply& Reply) override {
    Probe("IsErrorReply");
    return TvqCustomATProcessor::IsErrorReply(Reply);
  }

 private:
  void Probe(const std::string& hook) {
    bool free = false;
    std::thread([&] {
      if (engineMutex_.try_lock()) {
        engineMutex_.unlock();
        free = true;
      }
    }).join();
    if (!free) {
      std::lock_guard lock(heldMutex_);
      held_.push_back(hook);
    }
  }

  mutable std::mutex heldMutex_;
  std::vector<std::string> held_;
};

class EngineHookTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(engine, io, log); }
  void TearDown() override {
    engine.OnStartTimer = nullptr;
    io.SetActive(false);
  }
  void Feed(const std::string& text) {
    engine.DataReceivedNoFlag(text.data(), static_cast<uint32_t>(text.size()));
  }

  RecordingLog log;
  FakeIO io;
  LockProbeEngine engine;
  bool sent = false;  // what a hook of a test did
};

// A hook that fires an event would run its handler under the engine lock, and a handler that waits for
// the other thread's engine call would deadlock.
TEST_F(EngineHookTest, HooksRunWithTheEngineLockFree) {
  engine.AddDriver("test", std::string(kFinals) + "HKR, g0, AT+X<cr>, 1, 0\n");
  engine.SelectDriver(0);
  engine.SendCommand("L1\r", 0, atCommand);  // arms the timer
  Feed("\r\nOK\r\n");                        // the reply stops it
  engine.SendCommand("L2\r", 0, atCommand);
  Feed("\r\nERROR\r\n");  // asked whether it is an error, which stops it too
  engine.SetTimeOut(1);
  engine.SendCommand("L3\r", 0, atCommand);
  Sleep(5);
  engine.TimerExpired();         // the time-out stops it
  Feed("\r\nOK\r\n\r\nOK\r\n");  // L3's late answer, then the synchronisation line's, which the quiet ends
  ASSERT_TRUE(ServiceUntil([&] { return engine.InStep(); }));

  // A cached reply is replayed through ProcessReplyText.
  std::thread modem([&] {
    while (io.Sent().size() < 5)
      std::this_thread::yield();
    Feed("\r\nOK\r\n");
  });
  engine.SetTimeOut(5000);
  engine.SetReplyCache(true);
  ASSERT_TRUE(engine.ExecuteCommand(0));
  modem.join();
  ASSERT_TRUE(engine.ExecuteCommand(0));
  EXPECT_EQ(io.Sent().size(), 5u);
  EXPECT_THAT(engine.Held(), IsEmpty());
}

// The timer is set outside the lock, so a line may go out while the previous line's timer is being stopped:
// the stop must not land after the new line's arming, or that line never times out.
TEST_F(EngineHookTest, LineSentWhileTheTimerStopsKeepsItsTimeOut) {
  engine.SetTimeOut(4000);
  engine.OnStartTimer = [this](uint32_t ms) {
    if (ms != 0 || sent) return;
    sent = true;
    engine.SendCommand("L2\r", 0, atCommand);
  };
  engine.SendCommand("L1\r", 0, atCommand);
  Feed("\r\nOK\r\n");
  ASSERT_TRUE(sent);
  EXPECT_THAT(io.Sent(), ElementsAre("L1\r", "L2\r"));
  EXPECT_EQ(engine.ATState(), atCommand);
  EXPECT_TRUE(engine.ReplyTimer().Enabled());
  EXPECT_EQ(engine.ReplyTimer().Interval(), 4000u);
}

// The error test reads the active driver while the owner thread selects and clears drivers (autodetection
// selects one driver after another between lines).
TEST(EngineDriverTest, ErrorTestWhileDriversChange) {
  TvqCustomATProcessor engine;
  std::atomic<bool> done{false};
  std::thread owner([&] {
    for (int i = 0; i < 300; ++i) {
      engine.AddDriver("d", kFinals);
      engine.SelectDriver(0);
      engine.ClearDrivers();
    }
    done.store(true);
  });
  TATReply reply(&engine);
  reply.ResponseIndex = 1;
  while (!done.load()) {
    engine.IsErrorReply(reply);
    reply.IsError();
  }
  owner.join();
  EXPECT_TRUE(engine.IsErrorReply(reply));  // the built-in driver's second pattern is ERROR
}

TEST(EngineTextTest, DecodeEncodeAndStrip) {
  TvqCustomATProcessor engine;
  EXPECT_EQ(engine.DecodeCommand("AT+CPMS=<Q>SM<q><CR>"), "AT+CPMS=\"SM\"\r");
  EXPECT_EQ(engine.DecodeCommand("<lf><#26><Lf>"), "\n\x1a\n");
  EXPECT_EQ(engine.EncodeCommand("\r\nOK\r\n"), "<cr><lf>OK<cr><lf>");
  EXPECT_EQ(engine.EncodeCommand("\"x\"\x1a"), "<q>x<q><#26>");
  EXPECT_EQ(engine.DecodeCommand(engine.EncodeCommand("a\r\"b\"\n\x1a")), "a\r\"b\"\n\x1a");
  EXPECT_EQ(engine.StripOkError("+CSQ: 15,99\r\n\r\nOK\r\n"), "+CSQ: 15,99");
  EXPECT_EQ(engine.StripOkError("a\r\nERROR\r\nb\r\nOK\r\n\r\nOK\r\n"), "ab");
  EXPECT_EQ(engine.StripOkError("a\r\nok\r\n"), "a\r\nok");  // letter case counts
}

TEST(EngineTextTest, DefaultsAfterCreate) {
  TvqCustomATProcessor engine;
  EXPECT_EQ(engine.TimeOut(), 7000u);
  EXPECT_EQ(engine.ATState(), atIdle);
  EXPECT_EQ(engine.LogPrefix(), "GSM: ");
  EXPECT_EQ(engine.QueuePos(), 0);
  EXPECT_FALSE(engine.ReplyEvent().IsSet());
  const TATReply reply = engine.CurrentReply();
  EXPECT_EQ(reply.ResponseIndex, 0);
  EXPECT_EQ(reply.CommandIndex, 0);
  EXPECT_FALSE(reply.Complete);
}

}  // namespace
}  // namespace gsm

namespace gsm {
namespace {

// Profile 0 as the library ships it, run through the engine with the modem component's ids for the groups
// used here.
class ProfileEngine : public TvqCustomATProcessor {
 public:
  static constexpr int kGetPINStatus = 216;
  static constexpr int kSendSMSPdu = 301;
  static constexpr int kSMSReadPDU = 302;

  int CommandIdByName(const TATCommand& Entry) override {
    if (SameText(Entry.Name, "gsmGetPINStatus")) return kGetPINStatus;
    if (SameText(Entry.Name, "gsmSendSMSPdu")) return kSendSMSPdu;
    if (SameText(Entry.Name, "gsmSMSReadPDU")) return kSMSReadPDU;
    return 0;
  }
};

TEST(ShippedProfileWithEngineTest, PinStatusReadSendAndErrorHead) {
  RecordingLog log;
  FakeIO io;
  ProfileEngine engine;
  FakeIoModem modem{engine, io, 5};
  Connect(engine, io, log);
  engine.AddDriver("Nokia 6230i", LoadResourceText("gsm_Nokia6230i"));
  engine.SelectDriver(0);
  modem.On("AT+CPIN?\r", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  modem.On("AT+CMGR=<SMSid>\r", "\r\n+CMGR: 0,,23\r\n07919761980614F8\r\n\r\nOK\r\n");
  modem.On("AT+CMGS=<SMSLen>\r", "\r\n> ");
  modem.On("<SMSPdu>\x1a", "\r\n+CMGS: 12\r\n\r\nOK\r\n");
  modem.Start();

  // The status head is cut off by its own pattern, so the body is the bare status.
  ASSERT_TRUE(engine.ExecuteCommand(ProfileEngine::kGetPINStatus));
  EXPECT_EQ(engine.LastReply().Body, "SIM PIN");

  // The PDU is the second line of a read reply.
  ASSERT_TRUE(engine.ExecuteCommand(ProfileEngine::kSMSReadPDU));
  const std::vector<std::string> lines = SplitLines(Trim(engine.LastReply().Raw));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Trim(lines[1]), "07919761980614F8");

  // The length line waits for the prompt, then the PDU goes out; the sent notice is no final reply.
  engine.ClearQueue();
  engine.QueueGroup(ProfileEngine::kSendSMSPdu);
  engine.StartQueue();
  // Between two queued lines the state is briefly idle; the end of the queue is its log line.
  ASSERT_TRUE(ServiceUntil([&] {
    const std::vector<std::string> now = log.Texts();
    return std::count(now.begin(), now.end(), "GSM: Queue finished") > 0;
  }));
  EXPECT_THAT(io.Sent(),
              ElementsAre("AT+CPIN?\r", "AT+CMGR=<SMSid>\r", "AT+CMGS=<SMSLen>\r", "<SMSPdu>\x1a"));
  const std::vector<std::string> texts = log.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "GSM: Queue finished"), 1);
  modem.Stop();
}

}  // namespace
}  // namespace gsm
