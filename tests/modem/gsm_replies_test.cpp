// The reply parsers on replies as modems send them: with their echo, with lines of the modem's own in front,
// without their head, to another command, and with a damaged PDU.
#include "gsm/modem/gsm_replies.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gsm/platform/codepage_1251.h"

namespace gsm {
namespace {

// Single-part SMS-DELIVER from 12345 with the text "hello" and a service-centre address: TPDU of 21 octets.
constexpr char kPdu[] = "0591214365F70405912143F500004210622150002105E8329BFD06";

std::string Framed(const std::string& info) {
  return "\r\n" + info + "\r\n\r\nOK\r\n";
}

template <typename T, typename Show>
std::string Shown(const ReplyResult<T>& result, Show show) {
  return result ? show(*result) : std::string("fault: ") + ReplyFaultText(result.Fault());
}

// One kind of reply: the command that asks for it, a good reply, and what the component takes from it.
struct Kind {
  std::string name;
  std::string command;
  std::string reply;
  std::function<std::string(const std::string&)> read;
  std::string expected;
};

std::vector<Kind> Kinds() {
  return {
      {"signal", "AT+CSQ", Framed("+CSQ: 17,99"),
       [](const std::string& r) {
         return Shown(ParseSignalReply(r, "+CSQ:", 1, 0), [](const SignalReply& s) {
           return std::to_string(*s.Level) + "/" + std::to_string(s.Max);
         });
       },
       "17/31"},
      {"battery", "AT+CBC", Framed("+CBC: 1,40"),
       [](const std::string& r) {
         return Shown(ParseBatteryReply(r, "+CBC:", 1, 2), [](const BatteryReply& b) {
           return std::string(*b.Charging ? "charging " : "") + std::to_string(*b.Level);
         });
       },
       "charging 40"},
      {"memory selected", "AT+CPMS=\"SM\",\"SM\"", Framed("+CPMS: 3,20,3,20,3,20"),
       [](const std::string& r) {
         return Shown(ParseMemoryReply(r, false), [](const MemoryReply& m) {
           return std::to_string(m.Used) + "/" + std::to_string(m.Total);
         });
       },
       "3/20"},
      {"memory query", "AT+CPMS?", Framed("+CPMS: \"ME\",4,50,\"SM\",3,20,\"SR\",0,10"),
       [](const std::string& r) {
         return Shown(ParseMemoryReply(r, true), [](const MemoryReply& m) {
           return m.ReadMem + "," + m.WriteMem + "," + m.StoreMem + " " + std::to_string(m.Used) + "/" +
                  std::to_string(m.Total);
         });
       },
       "ME,SM,SR 4/50"},
      {"PIN status", "AT+CPIN?", Framed("+CPIN: SIM PIN"),
       [](const std::string& r) {
         return Shown(ParsePinStatusReply(r), [](const std::string& s) { return s; });
       },
       "SIM PIN"},
      {"read", "AT+CMGR=3", Framed("+CMGR: 0,,21\r\n" + std::string(kPdu)),
       [](const std::string& r) {
         return Shown(DecodeSmsReadReply(r),
                      [](const TvqPduSms& sms) { return sms.Number + ": " + WideToAnsi(sms.Text); });
       },
       "12345: hello"},
      {"manufacturer", "AT+CGMI", Framed("SIMCOM_Ltd"),
       [](const std::string& r) { return ParseDeviceTextReply(r, "AT+CGMI\r"); }, "SIMCOM_Ltd"},
  };
}

// What stands in front of a reply on real modems: its echo (on after a restart), and lines the modem sends
// on its own whenever it likes.
std::vector<std::string> Fronts(const std::string& command) {
  return {"",
          command + "\r",
          "\r\n+CREG: 1\r\n",
          "\r\n+CUSD: 0,\"Balance: 10.00\",15\r\n",
          "\r\nNO CARRIER\r\n",
          "\r\nSMS Ready\r\n",
          "\r\n^SYSSTART\r\n",
          "\r\nUNDER-VOLTAGE WARNNING\r\n",
          command + "\r\r\n+CGREG: 0,1\r\n\r\nRDY\r\n"};
}

TEST(GsmRepliesTest, EveryReplyIsReadFromItsHeadWhateverStandsBeforeIt) {
  for (const Kind& kind : Kinds()) {
    for (const std::string& front : Fronts(kind.command)) {
      EXPECT_EQ(kind.read(front + kind.reply), kind.expected) << kind.name << " after " << front;
    }
  }
}

TEST(GsmRepliesTest, AReplyWithoutItsHeadOrToAnotherCommandAnswersNothing) {
  const std::vector<Kind> kinds = Kinds();
  for (const Kind& kind : kinds) {
    if (kind.name == "manufacturer") continue;  // a device text has no head
    EXPECT_EQ(kind.read("\r\nOK\r\n"), "fault: no head") << kind.name;
    EXPECT_EQ(kind.read(""), "fault: no head") << kind.name;
    EXPECT_EQ(kind.read(Framed("\r\n+CREG: 1")), "fault: no head") << kind.name;
    // The reply of every other kind, as a late reply of the command before would bring it.
    for (const Kind& other : kinds) {
      if (other.name == kind.name || other.name.substr(0, 6) == kind.name.substr(0, 6)) continue;
      EXPECT_EQ(kind.read(other.reply), "fault: no head")
          << kind.name << " given the reply of " << other.name;
    }
  }
  // A line without fields reads nothing and so needs no head: the profiles' battery line of a phone that
  // has none is a bare "AT".
  const ReplyResult<BatteryReply> none = ParseBatteryReply("\r\nOK\r\n", "", 0, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Charging.has_value());
  EXPECT_FALSE(none->Level.has_value());
  EXPECT_EQ(Shown(ParsePinStatusReply(Framed("+CPIN:")), [](const std::string& s) { return s; }),
            "fault: no value");
}

TEST(GsmRepliesTest, FieldsAndScalesFollowTheProfileLine) {
  struct Case {
    std::string reply;
    int levelField;
    int scaleTop;
    std::string expected;
  } cases[] = {
      {Framed("+CSQ: 99,99"), 1, 0, "0/31"},  // "not known" on the usual scale
      {Framed("+CSQ: 99,99"), 1, 100, "99/100"},
      {Framed("+CSQ: low,0"), 1, 0, "0/31"},
      {Framed("+CSQ: 17,99"), 2, 0, "0/31"},  // the second field, 99, is off the scale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        Shown(ParseSignalReply(c.reply, "+CSQ:", c.levelField, c.scaleTop),
              [](const SignalReply& s) { return std::to_string(*s.Level) + "/" + std::to_string(s.Max); }),
        c.expected)
        << c.reply;
  }
  const ReplyResult<MemoryReply> noNames = ParseMemoryReply(Framed("+CPMS: ,x,,\"ME\",1,2"), true);
  ASSERT_TRUE(noNames);
  EXPECT_EQ(noNames->ReadMem, "");
  EXPECT_EQ(noNames->WriteMem, "ME");
  EXPECT_EQ(noNames->Used, -1);
  EXPECT_EQ(noNames->Total, -1);
  const ReplyResult<BatteryReply> siemens =
      ParseBatteryReply("AT^SBC?\r" + Framed("^SBC: 0,73,0"), ReplyHeadOf("AT^SBC?<cr>"), 1, 2);
  ASSERT_TRUE(siemens);
  EXPECT_EQ(siemens->Level, 73);
}

TEST(GsmRepliesTest, TheHeadComesFromTheCommandLine) {
  struct Case {
    const char* command;
    const char* head;
  } cases[] = {
      {"AT+CSQ<cr>", "+CSQ:"},
      {"AT^SBC?<cr>", "^SBC:"},
      {"at+cbc\r", "+CBC:"},
      {"AT+CPMS=<q>SM<q><cr>", "+CPMS:"},
      {"AT+CMGR=<SMSid><cr>", "+CMGR:"},
      {"ATZ<cr>", ""},
      {"AT<cr>", ""},
      {"AT&F", ""},
      {"", ""},
      {"+CSQ", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyHeadOf(c.command), c.head) << c.command;
}

// A reply that carries another command's information line is a late answer of an earlier line; its own
// head, the lines a modem sends on its own, a head no command sends, the echo and a PDU line are no sign of
// one.
TEST(GsmRepliesTest, AnotherCommandsHeadTellsAReplyToAnotherLine) {
  const std::vector<std::string> heads = {"+CPMS:", "+CMGR:", "+CMGD:", "+CSQ:", "^SBC:", "+CPIN:", "+CGMI:"};
  const std::string read = Framed("+CMGR: 0,,21\r\n" + std::string(kPdu));
  struct Case {
    const char* command;
    std::string reply;
    bool another;
  } cases[] = {
      {"AT+CPMS=\"SM\",\"SM\"\r", read, true},
      {"AT+CMGR=2\r", Framed("+CPMS: 3,20,3,20"), true},
      {"AT+CSQ\r", Framed("^SBC: 0,73,0"), true},
      {"AT+CMGD=1\r", Framed("+CSQ: 17,99"), true},
      {"AT+CPMS=\"SM\",\"SM\"\r", Framed("+CPMS: 3,20,3,20"), false},
      {"AT+CMGR=2\r", read, false},
      {"AT+CMGR=2\r", "\r\nOK\r\n", false},  // an empty slot: nothing tells
      {"AT+CMGR=2\r", "AT+CMGR=2\r" + read, false},
      {"AT+CMGR=2\r", Framed("+CPMS: 3,20,3,20") + read, false},  // its own head too
      {"at^sbc?\r", Framed("^SBC: 0,73,0"), false},
      {"AT+CSQ\r", "\r\n+CREG: 1\r\n\r\nRDY\r\n" + Framed("+CSQ: 17,99"), false},
      {"AT+CMGD=1\r", Framed("+CMTI: \"SM\",3"), false},
      {"AT+CMGR=2\r", "\r\n^SRVST: 2\r\n" + read, false},  // a maker's line of its own
      {"AT+CMGD=1\r", Framed("+QIND: \"SMS DONE\""), false},
      {"ATZ\r", Framed("+CPMS: 3,20,3,20"), false},  // no head of its own to tell by
      {"0011000B919701234567F70000AA05E8329BFD06\x1a", Framed("+CPMS: 3,20,3,20"), false},
      {"AT+CGMI\r", Framed("+CPMS"), false},  // a name, no head
  };
  for (const Case& c : cases)
    EXPECT_EQ(AnswersAnotherCommand(c.reply, c.command, heads), c.another)
        << c.command << " given " << c.reply;
}

TEST(GsmRepliesTest, DamagedReadRepliesAreRefusedWithNothingDecoded) {
  const std::string pdu = kPdu;
  std::string notHex = pdu;
  notHex[19] = 'X';  // inside the sender's digits
  struct Case {
    std::string name;
    std::string reply;
    ReplyFault fault;
  } cases[] = {
      {"empty slot", "\r\nOK\r\n", ReplyFault::NoHead},
      {"truncated PDU", Framed("+CMGR: 0,,21\r\n" + pdu.substr(0, pdu.size() - 4)), ReplyFault::BadLength},
      {"PDU longer than its header", Framed("+CMGR: 0,,21\r\n" + pdu + "0000"), ReplyFault::BadLength},
      {"length counting the service centre", Framed("+CMGR: 0,,27\r\n" + pdu), ReplyFault::BadLength},
      {"not hexadecimal", Framed("+CMGR: 0,,21\r\n" + notHex), ReplyFault::NotHex},
      {"odd digit count", Framed("+CMGR: 0,,21\r\n" + pdu + "0"), ReplyFault::OddDigits},
      {"no PDU line", "\r\n+CMGR: 0,,21\r\n\r\nOK\r\n", ReplyFault::NoPdu},
      {"header without a length", Framed("+CMGR: \r\n" + pdu), ReplyFault::NoValue},
      // Whole and as long as its header says, but its address length points past the end.
      {"address length 255", Framed("+CMGR: 0,,18\r\n0004FF91214365870921436587092143658709"),
       ReplyFault::Undecodable},
      {"user-data length 255", Framed("+CMGR: 0,,21\r\n000405912143F5000042106221500021FFE8329BFD06"),
       ReplyFault::Undecodable},
  };
  for (const Case& c : cases) {
    const ReplyResult<TvqPduSms> read = DecodeSmsReadReply(c.reply);
    EXPECT_FALSE(read) << c.name;
    EXPECT_EQ(read.Fault(), c.fault) << c.name << ": " << ReplyFaultText(read.Fault());
  }
  // Lower-case digits are digits, and an alphanumeric header field with a comma is one field.
  std::string lower = pdu;
  for (char& ch : lower)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const ReplyResult<SmsReadReply> read = ParseSmsReadReply(Framed("+CMGR: 1,\"Smith, J\",21\r\n" + lower));
  ASSERT_TRUE(read) << ReplyFaultText(read.Fault());
  EXPECT_EQ(read->Pdu, pdu);
  EXPECT_EQ(read->Length, 21);
}

TEST(GsmRepliesTest, OnlyTheSmsErrorOfAnInvalidIndexSaysTheSlotIsEmpty) {
  const struct {
    std::string reply;
    bool invalidIndex;
  } cases[] = {
      {"\r\n+CMS ERROR: 321\r\n", true},
      {"AT+CMGR=5\r\r\n+CMS ERROR:321\r\n", true},
      {"\r\n+CREG: 1\r\n\r\n+CMS ERROR: 321 \r\n", true},
      {"\r\n+CMS ERROR: 3210\r\n", false},
      {"\r\n+CMS ERROR: 500\r\n", false},
      {"\r\n+CME ERROR: 321\r\n", false},
      {"\r\nERROR\r\n", false},
      {"\r\nOK\r\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsInvalidIndexReply(c.reply), c.invalidIndex) << c.reply;
}

// Some phones pad the PDU line with "FF" octets past the length the header gives: the padding goes, and
// nothing of it reaches the decoder (an 8-bit text would otherwise take each FF for a character).
TEST(GsmRepliesTest, APaddedPduLineIsReadUpToTheHeadersLength) {
  const std::string eightBit = "000405912143F500044210622150002105686F6C6C61";  // "holla", 8-bit data
  struct Case {
    std::string name;
    std::string pdu;
    int length;
    std::string padding;
  } cases[] = {
      {"three FF octets", kPdu, 21, "FFFFFF"},
      {"lower-case digits", kPdu, 21, "ff"},
      {"8-bit text", eightBit, 21, "FFFF"},
  };
  for (const Case& c : cases) {
    const ReplyResult<TvqPduSms> read =
        DecodeSmsReadReply(Framed("+CMGR: 0,," + std::to_string(c.length) + "\r\n" + c.pdu + c.padding));
    ASSERT_TRUE(read) << c.name << ": " << ReplyFaultText(read.Fault());
    TvqPduSms whole(true);
    ASSERT_TRUE(whole.DecodePdu(c.pdu)) << c.name;
    EXPECT_EQ(read->Text, whole.Text) << c.name;
    EXPECT_EQ(read->Number, whole.Number) << c.name;
  }
  // Only whole FF octets are padding; a line shorter than its length stays short.
  const struct {
    std::string name;
    std::string line;
    ReplyFault fault;
  } refused[] = {
      {"another octet after the padding", std::string(kPdu) + "FF00", ReplyFault::BadLength},
      {"another octet before the padding", std::string(kPdu) + "00FF", ReplyFault::BadLength},
      {"half an octet", std::string(kPdu) + "FFF", ReplyFault::OddDigits},
      {"a short line with padding", std::string(kPdu).substr(0, 50) + "FF", ReplyFault::BadLength},
  };
  for (const auto& c : refused) {
    const ReplyResult<TvqPduSms> read = DecodeSmsReadReply(Framed("+CMGR: 0,,21\r\n" + c.line));
    EXPECT_FALSE(read) << c.name;
    EXPECT_EQ(read.Fault(), c.fault) << c.name << ": " << ReplyFaultText(read.Fault());
  }
}

// Every PDU of the decoder's fuzz corpus reads the same padded as it decodes alone: the damaged shapes stay
// refused, the good ones give the same message.
TEST(GsmRepliesTest, TheFuzzCorpusReadsTheSamePaddedAsAlone) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GSM_PDU_CORPUS_DIR)) {
    std::ifstream file(entry.path());
    std::string pdu;
    std::getline(file, pdu);
    ++files;
    const int smsc = pdu.size() >= 2 ? std::stoi(pdu.substr(0, 2), nullptr, 16) : 0;
    const auto length = static_cast<int>(pdu.size() / 2) - 1 - smsc;
    const ReplyResult<TvqPduSms> read =
        DecodeSmsReadReply(Framed("+CMGR: 0,," + std::to_string(length) + "\r\n" + pdu + "FFFFFF"));
    TvqPduSms alone(true);
    const bool decoded = alone.DecodePdu(pdu);
    EXPECT_EQ(static_cast<bool>(read), decoded)
        << entry.path().filename() << ": " << ReplyFaultText(read.Fault());
    if (read && decoded) {
      EXPECT_EQ(read->Text, alone.Text) << entry.path().filename();
      EXPECT_EQ(read->Number, alone.Number) << entry.path().filename();
    }
  }
  EXPECT_GT(files, 0u);
}

TEST(GsmRepliesTest, DeviceTextsKeepOnlyTheDevicesOwnLines) {
  struct Case {
    std::string reply;
    std::string command;
    std::string expected;
  } cases[] = {
      {Framed("SIMCOM_Ltd"), "AT+CGMI\r", "SIMCOM_Ltd"},
      {"AT+CGSN\r" + Framed("490154203237518"), "AT+CGSN\r", "490154203237518"},
      {"at+cgmm\r" + Framed("SIM340"), "AT+CGMM\r", "SIM340"},
      // A modem that restarts announces itself: none of it is the answer.
      {"\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n\r\nCall Ready\r\n\r\nSMS Ready\r\n" +
           Framed("Revision:1137B02"),
       "AT+CGMR\r", "Revision:1137B02"},
      {"\r\n^SYSSTART\r\n\r\nUNDER-VOLTAGE WARNNING\r\n" + Framed("SIEMENS") + "", "AT+CGMI\r", "SIEMENS"},
      {"\r\n+CREG: 1\r\n\r\n+CGREG: 1\r\n\r\n+CUSD: 2\r\n\r\nNO "
       "CARRIER\r\n\r\nMC35i\r\n\r\nRING\r\n\r\nOK\r\n",
       "AT+CGMM\r", "MC35i"},
      // A text of several lines keeps them; only whole known lines go.
      {Framed("SIEMENS\r\nMC35i\r\nREVISION 02.06"), "ATI\r", "SIEMENS\r\nMC35i\r\nREVISION 02.06"},
      {Framed("RINGO 2"), "AT+CGMM\r", "RINGO 2"},
      {"\r\nOK\r\n", "AT+CGMI\r", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseDeviceTextReply(c.reply, c.command), c.expected) << c.reply;
}

}  // namespace
}  // namespace gsm
