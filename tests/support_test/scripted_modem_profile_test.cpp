// The scripted modem against the library's own pieces: the generic device profile run by the AT engine
// through the real serial port, as the modem component will run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gsm/comm/custom_serial_comm.h"
#include "gsm/comm/win32_utils.h"
#include "gsm/modem/at_processor.h"
#include "gsm/modem/pdu_sms.h"
#include "gsm/platform/str_utils.h"
#include "tests/support/scripted_modem.h"

namespace gsm::test {
namespace {

// The same number goes to the scripted modem and to comm's port number.
constexpr uint32_t kPort = 6;

// The engine with the modem component's ids for the groups of the initialisation and the message
// operations, and the placeholders those groups carry.
class ProfileEngine : public TvqCustomATProcessor {
 public:
  std::map<std::string, std::string> Values;  // placeholder -> text, set before a group runs

  // Linear scan of the fixed table, comparing with SameText; a name not in it gives 0.
  static int Id(const std::string& name) {
    static const std::map<std::string, int> kIds = {{"gsmInit", 200},
                                                    {"gsmGetModel", 202},
                                                    {"gsmGetIMEI", 203},
                                                    {"gsmGetVersion", 204},
                                                    {"gsmGetManufacturer", 205},
                                                    {"gsmSetPDUMode", 207},
                                                    {"gsmGetBatteryStatus", 208},
                                                    {"gsmGetSignalStatus", 209},
                                                    {"gsmSMSNotifyEnable", 210},
                                                    {"gsmRingNotifyEnable", 211},
                                                    {"gsmSetSMSMem", 212},
                                                    {"gsmGetSMSMem", 213},
                                                    {"gsmGetPINStatus", 216},
                                                    {"gsmSetPIN", 217},
                                                    {"gsmGetIMSI", 218},
                                                    {"gsmSMSDelete", 300},
                                                    {"gsmSendSMSPdu", 301},
                                                    {"gsmSMSReadPDU", 302}};
    for (const auto& [known, id] : kIds) {
      if (SameText(known, name)) return id;
    }
    return 0;
  }
  // Every profile entry's id comes from its name through Id.
  int CommandIdByName(const TATCommand& Entry) override { return Id(Entry.Name); }
  // After the base decoding, each placeholder in Values is replaced wherever it occurs: with
  // Values["<PIN>"] = "4321", a line holding <PIN> comes out with 4321 in its place.
  std::string DecodeCommand(const std::string& Text) override {
    std::string text = TvqCustomATProcessor::DecodeCommand(Text);
    for (const auto& [placeholder, value] : Values) {
      for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), value);
    }
    return text;
  }
  // An unknown group name runs id 0.
  bool Run(const std::string& group) { return ExecuteCommand(Id(group)); }
  std::string Body() const { return LastReply().Body; }
};

class ScriptedModemProfileTest : public ::testing::Test {
 protected:
  // The driver is added and selected and the engine made active before comm starts handing it
  // data.
  ScriptedModemProfileTest() {
    engine.AddDriver("Nokia 6230i", LoadResourceText("gsm_Nokia6230i"));
    engine.SelectDriver(0);
    engine.SetActive(true);
    comm.SetComPortNo(kPort);
    comm.UseMainThread = false;
    comm.SetDataProcessor(&engine);
    comm.SetActive(true);
  }
  // Stops the port before detaching the engine, so no data reaches a processor being torn down.
  ~ScriptedModemProfileTest() override {
    comm.SetActive(false);
    comm.SetDataProcessor(nullptr);
  }

  // Declared first, so the modem's line exists before comm opens it in the constructor, and it is
  // destroyed last.
  ScriptedModem modem{kPort};
  ProfileEngine engine;
  TvqComm comm;
};

TEST_F(ScriptedModemProfileTest, TheInitialisationGroupsGetTheirReplies) {
  modem.RequirePin("4321");
  engine.Values["<PIN>"] = "4321";
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"gsmInit", "ATE0"},  // echo is still on while ATE0 comes in
      {"gsmGetManufacturer", "ScriptedModem"},
      {"gsmGetModel", "SM-1"},
      {"gsmGetVersion", "1.0"},
      {"gsmGetPINStatus", "SIM PIN"},
      {"gsmSetPIN", ""},
      {"gsmGetPINStatus", "READY"},
      {"gsmGetIMEI", "490154203237518"},
      {"gsmGetIMSI", "250011234567890"},
      {"gsmGetSMSMem", "+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20"},
      {"gsmGetBatteryStatus", "+CBC: 0,80"},
      {"gsmGetSignalStatus", "+CSQ: 17,99"},
      {"gsmSetPDUMode", ""},
      {"gsmSMSNotifyEnable", ""},
      {"gsmRingNotifyEnable", ""},
  };
  // All groups run against one modem in turn, so state from earlier groups, such as echo off and
  // the PIN entered, holds for later ones.
  for (const auto& [group, body] : groups) {
    SCOPED_TRACE(group);
    ASSERT_TRUE(engine.Run(group));
    EXPECT_EQ(engine.Body(), body);
  }
  // Sixteen lines from fifteen groups: gsmInit sends ATZ then ATE0, and every other group sends
  // one line.
  EXPECT_THAT(modem.Commands(),
              ::testing::ElementsAre("ATZ", "ATE0", "AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CPIN?",
                                     "AT+CPIN=\"4321\"", "AT+CPIN?", "AT+CGSN", "AT+CIMI", "AT+CPMS?",
                                     "AT+CBC", "AT+CSQ", "AT+CMGF=0", "AT+CNMI=2,1,0,0,0", "AT+CLIP=1"));
}

TEST_F(ScriptedModemProfileTest, MessagesAreReadSentAndDeletedThroughTheProfile) {
  // Index 0 can be stored only once indexes start at 0.
  modem.SetFirstIndex(0);
  const std::string pdu = DeliverPdu("+79161234567", "$GPRMC,123519,A");
  ASSERT_TRUE(modem.Store("SM", 0, pdu));
  ASSERT_TRUE(engine.Run("gsmInit"));

  engine.Values["<SMSrmem>"] = "SM";
  engine.Values["<SMSwmem>"] = "SM";
  ASSERT_TRUE(engine.Run("gsmSetSMSMem"));
  // One message is stored, so each of the three memories shows 1 used of 20.
  EXPECT_EQ(engine.Body(), "+CPMS: 1,20,1,20,1,20");

  // The PDU is the second line of the trimmed read reply.
  engine.Values["<SMSid>"] = "0";
  ASSERT_TRUE(engine.Run("gsmSMSReadPDU"));
  const std::vector<std::string> lines = SplitLines(Trim(engine.LastReply().Raw));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Trim(lines[1]), pdu);

  TvqPduSms submit(false);
  submit.SetNumber("79161234567");
  submit.SetText(u"hello");
  const std::string encoded = submit.EncodePdu();
  engine.Values["<SMSPdu>"] = encoded;
  // The length leaves out the leading service-centre octet: 2 hex digits make an octet, less one,
  // e.g. 48 digits give 24 - 1 = 23.
  engine.Values["<SMSLen>"] = std::to_string(encoded.size() / 2 - 1);
  ASSERT_TRUE(engine.Run("gsmSendSMSPdu"));
  ASSERT_TRUE(modem.WaitForSentPdus(1));
  // As the first accepted message, it gets reference 0.
  EXPECT_EQ(modem.SentPdus()[0], (SentPdu{static_cast<int>(encoded.size() / 2 - 1), encoded, true, 0}));

  ASSERT_TRUE(engine.Run("gsmSMSDelete"));
  EXPECT_FALSE(modem.Stored("SM", 0));
  // Reads the deleted slot again.
  ASSERT_TRUE(engine.Run("gsmSMSReadPDU"));
  EXPECT_LT(SplitLines(Trim(engine.LastReply().Raw)).size(), 3u);  // an empty slot
}

}  // namespace
}  // namespace gsm::test
