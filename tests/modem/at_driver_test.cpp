/*
 * Tests the AT driver: splitting reply fields, parsing profile text into responses, commands and
 * settings, following includes, lookups and index errors, matching response patterns one character
 * at a time, and reordering patterns by code. It also tests the processor's driver list. Drivers
 * are built from profile text. A table-backed subclass stands in for the library's resources, so
 * the include tests control what each name yields.
 */
#include "gsm/modem/at_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gsm/modem/at_processor.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

TEST(GetFieldTest, Table) {
  struct Case {
    const char* line;
    int index;
    const char* expected;
  } cases[] = {
      {"a,\"b, c\",d", 2, "b, c"},  // a quoted group keeps its comma
      {"a,\"b, c\",d", 3, "d"},
      {"(1,2),3", 1, "1,2"},  // parentheses group too
      {"(1,2),3", 2, "3"},
      {"x(1,2)y,z", 1, "x1,2y"},  // marks dropped, text around them kept
      {"\"a(b\",c", 1, "a(b"},    // a "(" inside quotes is plain
      {"(a\"b),c", 1, "a\"b"},    // a quote inside parentheses is plain
      {"a)b,c", 1, "a)b"},        // a ")" outside a group is plain
      {"\"open, to the end", 1, "open, to the end"},
      {"abc", 2, ""},  // past the last field
      {"a,b", 0, ""},  // fields count from 1
      {"a,b", -1, ""},
      {"  a , b  ", 2, "b"},   // trimmed
      {"a,b\r\nc,d", 2, "b"},  // CR ends the scan
      {"a,b\r\nc,d", 3, ""},   // later lines are never reached
      {"a\nb,c", 1, "a\nb"},   // LF is an ordinary character
      {"+CMTI: \"SM\",3", 1, "+CMTI: SM"},
      {",x", 1, ""},
      {",x", 2, "x"},
  };
  for (const Case& c : cases) {
    // Each failure names its line and field index.
    EXPECT_EQ(GetField(c.line, c.index), c.expected) << c.line << " field " << c.index;
  }
}

// A driver whose includes come from a table instead of the library's resources.
class TableDriver : public TvqCustomATDriver {
 public:
  std::map<std::string, std::string> texts;
  std::vector<std::string> loads;

 protected:
  // Records every requested name exactly as the parser passes it, found or not, so tests can check
  // the order and spelling of loads; an unknown name yields empty text.
  std::string LoadIncludeText(const std::string& name) override {
    loads.push_back(name);
    auto found = texts.find(UpperCase(name));  // resource names ignore case
    return found == texts.end() ? std::string() : found->second;
  }
};

// Joins name and command so a list's order compares as one vector of short strings.
std::vector<std::string> Names(const TATCommandList& list) {
  std::vector<std::string> names;
  for (const auto& entry : list)
    names.push_back(entry->Name + "/" + entry->Command);
  return names;
}

TEST(ProfileParserTest, ResponseLineAndItsDefaults) {
  TvqCustomATDriver driver;
  // Keywords and the <cr>/<lf> tags are taken in any letter case. A missing sequence becomes 1 and
  // a missing code 0, and the field after the option (99 here) is ignored.
  EXPECT_TRUE(
      driver.ParseProfileText("HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00\r\n"
                              "hkr, responses, \"<CR><Lf>ERROR<cr><lf>\", 2, 03, 7, 99\r\n"
                              "HKR, Responses, RING\r\n"));
  ASSERT_EQ(driver.ResponseCount(), 3);
  EXPECT_EQ(driver.Response(0).Pattern, "\r\nOK\r\n");
  EXPECT_EQ(driver.Response(0).PatternLength, 6);
  EXPECT_EQ(driver.Response(0).Sequence, 1);
  EXPECT_EQ(driver.Response(0).Code, 0);
  EXPECT_EQ(driver.Response(0).Option, 0);
  EXPECT_EQ(driver.Response(1).Pattern, "\r\nERROR\r\n");
  EXPECT_EQ(driver.Response(1).Sequence, 2);
  EXPECT_EQ(driver.Response(1).Code, 3);
  EXPECT_EQ(driver.Response(1).Option, 7);
  EXPECT_EQ(driver.Response(2).Pattern, "RING");
  EXPECT_EQ(driver.Response(2).Sequence, 1);
  EXPECT_EQ(driver.Response(2).Code, 0);
}

TEST(ProfileParserTest, CommandAndSettingLines) {
  TvqCustomATDriver driver;
  // Command lines read name, command, sequence, expected code, then up to eight parameters padded
  // with zeros. A non-number such as x reads as 0, and 300 becomes 44 (300 minus 256). The command
  // text stays encoded, with its <cr> and <q> tags kept.
  driver.ParseProfileText(
      "HKR, gsmGetBatteryStatus, AT+CBC<cr>, 1, 0, 1, 2, x, 300\n"
      "HKR, gsmSetSMSMem, \"AT+CPMS=<q>SM<q>,<q>SM<q><cr>\", 2, 7\n"
      "HKR, gsmInit, ATZ<cr>\n"
      "HKR, Settings, gsmPhoneBookMem, 3, LD, 1, 2, 4\n"
      "HKR, SETTINGS, gsmSMSMemRead\n");
  ASSERT_EQ(driver.Commands().size(), 3u);
  const TATCommand& battery = driver.Command(0);
  EXPECT_EQ(battery.Name, "gsmGetBatteryStatus");
  EXPECT_EQ(battery.Command, "AT+CBC<cr>");
  EXPECT_EQ(battery.Sequence, 1);
  EXPECT_EQ(battery.ExpectedCode, 0);
  EXPECT_THAT(battery.Params, ::testing::ElementsAre(1, 2, 0, 44, 0, 0, 0, 0));  // 300 keeps its low 8 bits
  EXPECT_EQ(driver.Command(1).Command, "AT+CPMS=<q>SM<q>,<q>SM<q><cr>");
  EXPECT_EQ(driver.Command(1).Sequence, 2);
  EXPECT_EQ(driver.Command(1).ExpectedCode, 7);
  // A command line without a sequence gets 0, not 1 as a response line does.
  EXPECT_EQ(driver.Command(2).Sequence, 0);  // no step 1 for the engine
  ASSERT_EQ(driver.Settings().size(), 2u);
  EXPECT_EQ(driver.Setting(0).Name, "gsmPhoneBookMem");
  EXPECT_EQ(driver.Setting(0).Sequence, 3);
  EXPECT_EQ(driver.Setting(0).Command, "LD");
  EXPECT_THAT(driver.Setting(0).Params, ::testing::ElementsAre(1, 2, 4, 0, 0, 0, 0, 0));
  EXPECT_EQ(driver.Setting(1).Sequence, 0);
  EXPECT_EQ(driver.Setting(1).Command, "");
}

TEST(ProfileParserTest, CommentsCutsAndForeignLines) {
  TvqCustomATDriver driver;
  // Only HKR lines count, so the HKLM line and the INI-style lines add nothing. A ";" or "//" cuts
  // the rest of the line, so the 9s never reach the fields.
  driver.ParseProfileText(
      "; a comment\n"
      "// another\n"
      "   ; indented comment\n"
      "[Version]\n"
      "Signature=whatever\n"
      "HKLM, gsmInit, ATZ<cr>, 1\n"
      "HKR, gsmInit, ATE0<cr>, 2, 0 ; cut here, 9, 9\n"
      "HKR, gsmInit, AT<cr>, 3, 0 // and here\n"
      "HKR, Responses, \"a;b\", 1, 4\n");
  EXPECT_THAT(Names(driver.Commands()), ::testing::ElementsAre("gsmInit/ATE0<cr>", "gsmInit/AT<cr>"));
  EXPECT_EQ(driver.Command(0).ExpectedCode, 0);
  EXPECT_EQ(driver.Command(1).Sequence, 3);
  ASSERT_EQ(driver.ResponseCount(), 1);
  EXPECT_EQ(driver.Response(0).Pattern, "a");  // a ";" cuts even inside quotes
}

TEST(ProfileParserTest, IncludesStandWhereTheirLineStands) {
  TableDriver driver;
  driver.texts["COMMON"] = "HKR, gsmInit, ATZ<cr>, 1\r\nInclude=Inner\r\n";
  driver.texts["INNER"] = "HKR, gsmInit, ATE0<cr>, 2\r\n";
  // The include name loses its surrounding and inner spaces but keeps its case ("Common"). A
  // missing include adds nothing, and parsing goes on with the next line.
  driver.ParseProfileText(
      "HKR, gsmGetModel, AT+CGMM<cr>, 1\n"
      "  Include = Com mon  \n"
      "HKR, gsmGetIMEI, AT+CGSN<cr>, 1\n"
      "include=Missing\n"
      "HKR, gsmGetIMSI, AT+CIMI<cr>, 1\n");
  EXPECT_THAT(Names(driver.Commands()),
              ::testing::ElementsAre("gsmGetModel/AT+CGMM<cr>", "gsmInit/ATZ<cr>", "gsmInit/ATE0<cr>",
                                     "gsmGetIMEI/AT+CGSN<cr>", "gsmGetIMSI/AT+CIMI<cr>"));
  EXPECT_THAT(driver.loads, ::testing::ElementsAre("Common", "Inner", "Missing"));
}

TEST(ProfileParserTest, SelfAndMutualIncludesEnd) {
  TableDriver self;
  self.texts["SELF"] = "HKR, gsmInit, ATZ<cr>, 1\nInclude = Self\n";
  // A text already being included is not followed again, so SELF adds its command once and parsing
  // returns to the outer text.
  EXPECT_TRUE(self.ParseProfileText("Include = SELF\nHKR, gsmInit, ATE0<cr>, 2\n"));
  EXPECT_THAT(Names(self.Commands()), ::testing::ElementsAre("gsmInit/ATZ<cr>", "gsmInit/ATE0<cr>"));

  TableDriver mutual;
  mutual.texts["A"] = "HKR, a, A<cr>, 1\nInclude = B\n";
  mutual.texts["B"] = "HKR, b, B<cr>, 1\nInclude = A\n";
  // The chain A, B, A stops at A's second appearance.
  EXPECT_TRUE(mutual.ParseProfileText("Include = A\nHKR, c, C<cr>, 1\n"));
  EXPECT_THAT(Names(mutual.Commands()), ::testing::ElementsAre("a/A<cr>", "b/B<cr>", "c/C<cr>"));

  // A chain deeper than the bound stops at the bound.
  TableDriver deep;
  // Twenty levels, each adding one command and naming the next; the count shows how many levels
  // are followed before the bound stops the chain.
  for (int i = 0; i < 20; ++i) {
    deep.texts["L" + std::to_string(i)] = "HKR, g, x<cr>, 1\nInclude = L" + std::to_string(i + 1) + "\n";
  }
  EXPECT_TRUE(deep.ParseProfileText("Include = L0\n"));
  EXPECT_EQ(deep.Commands().size(), static_cast<size_t>(TvqCustomATDriver::kMaxIncludeDepth));
}

TEST(ProfileParserTest, LookupsAndIndexErrors) {
  TvqCustomATDriver driver;
  driver.ParseProfileText(
      "HKR, g, one<cr>, 1\nHKR, g, two<cr>, 2\nHKR, g, again<cr>, 1\nHKR, Settings, s, 4, SM\n");
  for (const auto& entry : driver.Commands())
    entry->CommandId = 7;
  driver.Setting(0).CommandId = 9;
  // FindEntry matches both id and sequence and returns the first index that fits, or -1.
  EXPECT_EQ(TvqCustomATDriver::FindEntry(driver.Commands(), 7, 1), 0);  // the first one wins
  EXPECT_EQ(TvqCustomATDriver::FindEntry(driver.Commands(), 7, 2), 1);
  EXPECT_EQ(TvqCustomATDriver::FindEntry(driver.Commands(), 7, 3), -1);
  EXPECT_EQ(TvqCustomATDriver::FindEntry(driver.Commands(), 8, 1), -1);
  EXPECT_EQ(driver.FindSetting(9, 4), 0);
  EXPECT_EQ(driver.FindSetting(9, 1), -1);
  // Three commands occupy indexes 0 to 2, so 3 is out of range; with no responses parsed, even
  // index 0 fails below, and the message carries the index.
  EXPECT_THROW(driver.Command(3), Exception);
  EXPECT_THROW(driver.Setting(-1), Exception);
  try {
    driver.Response(0);
    FAIL() << "no index error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

// Feeds one character at a time and collects the index of each pattern that completes.
std::vector<int> MatchAll(TvqCustomATDriver& driver, const std::string& text) {
  std::vector<int> completed;
  for (char c : text) {
    const int index = driver.MatchChar(c);
    if (index >= 0) completed.push_back(index);
  }
  return completed;
}

// The built-in driver has OK with code 0 first and ERROR with code 3 second. MoveResponse(0, 1)
// moves the code-0 pattern to index 1. Each pattern keeps its own progress, so the "\r" already
// seen still counts after the move.
TEST(MatchCharTest, BuiltInDriverBeforeAndAfterTheOkCodeMovesUp) {
  TvqCustomATProcessor engine;
  TvqCustomATDriver& driver = *engine.BuiltInDriver();
  EXPECT_THAT(MatchAll(driver, "\r\nOK\r\n"), ::testing::ElementsAre(0));
  EXPECT_THAT(MatchAll(driver, "\r\nERROR\r\n"), ::testing::ElementsAre(1));
  EXPECT_EQ(driver.MatchChar('\r'), -1);  // a partial match of both patterns ...
  driver.MoveResponse(0, 1);
  EXPECT_EQ(driver.Response(0).Code, 3);
  EXPECT_EQ(driver.Response(1).Code, 0);
  EXPECT_THAT(MatchAll(driver, "\nOK\r\n"), ::testing::ElementsAre(1));  // ... survives the reordering
  EXPECT_THAT(MatchAll(driver, "\r\nERROR\r\n"), ::testing::ElementsAre(0));
}

TEST(MatchCharTest, FirstCompletedPatternWinsAndResetsTheOthers) {
  TvqCustomATDriver driver;
  driver.ParseProfileText(
      "HKR, Responses, \"OK<cr><lf>\", 1, 9\nHKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 0\n");
  // Both patterns complete on the last character; only index 0 is reported.
  EXPECT_THAT(MatchAll(driver, "\r\nOK\r\n"), ::testing::ElementsAre(0));
  // The longer pattern was reset with the win, so it cannot complete on what follows.
  EXPECT_THAT(MatchAll(driver, "X"), ::testing::ElementsAre());
  EXPECT_EQ(driver.Response(1).Position, 1);
}

std::string Codes(const TvqCustomATDriver& driver) {
  // Each pattern is a single letter, so the joined patterns spell the current order.
  std::string codes;
  for (int i = 0; i < driver.ResponseCount(); ++i)
    codes += driver.Response(i).Pattern;
  return codes;
}

TEST(MoveResponseTest, Table) {
  struct Case {
    const char* profile;  // pattern text = its name, code as given
    int code;
    int position;
    const char* expected;
  } cases[] = {
      {"A0 B3 C0 D0", 0, 1, "BDCA"},  // the worked example: reversed from Position on
      {"A0 B3 C0 D0", 0, 4, "ABCD"},  // Position beyond the list
      {"A0 B3 C0 D0", 0, 9, "ABCD"},
      {"A0 B3 C0 D0", 0, 2, "ABCD"},  // Position already holds the code, others stay where they are
      {"A0 B3 C0 D0", 3, 0, "BACD"},
      {"A0 B3 C1", 1, 0, "CAB"},  // the load's MoveResponse(1, 0) on a short profile
      {"A0 B3 C1", 0, 3, "ABC"},  // ... while MoveResponse(0, 3) does nothing there
      {"A0 B3", 7, 0, "AB"},      // a code no pattern has
  };
  for (const Case& c : cases) {
    TvqCustomATDriver driver;
    std::string text;
    // Each profile entry is three characters: the letter, then a code digit, then a space or the
    // end of the string, where the loop stops.
    for (const char* p = c.profile; *p != 0; p += 3) {
      text += std::string("HKR, Responses, ") + p[0] + ", 1, " + p[1] + "\n";
      if (p[2] == 0) break;
    }
    driver.ParseProfileText(text);
    driver.MoveResponse(c.code, c.position);
    EXPECT_EQ(Codes(driver), c.expected)
        << c.profile << " MoveResponse(" << c.code << ", " << c.position << ")";
  }
}

TEST(DriverListTest, SelectClearAndIndexErrors) {
  TvqCustomATProcessor engine;
  EXPECT_EQ(engine.ActiveDriver(), engine.BuiltInDriver());
  EXPECT_EQ(engine.DriverCount(), 0);
  TvqCustomATDriver* first = engine.AddDriver("First", "HKR, Responses, A, 1, 0\nHKR, Responses, B, 1, 1\n");
  TvqCustomATDriver* second = engine.AddDriver("Second", "");
  EXPECT_EQ(engine.DriverCount(), 2);
  EXPECT_EQ(engine.Driver(0), first);
  EXPECT_EQ(first->DisplayName, "First");
  EXPECT_EQ(first->Response(0).Pattern, "B");                // code 1 goes first at load
  EXPECT_EQ(engine.ActiveDriver(), engine.BuiltInDriver());  // adding selects nothing

  engine.SelectDriver(1);
  EXPECT_EQ(engine.ActiveDriver(), second);
  // An out-of-range selection throws and keeps the driver selected before it.
  try {
    engine.SelectDriver(5);
    FAIL() << "no index error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  EXPECT_EQ(engine.ActiveDriver(), second);
  EXPECT_THROW(engine.Driver(2), Exception);

  // Selecting -1 falls back to the built-in driver, and ClearDrivers does the same.
  engine.SelectDriver(-1);
  EXPECT_EQ(engine.ActiveDriver(), engine.BuiltInDriver());
  engine.SelectDriver(0);
  engine.ClearDrivers();
  EXPECT_EQ(engine.DriverCount(), 0);
  EXPECT_EQ(engine.ActiveDriver(), engine.BuiltInDriver());
}

TEST(DriverListTest, AddDriverAsksTheIdOfEveryLineCommandsFirst) {
  class Named : public TvqCustomATProcessor {
   public:
    std::vector<std::string> asked;
    int CommandIdByName(const TATCommand& Entry) override {
      asked.push_back(Entry.Name);
      // Returning the call count as the id makes the order of the calls visible in the ids.
      return static_cast<int>(asked.size());
    }
  } engine;
  TvqCustomATDriver* driver =
      engine.AddDriver("x", "HKR, Settings, s, 1, v\nHKR, a, A<cr>, 1\nHKR, b, B<cr>, 1\n");
  // The setting line comes first in the text, yet every command line is asked for its id before
  // it.
  EXPECT_THAT(engine.asked, ::testing::ElementsAre("a", "b", "s"));
  EXPECT_EQ(driver->Command(1).CommandId, 2);
  EXPECT_EQ(driver->Setting(0).CommandId, 3);
}

}  // namespace
}  // namespace gsm
