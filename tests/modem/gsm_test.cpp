// The modem component's own logic without a port: vocabulary, placeholders, reply parsers, state stack.
#include "gsm/modem/gsm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a profile line the way a loaded driver would. CommandId comes from CommandIdOf(name), so
// a parser below accepts the line as one of its own group. params goes unchanged into Params,
// where the battery and signal parsers read their field positions.
TATCommand Line(const std::string& name, std::array<uint8_t, 8> params = {},
                const std::string& command = {}) {
  TATCommand line;
  line.Name = name;
  line.Command = command;
  line.CommandId = TvqGsm::CommandIdOf(name);
  line.Params = params;
  return line;
}

// A fresh component is idle, inactive and autodetecting. It has a 7000 timeout, both SMS memories
// set to "SM" and an empty store memory.
TEST(GsmConstructionTest, DefaultsAfterCreate) {
  TvqGsm gsm;
  EXPECT_TRUE(gsm.Autodetect());
  EXPECT_FALSE(gsm.Active());
  EXPECT_FALSE(gsm.IgnoreInitErrors());
  EXPECT_EQ(gsm.TimeOut(), 7000u);
  EXPECT_EQ(gsm.NewSmsMode(), nsmNotifyOnly);
  EXPECT_EQ(gsm.ReadMem(), "SM");
  EXPECT_EQ(gsm.WriteMem(), "SM");
  EXPECT_EQ(gsm.StoreMem(), "");
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(gsm.GetState(), TvqGsm::kStateIdle);

  // The ten built-in profiles in driver order, each loaded with lines, driver 0 selected.
  ASSERT_EQ(gsm.DriverCount(), 10);
  std::vector<std::string> names;
  // Collects display names so that one matcher checks their order. Each profile must also have
  // loaded at least one line, so an empty built-in table fails here under its own name.
  for (int i = 0; i < gsm.DriverCount(); ++i) {
    names.push_back(gsm.Driver(i)->DisplayName);
    EXPECT_FALSE(gsm.Driver(i)->Commands().empty()) << names.back();
  }
  EXPECT_THAT(names, ElementsAre("Nokia 6230i", "Nokia 7110", "Nokia 6120", "Nokia 5310", "Samsung SGH-C120",
                                 "Sony Ericsson T630", "Siemens A65", "Siemens M35i[t]", "Huawei E220",
                                 "Simcom SIM340"));
  EXPECT_EQ(gsm.ActiveDriver(), gsm.Driver(0));
  // Every line of a loaded profile carries the id of its group.
  for (const auto& line : gsm.Driver(9)->Commands())
    EXPECT_EQ(line->CommandId, TvqGsm::CommandIdOf(line->Name)) << line->Name;
}

TEST(GsmVocabularyTest, NamesAndIds) {
  const auto& names = TvqGsm::CommandNames();
  ASSERT_EQ(names.size(), 37u);
  // Each name must sort strictly before the next once upper-cased. The vocabulary is therefore
  // ordered without regard to case and can hold no duplicate.
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_LT(UpperCase(names[i - 1].first), UpperCase(names[i].first));

  struct Case {
    const char* name;
    int id;
  };
  // Lookup ignores case, and an unknown or empty name gives 0. The static CommandIdOf and
  // CommandIdByName, called through a built line, must agree on every row.
  const Case cases[] = {
      {"gsmInit", 200},         {"GSMSETPIN", 217},  {"gsmsmsreadpdu", 302}, {"gsmGetPhoneBookMemRange", 408},
      {"gsmPhoneBookMem", 504}, {"gsmCallFax", 603}, {"gsmUnknown", 0},      {"", 0}};
  TvqGsm gsm;
  for (const Case& c : cases) {
    EXPECT_EQ(TvqGsm::CommandIdOf(c.name), c.id) << c.name;
    EXPECT_EQ(gsm.CommandIdByName(Line(c.name)), c.id) << c.name;
  }
}

TEST(GsmPlaceholderTest, EveryPlaceholderInOrderAndWithoutCase) {
  TvqGsm gsm;
  gsm.SetReadMem("ME");
  gsm.SetWriteMem("SM");
  gsm.SetPIN("1234");
  // Tokens match without regard to case: <q> becomes a double quote and <cr> a carriage return.
  // The memories come from SetReadMem and SetWriteMem, so "ME" appears in both read slots.
  EXPECT_EQ(gsm.DecodeCommand("AT+CPMS=<q><smsrmem><q>,<q><SMSwmem><q>,<q><SMSRMEM><q><cr>"),
            "AT+CPMS=\"ME\",\"SM\",\"ME\"\r");
  EXPECT_EQ(gsm.DecodeCommand("AT+CPIN=<q><PIN><q><cr>"), "AT+CPIN=\"1234\"\r");
  // Numeric placeholders that were never set expand to 0, and <#26> emits the character with code
  // 26. The '|' is copied as it is.
  EXPECT_EQ(gsm.DecodeCommand("AT+CMGR=<SMSid>,<SMSLen>|<SMSPdu><#26>"), "AT+CMGR=0,0|\x1a");
  // String placeholders with no value expand to nothing, leaving each bracket pair empty.
  // PhBkRecNo is numeric and gives 0.
  EXPECT_EQ(
      gsm.DecodeCommand("[<SMSsmem>][<PhBkRecNo>][<PhBkPhone>][<PhBkName>][<PhBkPhoneU>][<CallPhoneNumber>]"),
      "[][0][][][][]");
  // No phone-book memory names yet.
  EXPECT_EQ(gsm.DecodeCommand("AT+CPBS=<q><PhBkMem><q>"), "AT+CPBS=\"??\"");
  // Once the profile's lists are built, memory 0 has a name.
  gsm.BuildMemoryLists();
  EXPECT_EQ(gsm.DecodeCommand("AT+CPBS=<q><PhBkMem><q>"), "AT+CPBS=\"SM\"");
  // A value is searched again: a placeholder it brings in is replaced when its own turn comes later.
  gsm.SetReadMem("<PIN>");
  EXPECT_EQ(gsm.DecodeCommand("<SMSrmem>"), "1234");
}

TEST(GsmParserTest, StripReplyPrefix) {
  // Everything up to and including the first colon is dropped, and trailing space is trimmed. The
  // space after the colon stays. Without a colon the text comes back unchanged, and only the first
  // colon counts, as "+A:b:c" shows.
  EXPECT_EQ(TvqGsm::StripReplyPrefix("  +CBC: 0,80 "), " 0,80");
  EXPECT_EQ(TvqGsm::StripReplyPrefix("+CPMS \"SM\""), "+CPMS \"SM\"");
  EXPECT_EQ(TvqGsm::StripReplyPrefix("READY"), "READY");
  EXPECT_EQ(TvqGsm::StripReplyPrefix("+A:b:c"), "b:c");
}

TEST(GsmParserTest, MemoryStatusLongAndShort) {
  struct Case {
    const char* text;
    bool shortForm;
    const char* readMem;
    const char* writeMem;
    const char* storeMem;
    int used;
    int total;
  };
  // The long form names each memory before its counts. The short form has counts only, so the
  // names keep their defaults, and used and total come from the first pair, 3 of 20.
  const Case cases[] = {
      {"+CPMS: \"ME\",4,25,\"SM\",3,20,\"MT\",7,45", false, "ME", "SM", "MT", 4, 25},
      {"+CPMS: 3,20,3,20,3,20", true, "SM", "SM", "", 3, 20},
      // An empty first name leaves the read memory as it was; counts that are not numbers give -1.
      {"+CPMS: ,x,,\"ME\",1,2", false, "SM", "ME", "", -1, -1},
      // A reply without its head changes nothing.
      {"", true, "SM", "SM", "", 0, 0},
      {"\r\n+CSQ: 3,20\r\n", true, "SM", "SM", "", 0, 0},
  };
  for (const Case& c : cases) {
    // A new component per row, so one row's memories cannot carry into the next.
    TvqGsm gsm;
    gsm.ParseMemoryStatus(c.text, c.shortForm);
    EXPECT_EQ(gsm.ReadMem(), c.readMem) << c.text;
    EXPECT_EQ(gsm.WriteMem(), c.writeMem) << c.text;
    EXPECT_EQ(gsm.StoreMem(), c.storeMem) << c.text;
    EXPECT_EQ(gsm.GetReadMemUsed(), c.used) << c.text;
    EXPECT_EQ(gsm.GetReadMemTotal(), c.total) << c.text;
  }
}

TEST(GsmParserTest, BatteryAndSignal) {
  struct Case {
    const char* text;
    std::array<uint8_t, 8> params;
    bool charging;
    int battery;
  };
  // Params hold 1-based field positions after the prefix. {1, 2} reads charging from field 1 and
  // the level from field 2, so "0,55,3900" gives 55, not charging, and ignores the third field. A
  // level that is not a number gives 0.
  const Case battery[] = {
      {"+CBC: 1,80", {1, 2}, true, 80},
      {"+CBC: 0,55,3900", {1, 2}, false, 55},
      {"+CBC: 1,full", {1, 2}, true, 0},
      {"+CBC: 1,80", {0, 0}, false, 0},  // positions 0: the values stay
  };
  for (const Case& c : battery) {
    TvqGsm gsm;
    gsm.ParseBatteryStatus(c.text, Line("gsmGetBatteryStatus", c.params, "AT+CBC<cr>"));
    EXPECT_EQ(gsm.GetBatteryCharging(), c.charging) << c.text;
    EXPECT_EQ(gsm.GetBatteryLevel(), c.battery) << c.text;
  }
  // Another group's line parses nothing.
  TvqGsm other;
  // The line names the signal group, so the battery parser leaves the level at 0 even though the
  // reply and the command text fit.
  other.ParseBatteryStatus("+CBC: 1,80", Line("gsmGetSignalStatus", {1, 2}, "AT+CBC<cr>"));
  EXPECT_EQ(other.GetBatteryLevel(), 0);

  struct SignalCase {
    const char* text;
    std::array<uint8_t, 8> params;
    int level;
    int max;
  };
  // With params {1, 0} the level comes from field 1 against the usual maximum of 31. There, 99,
  // the out-of-range 32 and a non-number all give 0. A second param of 100 makes the maximum 100
  // and keeps 99 as a real level.
  const SignalCase signal[] = {
      {"+CSQ: 17,99", {1, 0}, 17, 31},    {"+CSQ: 99,99", {1, 0}, 0, 31},  // "not known" on the usual scale
      {"+CSQ: 99,99", {1, 100}, 99, 100}, {"+CSQ: 32,0", {1, 0}, 0, 31},  {"+CSQ: low,0", {1, 0}, 0, 31},
  };
  for (const SignalCase& c : signal) {
    TvqGsm gsm;
    gsm.ParseSignalStatus(c.text, Line("gsmGetSignalStatus", c.params, "AT+CSQ<cr>"));
    EXPECT_EQ(gsm.GetSignalLevel(), c.level) << c.text;
    EXPECT_EQ(gsm.GetSignalMax(), c.max) << c.text;
  }
}

TEST(GsmParserTest, MemoryListsFollowTheSelectedProfile) {
  TvqGsm gsm;
  gsm.SelectDriver(1);  // Nokia 7110: SM, MT
  gsm.BuildMemoryLists();
  EXPECT_THAT(gsm.GetReadMemList(), ElementsAre("SM", "MT"));
  gsm.SelectDriver(2);  // Nokia 6120: ME, SM
  gsm.BuildMemoryLists();
  EXPECT_THAT(gsm.GetReadMemList(), ElementsAre("ME", "SM"));
  // Each phone-book memory name is paired with its index: seven entries, from "SM" at 0 to "ON" at
  // 6.
  const auto book = gsm.PhoneBookMemNames();
  ASSERT_EQ(book.size(), 7u);
  EXPECT_EQ(book.front(), (std::pair<std::string, int>{"SM", 0}));
  EXPECT_EQ(book.back(), (std::pair<std::string, int>{"ON", 6}));
}

TEST(GsmParserTest, ReadReplyNeedsItsHeadLineAndTheWholePdu) {
  TvqGsm gsm;
  // A bare final result and an empty reply both lack the +CMGR head line, so both are refused.
  EXPECT_FALSE(gsm.ParseReadReply("\r\nOK\r\n"));
  EXPECT_FALSE(gsm.ParseReadReply(""));
  // Header, PDU, empty line, final result.
  EXPECT_TRUE(
      gsm.ParseReadReply("\r\n+CMGR: 0,,21\r\n0591214365F70405912143F500004210622150002105E8329BFD06\r\n"
                         "\r\nOK\r\n"));
}

TEST(GsmStateTest, StackOperationsFireOnEveryChange) {
  TvqGsm gsm;
  int changes = 0;
  // The changes add up to 8: two pushes, three pops (the last on an empty stack), one push,
  // SetState and a final pop. SetState therefore fires a single change even though it both clears
  // and pushes.
  gsm.OnGsmChangeState = [&changes](TObject*) { ++changes; };
  gsm.PushState(1);
  gsm.PushState(4);
  EXPECT_EQ(gsm.GetState(), 4);
  EXPECT_TRUE(gsm.IsBusy());
  EXPECT_EQ(gsm.PopState(), 4);
  EXPECT_EQ(gsm.PopState(), 1);
  EXPECT_EQ(gsm.PopState(), 0);  // an empty stack pops 0, and still says so
  EXPECT_FALSE(gsm.IsBusy());
  gsm.PushState(2);
  gsm.SetState(8);  // empties the stack, then pushes
  EXPECT_EQ(gsm.GetState(), 8);
  EXPECT_EQ(gsm.PopState(), 8);
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(changes, 8);
}

TEST(GsmStateTest, HandlerMayCallBackIntoTheComponent) {
  TvqGsm gsm;
  std::vector<uint8_t> seen;
  // The handler reads the state just set while the test pushes 1 and then pops to 0. It also calls
  // other queries, so re-entry from the handler must work and must see the updated state.
  gsm.OnGsmChangeState = [&](TObject*) {
    seen.push_back(gsm.GetState());
    (void)gsm.IsBusy();
    (void)gsm.GetManufacturer();
  };
  gsm.PushState(1);
  gsm.PopState();
  EXPECT_THAT(seen, ElementsAre(1, 0));
}

TEST(GsmOperationTest, QueriesWithThePortClosedFailWithoutSending) {
  TvqGsm gsm;
  // No port is open, so each query below fails at once. Text queries return "ERROR", actions
  // return false and ReadSms returns an empty record.
  EXPECT_EQ(gsm.GetPINStatus(), "ERROR");
  EXPECT_EQ(gsm.PINStatus(), "ERROR");
  EXPECT_FALSE(gsm.DeleteSms(1));
  // Clearing the read memory must make ReadSms fall back to "SM", which the check after it reads.
  gsm.SetReadMem("");
  EXPECT_TRUE(gsm.ReadSms(1).Empty);
  EXPECT_EQ(gsm.ReadMem(), "SM");  // an empty read memory reads from the SIM
  EXPECT_FALSE(gsm.UpdateSmsMemory());
  EXPECT_FALSE(gsm.UpdateBatteryStatus());
  EXPECT_FALSE(gsm.UpdateSignalStatus());
  EXPECT_FALSE(gsm.UpdatePINStatus());
  EXPECT_FALSE(gsm.SendSms(u"+12345", u"never written", false));
  EXPECT_THAT(gsm.PendingPdus(), IsEmpty()) << "a part never sent is not pending";
  EXPECT_FALSE(gsm.IsBusy());
  // Setting the new-SMS mode needs no port and is kept as given.
  gsm.SetNewSmsMode(nsmSkipSave);
  EXPECT_EQ(gsm.NewSmsMode(), nsmSkipSave);
}

}  // namespace
}  // namespace gsm
