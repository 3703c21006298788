/*
 * Tests the ScriptedModem test double over the line SlavePath names. PortSide opens that line raw,
 * as the library does, writes command lines and reads until a V1 reply is complete, and the tests
 * compare the bytes exactly. Table-driven dialogues cover echo, identity, error modes, PIN and
 * PUK, and memory selection. Other tests cover reading, listing, deleting, sending behind the
 * prompt, overrides, injected unsolicited lines, chunking, stalls, pace, hang-ups and restarts.
 * DeliverPdu and TpduLength are checked against fixed encodings and the library's decoder, and
 * SeedModem against seed text. ModemCommand runs the standalone command as a child process with a
 * seed file.
 */
#include "tests/support/scripted_modem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gsm/modem/pdu_sms.h"

namespace gsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kPort = 5;
// Upper bound for one reply; only a failing test waits this long.
constexpr uint32_t kReplyMs = 5000;

// Monotonic milliseconds, so deadlines do not move with changes to the wall clock.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A V1 reply is complete at its final result line, or at the prompt of AT+CMGS.
bool ReplyComplete(const std::string& text) {
  // The send prompt has no closing CR LF, so it is matched before the final-line check.
  if (text.ends_with("\r\n> ")) return true;
  if (!text.ends_with("\r\n")) return false;
  // Searches back from just before the closing CR LF for the CR LF that starts the last line. For
  // "\r\nOK\r\n" (6 bytes) the search starts at index 3 and finds 0, leaving "OK\r\n".
  const size_t start = text.rfind("\r\n", text.size() - 3);
  const std::string last = text.substr(start == std::string::npos ? 0 : start + 2);
  // Extended errors are matched by prefix because their codes or texts vary.
  return last == "OK\r\n" || last == "ERROR\r\n" || last.starts_with("+CME ERROR:") ||
         last.starts_with("+CMS ERROR:");
}

// The port's side of the line, opened as the library opens it: raw, no controlling terminal.
class PortSide {
 public:
  // Non-blocking, so Send and ReadUntil wait in poll instead of blocking in write or read.
  explicit PortSide(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    // Raw mode turns off the terminal layer's echo and CR/LF translation, so the bytes compared
    // are the bytes sent.
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
  ~PortSide() { ::close(fd_); }
  PortSide(const PortSide&) = delete;
  PortSide& operator=(const PortSide&) = delete;

  int Fd() const { return fd_; }

  // Loops over partial writes; when a write takes nothing, it waits up to 100 ms for room and
  // tries again.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Reads until done(text so far) holds or timeoutMs passes; reads counts the reads that gave bytes.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, uint32_t timeoutMs = kReplyMs) {
    std::string got;
    const int64_t deadline = NowMs() + timeoutMs;
    char buffer[256];
    // done is checked before each read, so a done that already holds on the empty text returns at
    // once.
    while (!done(got)) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A poll that times out or is interrupted just rechecks the deadline.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      // A hung-up line ends the read with whatever came so far.
      if (p.revents & (POLLHUP | POLLERR)) break;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        ++reads;
      }
    }
    return got;
  }
  std::string ReadReply() { return ReadUntil(ReplyComplete); }
  // Stops at count bytes or more; one read of up to 256 bytes can bring more than count.
  std::string ReadExactly(size_t count) {
    return ReadUntil([count](const std::string& text) { return text.size() >= count; });
  }
  std::string Exchange(std::string_view line) {
    Send(std::string(line) + "\r");
    return ReadReply();
  }

  // Public so a test can reset it and then check that a reply took more than one read.
  int reads = 0;

 private:
  int fd_ = -1;
};

// A reply with a body in V1 form: the body between CR LF pairs, then OK.
std::string Ok(std::string_view body) {
  return "\r\n" + std::string(body) + "\r\n\r\nOK\r\n";
}
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// "hellohello" from +79161234567, the well-known packing of that text.
const std::string kHelloPdu =
    "00040B919761214365F7000052101021000000"
    "0AE8329BFD4697D9EC37";

// The modem is declared first, so its line exists before port opens it, and port closes first.
class ScriptedModemTest : public ::testing::Test {
 protected:
  ScriptedModem modem{kPort};
  PortSide port{modem.SlavePath()};
};

struct Exchange {
  std::string Line;
  std::string Reply;
};

// One dialogue: an optional setup of a fresh modem before the port opens, then lines whose replies
// are checked in order.
struct DialogueCase {
  const char* Name;
  std::function<void(ScriptedModem&)> Setup;
  std::vector<Exchange> Exchanges;
};

TEST(ScriptedModemDialogueTest, AnswersAsCommonModemsDo) {
  const std::vector<DialogueCase> cases = {
      {"echo until ATE0, back with ATE1 and ATZ",
       nullptr,
       {{"AT", "AT\r\r\nOK\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"AT", kOk},
        {"ATE1", kOk},
        {"at", "at\r\r\nOK\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"ATZ", kOk},
        {"AT", "AT\r\r\nOK\r\n"}}},
      {"echo off from power-on",
       [](ScriptedModem& m) { m.SetEcho(false); },
       {{"AT", kOk}, {"ATE1", kOk}, {"AT", "AT\r\r\nOK\r\n"}, {"ATZ", "ATZ\r\r\nOK\r\n"}, {"AT", kOk}}},
      {"device data",
       [](ScriptedModem& m) {
         m.SetEcho(false);
         m.SetIdentity({"Maker", "Model 7", "R1.2", "350000000000001", "250990000000001"});
         m.SetBattery(1, 55);
         m.SetSignal(99, 99);
       },
       {{"AT+CGMI", Ok("Maker")},
        {"AT+CGMM", Ok("Model 7")},
        {"AT+CGMR", Ok("R1.2")},
        {"AT+CGSN", Ok("350000000000001")},
        {"AT+CIMI", Ok("250990000000001")},
        {"AT+GMM", Ok("Model 7")},
        {"ATI", Ok("Maker\r\nModel 7\r\nR1.2")},
        {"AT+CBC", Ok("+CBC: 1,55")},
        {"AT+CSQ", Ok("+CSQ: 99,99")},
        {"AT+CGMI=?", kOk},
        {"AT+CGMI?", kError}}},
      {"errors follow AT+CMEE",
       [](ScriptedModem& m) { m.SetEcho(false); },
       {{"AT+CPIN=\"1234\"", kError},
        {"AT+CMGR=21", kError},
        {"AT+CMEE=1", kOk},
        {"AT+CPIN=\"1234\"", "\r\n+CME ERROR: 3\r\n"},
        {"AT+CMGR=21", "\r\n+CMS ERROR: 321\r\n"},
        {"AT+CMEE=2", kOk},
        {"AT+CPIN=\"1234\"", "\r\n+CME ERROR: operation not allowed\r\n"},
        {"AT+CMGR=21", "\r\n+CMS ERROR: 321\r\n"},
        {"AT+CMEE?", Ok("+CMEE: 2")},
        {"AT+NOSUCH", kError},
        {"AT+NOSUCH=?", kError},
        {"ATV0", kError},
        {"AT+CMEE=3", kError},
        {"ATZ", kOk},
        {"AT+CMGR=21", kError}}},
      {"SIM PIN, a wrong entry, then the right one",
       [](ScriptedModem& m) {
         m.SetEcho(false);
         m.RequirePin("1111", 3);
       },
       {{"AT+CMEE=1", kOk},
        {"AT+CPIN?", Ok("+CPIN: SIM PIN")},
        {"AT+CGSN", Ok("490154203237518")},
        {"AT+CIMI", "\r\n+CME ERROR: 11\r\n"},
        {"AT+CPMS?", "\r\n+CMS ERROR: 311\r\n"},
        {"AT+CPIN=\"0000\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN?", Ok("+CPIN: SIM PIN")},
        {"AT+CPIN=\"1111\"", kOk},
        {"AT+CPIN?", Ok("+CPIN: READY")},
        {"AT+CIMI", Ok("250011234567890")}}},
      {"three wrong PINs lock the SIM until the PUK",
       [](ScriptedModem& m) {
         m.SetEcho(false);
         m.RequirePin("1111", 3);
         m.SetPuk("87654321");
       },
       {{"AT+CPIN=\"0001\"", kError},
        {"AT+CPIN=\"0002\"", kError},
        {"AT+CPIN?", Ok("+CPIN: SIM PIN")},
        {"AT+CPIN=\"0003\"", kError},
        {"AT+CPIN?", Ok("+CPIN: SIM PUK")},
        {"AT+CPIN=\"1111\"", kError},
        {"AT+CMEE=1", kOk},
        {"AT+CMGR=1", "\r\n+CMS ERROR: 316\r\n"},
        {"AT+CPIN=\"87654321\",\"2222\"", kOk},
        {"AT+CPIN?", Ok("+CPIN: READY")}}},
      {"memories, long query and short selection",
       [](ScriptedModem& m) {
         m.SetEcho(false);
         m.Store("SM", 4, kHelloPdu);
         m.Store("ME", 1, kHelloPdu);
         m.Store("ME", 2, kHelloPdu);
       },
       {{"AT+CPMS?", Ok("+CPMS: \"SM\",1,20,\"SM\",1,20,\"SM\",1,20")},
        {"AT+CPMS=\"ME\",\"ME\"", Ok("+CPMS: 2,50,2,50,1,20")},
        {"AT+CPMS?", Ok("+CPMS: \"ME\",2,50,\"ME\",2,50,\"SM\",1,20")},
        {"AT+CPMS=\"SM\",\"SM\",\"SR\"", Ok("+CPMS: 1,20,1,20,0,10")},
        {"AT+CPMS=\"XX\"", kError},
        {"AT+CPMS?", Ok("+CPMS: \"SM\",1,20,\"SM\",1,20,\"SR\",0,10")}}},
      {"short memory query",
       [](ScriptedModem& m) {
         m.SetEcho(false);
         m.SetShortCpmsQuery(true);
         m.SetMemory("SM", 30);
       },
       {{"AT+CPMS?", Ok("+CPMS: 0,30,0,30,0,30")}}},
      {"the generic profile's initialisation",
       nullptr,
       {{"ATZ", "ATZ\r\r\nOK\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"AT+CGMI", Ok("ScriptedModem")},
        {"AT+CGMM", Ok("SM-1")},
        {"AT+CGMR", Ok("1.0")},
        {"AT+CPIN?", Ok("+CPIN: READY")},
        {"AT+CGSN", Ok("490154203237518")},
        {"AT+CIMI", Ok("250011234567890")},
        {"AT+CPMS?", Ok("+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20")},
        {"AT+CBC", Ok("+CBC: 0,80")},
        {"AT+CSQ", Ok("+CSQ: 17,99")},
        {"AT+CMGF=0", kOk},
        {"AT+CNMI=2,1,0,0,0", kOk},
        {"AT+CLIP=1", kOk},
        {"AT+CNMI?", Ok("+CNMI: 2,1,0,0,0")},
        {"AT+CMGF=1", kError},
        {"AT+CSCA?", Ok("+CSCA: \"+79000000000\",145")},
        {"ATH0", kOk}}},
  };
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedModem modem(kPort);
    // Setup runs before the port opens, so the case's starting state holds from the first byte.
    if (c.Setup) c.Setup(modem);
    PortSide port(modem.SlavePath());
    for (const Exchange& e : c.Exchanges) {
      // With echo on, a reply starts with the line and its CR, e.g. "AT\r" then "\r\nOK\r\n".
      EXPECT_EQ(port.Exchange(e.Line), e.Reply) << e.Line;
    }
  }
}

TEST_F(ScriptedModemTest, ReadsInPduModeAndMarksTheMessageRead) {
  modem.SetEcho(false);
  ASSERT_TRUE(modem.Store("SM", 1, kHelloPdu));
  ASSERT_TRUE(modem.Store("SM", 2, kHelloPdu, SmsStat::RecRead));
  // The first read shows status 0 and marks the message read, so the second read shows 1. The 28
  // is the octet count after the service-centre octet: 58 hex digits make 29 octets, less one.
  EXPECT_EQ(port.Exchange("AT+CMGR=1"), "\r\n+CMGR: 0,,28\r\n" + kHelloPdu + "\r\n\r\nOK\r\n");
  EXPECT_EQ(port.Exchange("AT+CMGR=1"), "\r\n+CMGR: 1,,28\r\n" + kHelloPdu + "\r\n\r\nOK\r\n");
  EXPECT_EQ(modem.Stored("SM", 1)->Stat, SmsStat::RecRead);

  // An empty slot: modems differ.
  EXPECT_EQ(port.Exchange("AT+CMGR=3"), kOk);
  // Under Error321 an empty slot answers ERROR or, with AT+CMEE=1, the numbered +CMS error.
  modem.SetEmptySlotReply(EmptySlotReply::Error321);
  EXPECT_EQ(port.Exchange("AT+CMGR=3"), kError);
  EXPECT_EQ(port.Exchange("AT+CMEE=1"), kOk);
  EXPECT_EQ(port.Exchange("AT+CMGR=3"), "\r\n+CMS ERROR: 321\r\n");

  // Message 0 exists only where indexes start at 0; the range moves with it.
  EXPECT_FALSE(modem.Store("SM", 0, kHelloPdu));
  // While indexes start at 1, index 0 is out of range and answered with 321.
  EXPECT_EQ(port.Exchange("AT+CMGR=0"), "\r\n+CMS ERROR: 321\r\n");
  modem.SetFirstIndex(0);
  ASSERT_TRUE(modem.Store("SM", 0, kHelloPdu, SmsStat::RecRead));
  EXPECT_EQ(port.Exchange("AT+CMGR=0"), "\r\n+CMGR: 1,,28\r\n" + kHelloPdu + "\r\n\r\nOK\r\n");
  // With the first index 0, the 20 SM slots run from 0 to 19, so 20 is refused.
  EXPECT_FALSE(modem.Store("SM", 20, kHelloPdu));
  EXPECT_EQ(port.Exchange("AT+CMGR=20"), "\r\n+CMS ERROR: 321\r\n");
}

// AT+CMGR reads only the selected memory, so the ME message is unseen until AT+CPMS selects ME.
TEST_F(ScriptedModemTest, ReadsFromTheSelectedMemoryAndListsIt) {
  modem.SetEcho(false);
  ASSERT_TRUE(modem.Store("ME", 3, kHelloPdu));
  EXPECT_EQ(port.Exchange("AT+CMGR=3"), kOk);
  // The counts are used and total for the read, write and receive memories: ME holds 1 of 50, SM 0
  // of 20.
  EXPECT_EQ(port.Exchange("AT+CPMS=\"ME\""), Ok("+CPMS: 1,50,0,20,0,20"));
  // Listing with status 4 shows the unread message and marks it read, as the later listing with
  // status 1 shows.
  EXPECT_EQ(port.Exchange("AT+CMGL=4"), Ok("+CMGL: 3,0,,28\r\n" + kHelloPdu));
  EXPECT_EQ(port.Exchange("AT+CMGL"), kOk);  // nothing unread is left
  EXPECT_EQ(port.Exchange("AT+CMGL=1"), Ok("+CMGL: 3,1,,28\r\n" + kHelloPdu));
}

// A lone index, or flag 0, deletes only that slot, and an empty slot still gets OK. Flags 1 to 4
// ignore the index and delete by status: 1 read, 2 also stored sent, 3 also stored unsent, 4
// everything.
TEST(ScriptedModemDeleteTest, DeletesOneIndexOrByFlag) {
  struct Case {
    std::string Line;
    std::vector<int> Left;  // of 1 unread, 2 read, 3 stored sent, 4 stored unsent
  };
  const std::vector<Case> cases = {
      {"AT+CMGD=2", {1, 3, 4}},   {"AT+CMGD=1", {2, 3, 4}},   {"AT+CMGD=5", {1, 2, 3, 4}},
      {"AT+CMGD=1,0", {2, 3, 4}}, {"AT+CMGD=9,1", {1, 3, 4}}, {"AT+CMGD=1,2", {1, 4}},
      {"AT+CMGD=1,3", {1}},       {"AT+CMGD=1,4", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // A fresh modem for each case, since every delete changes the store.
    ScriptedModem modem(kPort);
    modem.SetEcho(false);
    modem.Store("SM", 1, kHelloPdu, SmsStat::RecUnread);
    modem.Store("SM", 2, kHelloPdu, SmsStat::RecRead);
    modem.Store("SM", 3, kHelloPdu, SmsStat::StoSent);
    modem.Store("SM", 4, kHelloPdu, SmsStat::StoUnsent);
    PortSide port(modem.SlavePath());
    EXPECT_EQ(port.Exchange(c.Line), kOk);
    std::vector<int> left;
    for (int i = 1; i <= 4; ++i) {
      if (modem.Stored("SM", i)) left.push_back(i);
    }
    EXPECT_EQ(left, c.Left);
  }
}

TEST_F(ScriptedModemTest, DeleteRefusesWhatNoModemTakes) {
  modem.SetEcho(false);
  EXPECT_EQ(port.Exchange("AT+CMEE=1"), kOk);
  // Index 21 is past the 20 SM slots.
  EXPECT_EQ(port.Exchange("AT+CMGD=21"), "\r\n+CMS ERROR: 321\r\n");
  // Both a flag past 4 and an index that is not a number get 302.
  EXPECT_EQ(port.Exchange("AT+CMGD=1,5"), "\r\n+CMS ERROR: 302\r\n");
  EXPECT_EQ(port.Exchange("AT+CMGD=x"), "\r\n+CMS ERROR: 302\r\n");
  // As the library clears a memory: the line ends in CR LF and goes past the engine.
  modem.Store("SM", 7, kHelloPdu);
  // The LF after the CR is not recorded as a further line: the last command is the delete itself.
  port.Send("AT+CMGD=1,4\r\n");
  EXPECT_EQ(port.ReadReply(), kOk);
  EXPECT_EQ(modem.UsedCount("SM"), 0);
  EXPECT_EQ(modem.Commands().back(), "AT+CMGD=1,4");
}

TEST_F(ScriptedModemTest, SendsWithThePromptAndChecksTheLength) {
  const std::string submit = "0011000B919761214365F70000AA0AE8329BFD4697D9EC37";  // 23 octets after the 00
  // With echo on, the prompt follows the echoed line.
  EXPECT_EQ(port.Exchange("AT+CMGS=23"), "AT+CMGS=23\r\r\n> ");
  port.Send(submit + "\x1a");
  // Accepted messages get references counting up from 0.
  EXPECT_EQ(port.ReadReply(), submit + Ok("+CMGS: 0"));  // echo on: the PDU comes back too
  EXPECT_EQ(port.Exchange("ATE0"), "ATE0\r\r\nOK\r\n");

  EXPECT_EQ(port.Exchange("AT+CMGS=23"), "\r\n> ");
  port.Send(submit + "\x1a");
  EXPECT_EQ(port.ReadReply(), Ok("+CMGS: 1"));

  // A length that counts the service-centre octet too, and text that is no PDU.
  EXPECT_EQ(port.Exchange("AT+CMGS=24"), "\r\n> ");
  port.Send(submit + "\x1a");
  // 24 does not match the 23 octets after the service centre, so the send is refused.
  EXPECT_EQ(port.ReadReply(), kError);
  EXPECT_EQ(port.Exchange("AT+CMEE=1"), kOk);
  EXPECT_EQ(port.Exchange("AT+CMGS=3"), "\r\n> ");
  port.Send("00112\x1a");
  // An odd count of hex digits is no PDU: 304, numbered because AT+CMEE=1 is on.
  EXPECT_EQ(port.ReadReply(), "\r\n+CMS ERROR: 304\r\n");

  // ESC cancels: nothing is sent.
  EXPECT_EQ(port.Exchange("AT+CMGS=23"), "\r\n> ");
  port.Send(submit + "\x1b");
  // ESC ends the entry with a plain OK and no reference.
  EXPECT_EQ(port.ReadReply(), kOk);

  // Refused sends are recorded with false and -1; the entry cancelled by ESC leaves no record.
  EXPECT_THAT(modem.SentPdus(), ElementsAre(SentPdu{23, submit, true, 0}, SentPdu{23, submit, true, 1},
                                            SentPdu{24, submit, false, -1}, SentPdu{3, "00112", false, -1}));
  // The next message gets the next reference; the refused ones used none.
  EXPECT_EQ(port.Exchange("AT+CMGS=23"), "\r\n> ");
  port.Send(submit + "\x1a");
  EXPECT_EQ(port.ReadReply(), Ok("+CMGS: 2"));
  // The four recorded sends plus this one make five.
  EXPECT_TRUE(modem.WaitForSentPdus(5));
}

TEST_F(ScriptedModemTest, OverridesReplaceTheAnswerForAsManyLinesAsAsked) {
  EXPECT_EQ(port.Exchange("AT+CMEE=1"), "AT+CMEE=1\r\r\nOK\r\n");
  // Override patterns ignore case and take * for any rest, as at+csq matching AT+CSQ shows.
  modem.Override("AT+C*", Reaction::Raw("\r\nanything\r\n\r\nOK\r\n"));
  modem.Override("at+csq", Reaction::Error(30), 1);
  modem.Override("AT+CGMM", Reaction::Silent(), 1);
  // The first AT+CSQ gets the counted at+csq override. With its count of 1 used up, the catch-all
  // AT+C* answers the second.
  EXPECT_EQ(port.Exchange("AT+CSQ"), "AT+CSQ\r\r\n+CME ERROR: 30\r\n");
  EXPECT_EQ(port.Exchange("AT+CSQ"), "AT+CSQ\r\r\nanything\r\n\r\nOK\r\n");
  // An overridden line changes nothing in the modem: echo stays on.
  EXPECT_EQ(port.Exchange("AT+CMEE=0"), "AT+CMEE=0\r\r\nanything\r\n\r\nOK\r\n");
  // AT+CMEE=0 never ran, so the error mode is still 1.
  EXPECT_EQ(modem.ErrorMode(), 1);

  // A silent line gets nothing at all, not even its echo: the next reply is all that comes.
  port.Send("AT+CGMM\r");
  // Five lines so far, the silent AT+CGMM among them, so it is dealt with before the next
  // exchange.
  ASSERT_TRUE(modem.WaitForAnswered(5));
  EXPECT_EQ(port.Exchange("AT"), "AT\r\r\nOK\r\n");
  // The count-1 silent override is used up, so AT+CGMM now falls to the AT+C* override.
  EXPECT_EQ(port.Exchange("AT+CGMM"), "AT+CGMM\r\r\nanything\r\n\r\nOK\r\n");

  // Without overrides the modem answers for itself again, AT+CMGS with its prompt.
  modem.ClearOverrides();
  EXPECT_EQ(port.Exchange("AT+CGMM"), "AT+CGMM\r\r\nSM-1\r\n\r\nOK\r\n");
  modem.Override("AT+CMGS=*", Reaction::Error(500));
  // The code shows as +CMS because AT+CMGS is a message command, where AT+CSQ got +CME.
  EXPECT_EQ(port.Exchange("AT+CMGS=23"), "AT+CMGS=23\r\r\n+CMS ERROR: 500\r\n");
  EXPECT_EQ(port.Exchange("AT"), "AT\r\r\nOK\r\n");  // no PDU awaited
}

// Message commands such as AT+CMGR get +CMS and others +CME. An error with no code stays plain
// ERROR even under AT+CMEE=1, and under AT+CMEE=2 a code is given as text.
TEST_F(ScriptedModemTest, ErrorOverridesNumberAsTheCommandsFamily) {
  modem.SetEcho(false);
  modem.Override("AT+CMGR=*", Reaction::Error(500));
  modem.Override("AT+CGMI", Reaction::Error(10));
  modem.Override("AT+CBC", Reaction::Error());
  EXPECT_EQ(port.Exchange("AT+CMGR=1"), kError);
  EXPECT_EQ(port.Exchange("AT+CMEE=1"), kOk);
  EXPECT_EQ(port.Exchange("AT+CMGR=1"), "\r\n+CMS ERROR: 500\r\n");
  EXPECT_EQ(port.Exchange("AT+CGMI"), "\r\n+CME ERROR: 10\r\n");
  EXPECT_EQ(port.Exchange("AT+CBC"), kError);
  EXPECT_EQ(port.Exchange("AT+CMEE=2"), kOk);
  EXPECT_EQ(port.Exchange("AT+CGMI"), "\r\n+CME ERROR: SIM not inserted\r\n");
}

TEST_F(ScriptedModemTest, InjectedLinesLandWhereAsked) {
  modem.SetEcho(false);
  // Inside the next reply, after a given count of its bytes.
  modem.InjectInNextReply(urc::Cmti("SM", 3), 4);
  // Offset 4 puts the line after "\r\nSM", splitting the body "SM-1".
  EXPECT_EQ(port.Exchange("AT+CGMM"), "\r\nSM" + urc::Cmti("SM", 3) + "-1\r\n\r\nOK\r\n");
  // The injection covers one reply only.
  EXPECT_EQ(port.Exchange("AT+CGMM"), Ok("SM-1"));

  // Ahead of a command's own answer, every time it comes.
  modem.Override("AT+CSQ", Reaction::Normal().WithInjected(urc::Line("^RSSI: 17"), 0));
  // Offset 0 puts the line before the answer, on every AT+CSQ, since this override has no count.
  EXPECT_EQ(port.Exchange("AT+CSQ"), "\r\n^RSSI: 17\r\n" + Ok("+CSQ: 17,99"));
  // Past the end: right after the reply.
  modem.Override("AT+CPIN=*", Reaction::Normal().WithInjected(urc::Line("+CPIN: READY"), 1000));
  modem.RequirePin("1234");
  port.Send("AT+CPIN=\"1234\"\r");
  const std::string ready = kOk + "\r\n+CPIN: READY\r\n";
  EXPECT_EQ(port.ReadExactly(ready.size()), ready);

  // Between replies.
  const std::string ring = "\r\nRING\r\n\r\n+CLIP: \"+79161234567\",145\r\n";
  // Outside any reply, injected lines go out at once, in order.
  modem.Inject(urc::Ring() + urc::Clip("+79161234567"));
  EXPECT_EQ(port.ReadExactly(ring.size()), ring);
  const std::string direct = "\r\n+CMT: ,28\r\n" + kHelloPdu + "\r\n";
  modem.Inject(urc::Cmt(kHelloPdu));
  EXPECT_EQ(port.ReadExactly(direct.size()), direct);
  EXPECT_TRUE(modem.WaitForOutputDone());

  // A new message: stored at the first free index, and announced once AT+CNMI asks for it.
  modem.Store("SM", 1, kHelloPdu);
  // Slot 1 is taken, so the new message goes to 2. No +CMTI is sent, since AT+CNMI has not asked
  // for one; the plain OK of the next exchange shows nothing came before it.
  EXPECT_EQ(modem.ReceiveNew("SM", kHelloPdu), 2);
  EXPECT_TRUE(modem.WaitForOutputDone());
  EXPECT_EQ(port.Exchange("AT+CNMI=2,1,0,0,0"), kOk) << "no announcement before";
  // Now stored at 3 and announced with +CMTI.
  EXPECT_EQ(modem.ReceiveNew("SM", kHelloPdu), 3);
  EXPECT_EQ(port.ReadExactly(urc::Cmti("SM", 3).size()), urc::Cmti("SM", 3));
  // Slot 2 is still unread: status 0.
  EXPECT_EQ(port.Exchange("AT+CMGR=2"), "\r\n+CMGR: 0,,28\r\n" + kHelloPdu + "\r\n\r\nOK\r\n");
}

TEST_F(ScriptedModemTest, AnInjectionGoesAheadOfADelayedAnswer) {
  modem.SetEcho(false);
  modem.Override("AT+CGMM", Reaction::Normal().Delay(1000));
  port.Send("AT+CGMM\r");
  // Waits for the line to arrive, so the injection comes while the 1000 ms delayed answer is still
  // pending.
  ASSERT_TRUE(modem.WaitForCommand("AT+CGMM"));
  modem.Inject(urc::Line("Call Ready"));
  EXPECT_EQ(port.ReadReply(), "\r\nCall Ready\r\n" + Ok("SM-1"));
}

TEST_F(ScriptedModemTest, ChunkedRepliesArriveWholeInSeveralReads) {
  modem.SetEcho(false);
  // Each set of chunk sizes must split the reply over more than one read and still deliver it
  // whole.
  for (const std::vector<size_t>& sizes : {std::vector<size_t>{1}, std::vector<size_t>{3, 5}}) {
    modem.SetChunking(sizes, 5);
    // Reset so each set is counted alone.
    port.reads = 0;
    EXPECT_EQ(port.Exchange("AT+CPMS?"), Ok("+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20"));
    EXPECT_GT(port.reads, 1);
  }
}

TEST_F(ScriptedModemTest, InjectionsFromAnotherThreadNeverBreakALineOrAReply) {
  constexpr size_t kRounds = 30;
  const std::string injected = urc::Line("^BOOT: 1,2,3");
  const std::string reply = Ok("ScriptedModem");
  modem.SetEcho(false);
  modem.SetChunking({1, 2, 7}, 0);
  // The injector waits for the i-th command before its i-th injection, so each injection races a
  // reply being written in chunks of 1, 2 and 7 bytes.
  std::thread injector([&] {
    for (size_t i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(modem.WaitForCommandCount(i));
      modem.Inject(injected);
    }
  });
  for (size_t i = 1; i <= kRounds; ++i) {
    port.Send("AT+CGMI\r");
    ASSERT_TRUE(modem.WaitForAnswered(i));
  }
  injector.join();
  // Each round adds one injected line and one reply, so 30 times both sizes is every byte.
  std::string all = port.ReadExactly(kRounds * (injected.size() + reply.size()));

  // Each injected line is whole wherever it landed; without them the replies are intact and in order.
  size_t count = 0;
  // The search restarts from the front after each erase. What is left once every whole injected
  // line is removed must be exactly 30 replies.
  for (size_t at = all.find(injected); at != std::string::npos; at = all.find(injected)) {
    all.erase(at, injected.size());
    ++count;
  }
  EXPECT_EQ(count, kRounds);
  std::string replies;
  for (size_t i = 0; i < kRounds; ++i)
    replies += reply;
  EXPECT_EQ(all, replies);
}

TEST_F(ScriptedModemTest, HangingUpDropsThePortsLine) {
  modem.SetEcho(false);
  EXPECT_EQ(port.Exchange("AT"), kOk);
  modem.HangUp();
  EXPECT_TRUE(modem.HungUp());
  pollfd p{port.Fd(), POLLIN, 0};
  // After HangUp the port's side sees POLLHUP and read gives no byte.
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kReplyMs)), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  char byte;
  EXPECT_LE(::read(port.Fd(), &byte, 1), 0);
}

TEST_F(ScriptedModemTest, AHangUpReactionDropsTheLineInsteadOfAnswering) {
  modem.Override("AT+CSQ", Reaction::HangUpNow());
  port.Send("AT+CSQ\r");
  pollfd p{port.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kReplyMs)), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  // The dropped line still counts as an answered line.
  EXPECT_TRUE(modem.WaitForAnswered(1));
  EXPECT_TRUE(modem.HungUp());
}

TEST_F(ScriptedModemTest, ARestartLosesTheSettingsAndTheUnwrittenReplyAndAsksForThePinAgain) {
  modem.RequirePin("1234");
  EXPECT_EQ(port.Exchange("ATE0"), "ATE0\r" + kOk);
  EXPECT_EQ(port.Exchange("AT+CPIN=\"1234\""), kOk);
  EXPECT_EQ(port.Exchange("AT+CMEE=1"), kOk);
  EXPECT_EQ(port.Exchange("AT+CNMI=2,1,0,0,0"), kOk);
  // A 60-second delay keeps the AT+CGMM answer unwritten when the restart comes, so it is lost.
  modem.Override("AT+CGMM", Reaction::Normal().Delay(60000), 1);
  port.Send("AT+CGMM\r");
  ASSERT_TRUE(modem.WaitForCommand("AT+CGMM"));

  modem.Restart();
  // With a PIN required, the start-up lines end at +CPIN: SIM PIN.
  const std::string startUp = urc::Line("RDY") + urc::Line("+CFUN: 1") + urc::Line("+CPIN: SIM PIN");
  EXPECT_EQ(port.ReadExactly(startUp.size()), startUp);
  EXPECT_TRUE(modem.WaitForAnswered(modem.CommandCount(), 0)) << "the lost reply counts as answered";
  EXPECT_TRUE(modem.Echo());
  EXPECT_EQ(modem.ErrorMode(), 0);
  EXPECT_EQ(modem.GetPinState(), PinState::SimPin);
  // The next reply is the next line's own: nothing of the lost one comes.
  EXPECT_EQ(port.Exchange("AT+CNMI?"), "AT+CNMI?\r" + Ok("+CNMI: 0,0,0,0,0"));
  // Plain ERROR rather than +CMS, as AT+CMEE went back to 0.
  EXPECT_EQ(port.Exchange("AT+CMGR=1"), "AT+CMGR=1\r" + kError) << "the SIM waits for its PIN";
}

TEST_F(ScriptedModemTest, ARestartWithAReadySimAnnouncesItselfInFullOrNotAtAll) {
  EXPECT_EQ(port.Exchange("ATE0"), "ATE0\r" + kOk);
  modem.Restart();
  // A ready SIM adds Call Ready and SMS Ready after +CPIN: READY.
  const std::string startUp = urc::Line("RDY") + urc::Line("+CFUN: 1") + urc::Line("+CPIN: READY") +
                              urc::Line("Call Ready") + urc::Line("SMS Ready");
  EXPECT_EQ(port.ReadExactly(startUp.size()), startUp);
  EXPECT_EQ(modem.GetPinState(), PinState::Ready);

  EXPECT_EQ(port.Exchange("ATE0"), "ATE0\r" + kOk) << "echo is back on";
  // An empty list restarts with no start-up lines at all.
  modem.Restart({});
  EXPECT_TRUE(modem.WaitForOutputDone());
  EXPECT_EQ(port.Exchange("AT"), "AT\r" + kOk) << "a silent restart shows only by its echo";
}

// A SIM busy for a while: the modem goes on reading lines, and their answers come in order once it resumes.
TEST_F(ScriptedModemTest, AStallHoldsEveryAnswerUntilResumed) {
  modem.SetEcho(false);
  modem.Override("AT+CGMM", Reaction::Normal().Stalling(), 1);
  port.Send("AT+CGMM\r");
  port.Send("AT+CGMI\r");
  // Both lines are taken in while the stall holds their answers.
  ASSERT_TRUE(modem.WaitForCommandCount(2));
  ASSERT_TRUE(modem.WaitForStall());  // or the resume would come before the stall
  // A done that never holds makes ReadUntil wait the full 100 ms; the empty result shows nothing
  // was written.
  EXPECT_EQ(port.ReadUntil([](const std::string&) { return false; }, 100), "") << "nothing while stalled";
  modem.Resume();
  const std::string both = Ok("SM-1") + Ok("ScriptedModem");
  // Answers come in line order.
  EXPECT_EQ(port.ReadExactly(both.size()), both);

  // A stall asked for from outside holds unsolicited lines too; they go first once it ends, as at any chunk
  // boundary.
  modem.Stall();
  modem.Inject(urc::Line("RING"));
  port.Send("AT\r");
  ASSERT_TRUE(modem.WaitForCommandCount(3));
  EXPECT_EQ(port.ReadUntil([](const std::string&) { return false; }, 100), "");
  modem.Resume();
  const std::string all = urc::Line("RING") + kOk;
  // The held RING goes out before the held OK.
  EXPECT_EQ(port.ReadExactly(all.size()), all);
}

// A modem that takes its time over each line: every answer comes at least the pace after its line and after
// the answer before it, also those held by a stall, and in order. Only lower bounds from times taken before
// the modem could act are checked, which a busy machine never breaks.
TEST_F(ScriptedModemTest, APaceSpacesEveryAnswerAlsoAfterAStall) {
  constexpr int64_t kPaceMs = 150;
  modem.SetEcho(false);
  modem.SetPace(kPaceMs);
  const auto readAnswerAt = [&](const std::string& answer) {
    EXPECT_EQ(port.ReadExactly(answer.size()), answer);
    return NowMs();
  };
  const int64_t sent = NowMs();
  port.Send("AT+CGMM\r");
  port.Send("AT+CGMI\r");
  EXPECT_GE(readAnswerAt(Ok("SM-1")) - sent, kPaceMs);
  // The second answer comes at least two paces after sending: one pace for its line and one after
  // the first answer.
  EXPECT_GE(readAnswerAt(Ok("ScriptedModem")) - sent, 2 * kPaceMs);

  modem.Stall();
  port.Send("AT+CGMR\r");
  port.Send("AT\r");
  ASSERT_TRUE(modem.WaitForCommandCount(4));
  const int64_t resumed = NowMs();
  modem.Resume();
  readAnswerAt(Ok("1.0"));
  // The first held answer may come right at the resume; the second must wait a pace after it, so
  // at least 150 ms after the resume.
  EXPECT_GE(readAnswerAt(kOk) - resumed, kPaceMs);
}

// Line glitches and modems that keep their own ways: a damaged answer to a line the modem acted on, ESC
// that cancels a text entry left open (and is nothing outside one), an echo that ATE0 does not stop.
TEST_F(ScriptedModemTest, GarbledAnswersTextEntryAndAnEchoThatStays) {
  modem.SetEcho(false);
  // Garble answers with those bytes instead of the reply, yet the command still took effect: the
  // modem now takes text.
  modem.Override("AT+CMGS=*", Reaction::Garble("\r\n}"), 1);
  port.Send("AT+CMGS=23\r");
  EXPECT_EQ(port.ReadExactly(3), "\r\n}");
  port.Send("AT+CGMM\r");  // text now, not a command
  port.Send("\x1b");
  // ESC ends the entry: OK, and nothing sent.
  EXPECT_EQ(port.ReadReply(), kOk);
  EXPECT_THAT(modem.SentPdus(), IsEmpty());
  EXPECT_EQ(port.Exchange("\x1b"
                          "AT"),
            kOk)
      << "ESC outside text entry is ignored";

  // StartTextEntry opens an entry with no command line. Text typed in an entry is never recorded,
  // so the list holds only the AT+CMGS line, the AT after the stray ESC and the last AT+CGMM.
  modem.StartTextEntry(23);
  port.Send("AT\r");
  port.Send("\x1b");
  EXPECT_EQ(port.ReadReply(), kOk);
  EXPECT_EQ(port.Exchange("AT+CGMM"), Ok("SM-1"));
  EXPECT_THAT(modem.Commands(), ElementsAre("AT+CMGS=23", "AT", "AT+CGMM"));

  modem.SetEchoOffIgnored(true);
  // ATE1 comes in with echo off, so its reply has no echo; echo is then on, and ATE0 leaves it on.
  EXPECT_EQ(port.Exchange("ATE1"), kOk);
  EXPECT_EQ(port.Exchange("ATE0"), "ATE0\r" + kOk);
  EXPECT_EQ(port.Exchange("AT"), "AT\r" + kOk);
  EXPECT_TRUE(modem.Echo());
}

TEST_F(ScriptedModemTest, RecordsEveryLineAndByte) {
  port.Send("AT\r");
  // The LF after the CR does not make a line of its own.
  port.Send("ATE0\r\n");
  port.Send("noise\r");
  // Backspace removes the X from the recorded command, while ReceivedBytes keeps the raw bytes.
  port.Send("AT+CGMX\x08M\r");
  ASSERT_TRUE(modem.WaitForCommandCount(4));
  EXPECT_THAT(modem.Commands(), ElementsAre("AT", "ATE0", "noise", "AT+CGMM"));
  EXPECT_EQ(modem.ReceivedBytes(), "AT\rATE0\r\nnoise\rAT+CGMX\x08M\r");
  // Gives the matching command's index, here ATE0 at 1.
  EXPECT_EQ(modem.WaitForCommand("ate*"), 1u);
  // Searching from index 2 skips "noise" and finds AT+CGMM at 3.
  EXPECT_EQ(modem.WaitForCommand("AT*", kReplyMs, 2), 3u);
  EXPECT_EQ(modem.WaitForCommand("AT+CSQ", 50), std::nullopt);
  // A line without AT is noise: no answer.
  ASSERT_TRUE(modem.WaitForAnswered(4));
  // Only AT, ATE0 and AT+CGMM are answered; after ATE0 the echo stops.
  EXPECT_EQ(port.ReadReply(), "AT\r\r\nOK\r\nATE0\r\r\nOK\r\n" + Ok("SM-1"));
}

TEST(DeliverPduTest, EncodesTheSenderTheTimeAndSevenBitText) {
  EXPECT_EQ(DeliverPdu("+79161234567", "hellohello", "250101120000"), kHelloPdu);
  // National number, odd digit count, and characters outside ASCII's shared part (the escape table, '@').
  EXPECT_EQ(DeliverPdu("12345", "@[", "991231235959"),
            "000405812143F5000099211332959500"
            "03800D0F");
  // An alphanumeric sender.
  EXPECT_EQ(DeliverPdu("Bank", "A", "250101120000").substr(4, 14), "07D0C2B07B0D00");
  // A backtick is outside the GSM default alphabet, 161 characters are over the 160 of one
  // message, and the time has 10 digits where the others have 12.
  EXPECT_THROW(DeliverPdu("1", "`"), std::invalid_argument);
  EXPECT_THROW(DeliverPdu("1", std::string(161, 'a')), std::invalid_argument);
  EXPECT_THROW(DeliverPdu("1", "a", "2501011200"), std::invalid_argument);
}

// A round trip through the library's decoder: sender and text must come back as encoded, including
// braces, '_' and '@'.
TEST(DeliverPduTest, TheLibrarysDecoderReadsWhatItBuilds) {
  const std::string text = "$GPRMC,123519,A,5545.123,N,03737.456,E,000.0,000.0,170324,,,A*78 {x}";
  TvqPduSms sms(true);
  sms.DecodePdu(DeliverPdu("+79161234567", text, "240317103000"));
  EXPECT_FALSE(sms.Empty);
  EXPECT_EQ(sms.GetNumber(), "79161234567");  // the codec gives international numbers without their '+'
  EXPECT_EQ(sms.GetText(), std::u16string(text.begin(), text.end()));
  sms.DecodePdu(DeliverPdu("Bank", "_@"));
  EXPECT_EQ(sms.GetNumber(), "Bank");
  EXPECT_EQ(sms.GetText(), u"_@");
}

// The first octet gives the count of service-centre octets to skip, and malformed input gives -1.
// E.g. 07 means 7 octets follow, so 8 are skipped before the same 23. 0900 claims 9 octets that
// are not there.
TEST(TpduLengthTest, CountsTheOctetsAfterTheServiceCentre) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"0011000B919761214365F70000AA0AE8329BFD4697D9EC37", 23},
      {"07919761980614F8"
       "11000B919761214365F70000AA0AE8329BFD4697D9EC37",
       23},
      {"0001", 1},
      {"00", -1},
      {"", -1},
      {"001", -1},
      {"00GG", -1},
      {"0900", -1},
  };
  for (const auto& [pdu, length] : cases)
    EXPECT_EQ(TpduLength(pdu), length) << pdu;
}

// Comments, blank lines, CR LF endings and leading spaces are accepted; the text after the sender
// is kept whole, double blanks included.
TEST(SeedModemTest, StoresEveryKindOfLine) {
  ScriptedModem modem(kPort);
  const std::string fault = SeedModem(modem,
                                      "# the demo\n"
                                      "first-index 0\r\n"
                                      "\n"
                                      "capacity SM 5\n"
                                      "SM 0 text +79161234567 $GPRMC,1,A  two blanks kept\n"
                                      "  ME 4 pdu " +
                                          kHelloPdu + "\n");
  EXPECT_EQ(fault, "");
  EXPECT_EQ(modem.Stored("SM", 0),
            (StoredSms{SmsStat::RecUnread, DeliverPdu("+79161234567", "$GPRMC,1,A  two blanks kept")}));
  EXPECT_EQ(modem.Stored("ME", 4), (StoredSms{SmsStat::RecUnread, kHelloPdu}));
  // capacity SM 5 with the first index 0 allows only 0 to 4.
  EXPECT_FALSE(modem.Store("SM", 5, kHelloPdu));
}

TEST(SeedModemTest, NamesTheFirstBadLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SM 1 pdu 0G\n", "line 1: not a PDU in hexadecimal"},
      {"\nSM x pdu 00\n", "line 2: expected <memory> <index> pdu|text ..."},
      {"SM 1 note hi\n", "line 1: expected pdu or text after the index"},
      {"SM 1 text\n", "line 1: text needs a sender"},
      {"SM 1 text +7 `\n", "line 1: not in the GSM default alphabet: `"},
      {"XX 1 pdu 0001\n", "line 1: no such memory or index out of range"},
      {"SM 0 pdu 0001\n", "line 1: no such memory or index out of range"},
      {"first-index 2\n", "line 1: first-index takes 0 or 1"},
      {"capacity SM\n", "line 1: capacity takes a memory and a count"},
  };
  for (const auto& [text, fault] : cases) {
    ScriptedModem modem(kPort);
    // A fresh modem for each case; line numbers count blank lines, as the second case shows.
    EXPECT_EQ(SeedModem(modem, text), fault) << text;
  }
}

// The command, run as a script runs it: a seed file, the path on stdout, SIGTERM to end it.
class ModemCommand {
 public:
  // Writes the seed file into a fresh folder, then starts the command with stdout and stderr on
  // pipes. O_CLOEXEC keeps all pipe ends out of the child except the copies made as its fds 1 and
  // 2. The parent closes the write ends, so its reads see end of file once the child exits.
  explicit ModemCommand(const std::string& seed) {
    char dir[] = "/tmp/scripted_modem_test_XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = dir;
    seedPath_ = dir_ + "/seed.txt";
    std::ofstream(seedPath_) << seed;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args = {SCRIPTED_MODEM_COMMAND, "--port", "7", "--seed", seedPath_};
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn takes argv[0] as the path to run, without searching PATH.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~ModemCommand() {
    // A child still running gets SIGKILL and is then waited for, so none is left behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
    std::remove(seedPath_.c_str());
    ::rmdir(dir_.c_str());
  }

  // Everything on stdout until it holds `lines` lines, or the command ends.
  std::string ReadLines(int lines) { return ReadFrom(out_, lines); }
  std::string Errors() { return ReadFrom(err_, 1); }
  // The exit status after SIGTERM, or after it ended by itself.
  int Stop(bool terminate) {
    if (terminate) ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Cleared so the destructor neither kills nor waits again.
    pid_ = -1;
    // -1 for any end other than a normal exit, such as death by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Reads one byte at a time so nothing past the wanted lines is taken, and stops early at end of
  // file or on an error.
  static std::string ReadFrom(int fd, int lines) {
    std::string text;
    char c;
    while (std::count(text.begin(), text.end(), '\n') < lines && ::read(fd, &c, 1) == 1)
      text += c;
    return text;
  }

  std::string dir_;
  std::string seedPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(ScriptedModemCommandTest, ServesTheSeededPositionAsMessageZeroUntilTerminated) {
  const std::string position = "$GPRMC,123519,A,5545.123,N,03737.456,E,000.0,000.0,170324,,,A*78";
  ModemCommand command("first-index 0\nSM 0 text +79161234567 " + position + "\n");
  // The command prints the line's path, then a line assigning port 7 to that path.
  const std::string printed = command.ReadLines(2);
  const size_t newline = printed.find('\n');
  ASSERT_NE(newline, std::string::npos) << command.Errors();
  const std::string path = printed.substr(0, newline);
  EXPECT_EQ(printed.substr(newline + 1), "GSM_SERIAL_PORTS=7=" + path + "\n");

  PortSide port(path);
  EXPECT_EQ(port.Exchange("ATE0"), "ATE0\r\r\nOK\r\n");
  const std::string reply = port.Exchange("AT+CMGR=0");
  ASSERT_TRUE(reply.starts_with("\r\n+CMGR: 0,,")) << reply;
  // The PDU starts after the CR LF that ends the +CMGR line; the search begins at 2 to skip the
  // opening CR LF.
  const size_t pduStart = reply.find("\r\n", 2) + 2;
  TvqPduSms sms(true);
  sms.DecodePdu(reply.substr(pduStart, reply.find("\r\n", pduStart) - pduStart));
  EXPECT_EQ(sms.GetText(), std::u16string(position.begin(), position.end()));
  // After SIGTERM the command must exit with status 0.
  EXPECT_EQ(command.Stop(true), 0);
}

TEST(ScriptedModemCommandTest, ABadSeedFileEndsItWithTheFaultyLine) {
  ModemCommand command("SM 1 pdu 00\n");
  // A bad seed makes the command exit with 1 by itself and name the line on stderr.
  EXPECT_EQ(command.Stop(false), 1);
  EXPECT_THAT(command.Errors(), ::testing::HasSubstr("line 1: not a PDU in hexadecimal"));
}

}  // namespace
}  // namespace gsm::test
