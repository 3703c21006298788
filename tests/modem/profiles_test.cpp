// Golden checks over every device profile the library carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gsm/comm/win32_utils.h"
#include "gsm/modem/at_driver.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

// Resource names of the per-model profiles that can be loaded as a whole profile.
const std::vector<std::string> kModelProfiles = {
    "gsm_Nokia6230i", "gsm_Nokia7110",   "gsm_Nokia6120",     "gsm_Nokia5310",   "gsm_Samsung_SGH_C120",
    "gsm_SET630",     "gsm_Siemens_A65", "gsm_Siemens_MC35i", "gsm_Huawei_E220", "gsm_Simcom_SIM340"};
// Profiles that are reached through include lines; they are held to the same line rules as the
// model profiles.
const std::vector<std::string> kIncludedProfiles = {"GSM_AT_RESPONSES",          "GSM_GSM_COMMON",
                                                    "GSM_GSM_DIAGNOSTIC",        "GSM_BENQ_M22",
                                                    "GSM_ITEGNO_IWOW",           "GSM_NOVATEL_OVATION_MC950",
                                                    "GSM_WAVECOM_MULTIBAND_900E"};

// Every group the modem component runs, in the order its initialisation and operations use them.
const std::vector<std::string> kGroupsRun = {"gsmInit",
                                             "gsmGetManufacturer",
                                             "gsmGetModel",
                                             "gsmGetVersion",
                                             "gsmGetPINStatus",
                                             "gsmSetPIN",
                                             "gsmGetIMEI",
                                             "gsmGetIMSI",
                                             "gsmGetSMSMem",
                                             "gsmGetBatteryStatus",
                                             "gsmGetSignalStatus",
                                             "gsmSetPDUMode",
                                             "gsmSMSNotifyEnable",
                                             "gsmSMSNotifyDirect",
                                             "gsmRingNotifyEnable",
                                             "gsmSetSMSMem",
                                             "gsmSMSReadPDU",
                                             "gsmSMSDelete",
                                             "gsmSendSMSPdu",
                                             "gsmSMSDirectConfirm",
                                             "gsmDetect"};

// Model profiles come first, then the included ones, so every resource is checked exactly once by
// the loops below.
std::vector<std::string> AllProfiles() {
  std::vector<std::string> all = kModelProfiles;
  all.insert(all.end(), kIncludedProfiles.begin(), kIncludedProfiles.end());
  return all;
}

// What the parser makes of one raw line, judged on the line itself.
struct RawLine {
  // The trimmed line, kept with its spaces and case for the field checks and for trace output.
  std::string text;
  bool include = false;
  // The text after "include=", with spaces removed but in its own case; it is empty when include
  // is false.
  std::string includeName;
};

// Blank lines and lines opening with ";" or "//" after trimming are dropped. Spaces are removed
// before the search, and the search is case-blind, so "Include = X" counts too. Pos is 1-based, so
// for "include=X" it returns 1 and substr(8) yields "X". An include marker anywhere in the line
// turns the whole line into an include.
std::vector<RawLine> MeaningfulLines(const std::string& text) {
  std::vector<RawLine> lines;
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty() || line.starts_with(";") || line.starts_with("//")) continue;
    RawLine entry;
    entry.text = line;
    std::string compact = line;
    std::erase(compact, ' ');
    const int at = Pos("include=", LowerCase(compact));
    if (at > 0) {
      entry.include = true;
      entry.includeName = compact.substr(static_cast<size_t>(at) + 7);
    }
    lines.push_back(entry);
  }
  return lines;
}

// StrToIntDef hands back its default when the text is not an integer, so getting the default back
// marks the field as not a number.
bool IsInteger(const std::string& field) {
  return StrToIntDef(field, -12345) != -12345;
}

// For every shipped resource, each line that is not an include must be a complete HKR entry.
// Fields are 1-based: 2 is the section, 3 the command, response pattern or setting name, and 4 the
// sequence number.
TEST(ShippedProfilesTest, EveryLineIsUnderstoodWhole) {
  for (const std::string& name : AllProfiles()) {
    SCOPED_TRACE(name);
    const std::string text = LoadResourceText(name);
    ASSERT_FALSE(text.empty());
    // The (group or setting name, sequence number) pairs seen so far in this resource, used to
    // catch a repeated step.
    std::set<std::pair<std::string, int>> steps;
    for (const RawLine& line : MeaningfulLines(text)) {
      SCOPED_TRACE(line.text);
      if (line.include) {
        EXPECT_FALSE(LoadResourceText(line.includeName).empty()) << "include of a missing resource";
        continue;
      }
      // Nothing is skipped and nothing is cut.
      ASSERT_TRUE(SameText(GetField(line.text, 1), "HKR"));
      // Pos returns 0 only when the text is absent, so no ";" or "//" may appear anywhere in the
      // line, even inside a field.
      EXPECT_EQ(Pos(";", line.text), 0);
      EXPECT_EQ(Pos("//", line.text), 0);
      const std::string section = GetField(line.text, 2);
      const bool response = SameText(section, "Responses");
      const bool setting = SameText(section, "Settings");
      // Every field behind the text (or the setting's value) is a number: an unquoted comma shifts them.
      for (int field = 4; field <= 20; ++field) {
        const std::string value = GetField(line.text, field);
        // Empty fields are allowed. A setting's field 5 is its value and may be any text.
        if (value.empty() || (setting && field == 5)) continue;
        EXPECT_TRUE(IsInteger(value)) << "field " << field;
      }
      // Response lines only need a pattern. They take no part in the sequence checks.
      if (response) {
        EXPECT_FALSE(GetField(line.text, 3).empty());
        continue;
      }
      // Settings are keyed by their name in field 3 and commands by their section. The key is
      // lower-cased so that case alone cannot make two steps look different.
      const std::string key = LowerCase(setting ? GetField(line.text, 3) : section);
      const int number = StrToIntDef(GetField(line.text, 4), -1);
      // The second member of insert's result is false when the pair was already present.
      EXPECT_TRUE(steps.insert({key, number}).second) << "a second line with one sequence number";
      if (setting) continue;
      // A missing or non-numeric sequence becomes -1 here and fails this check, as does 0.
      EXPECT_GE(number, 1) << "a step the engine never finds";
      const std::string command = LowerCase(GetField(line.text, 3));
      EXPECT_TRUE(command.ends_with("<cr>") || command.ends_with("<#26>")) << "command cut or unterminated";
    }
  }
}

// Builds a graph from each resource to the resources it includes and walks it depth first. Names
// are upper-cased so that differences in case cannot split one resource into two nodes.
TEST(ShippedProfilesTest, IncludesResolveAndFormNoCycle) {
  std::map<std::string, std::vector<std::string>> edges;
  for (const std::string& name : AllProfiles()) {
    for (const RawLine& line : MeaningfulLines(LoadResourceText(name))) {
      if (line.include) edges[UpperCase(name)].push_back(UpperCase(line.includeName));
    }
  }
  // A missing name reads as 0, meaning not yet visited.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  // Reaching a node that is still marked 1 means it lies on the current path, which is a cycle.
  // The fatal assertion returns only from this call of the lambda.
  std::function<void(const std::string&, std::vector<std::string>&)> visit =
      [&](const std::string& node, std::vector<std::string>& path) {
        path.push_back(node);
        state[node] = 1;
        for (const std::string& next : edges[node]) {
          ASSERT_NE(state[next], 1) << "include cycle through " << ::testing::PrintToString(path);
          // Nodes already marked 2 were fully explored from another root and are not walked again.
          if (state[next] == 0) visit(next, path);
        }
        state[node] = 2;
        path.pop_back();
      };
  // Starting from every resource covers nodes that no other resource includes.
  for (const std::string& name : AllProfiles()) {
    std::vector<std::string> path;
    if (state[UpperCase(name)] == 0) visit(UpperCase(name), path);
  }
}

// The group name matches case-blind; the step number must match exactly.
bool HasStep(const TvqCustomATDriver& driver, const std::string& group, int step) {
  for (const auto& line : driver.Commands()) {
    if (SameText(line->Name, group) && line->Sequence == step) return true;
  }
  return false;
}

bool HasSetting(const TvqCustomATDriver& driver, const std::string& name, int number) {
  for (const auto& line : driver.Settings()) {
    if (SameText(line->Name, name) && line->Sequence == number) return true;
  }
  return false;
}

// Parses each model profile with the real driver and groups every response pattern under its code.
TEST(ShippedProfilesTest, ModelProfilesParseWholeAndCarryTheFinalReplies) {
  for (const std::string& name : kModelProfiles) {
    SCOPED_TRACE(name);
    TvqCustomATDriver driver;
    ASSERT_TRUE(driver.ParseProfileText(LoadResourceText(name)));
    std::map<int, std::set<std::string>> patternsByCode;
    for (int i = 0; i < driver.ResponseCount(); ++i)
      patternsByCode[driver.Response(i).Code].insert(driver.Response(i).Pattern);
    // Code 0 must include the plain OK reply and code 3 the plain ERROR reply.
    EXPECT_TRUE(patternsByCode[0].contains("\r\nOK\r\n"));
    EXPECT_TRUE(patternsByCode[3].contains("\r\nERROR\r\n"));
    // No pattern may be registered under both code 3 and code 103.
    for (const std::string& pattern : patternsByCode[3])
      EXPECT_FALSE(patternsByCode[103].contains(pattern));
    for (const auto& line : driver.Commands()) {
      const std::string command = LowerCase(line->Command);
      EXPECT_TRUE(command.ends_with("<cr>") || command.ends_with("<#26>")) << line->Command;
    }
    // The detection line expects a code of its own, whose pattern runs to the final OK.
    const TATCommand* found = nullptr;
    for (const auto& line : driver.Commands()) {
      if (found == nullptr && line->Name == "gsmDetect" && line->Sequence == 1) found = line.get();
    }
    ASSERT_NE(found, nullptr);
    const TATCommand& detect = *found;
    EXPECT_NE(detect.ExpectedCode, 0);
    // Exactly one pattern may carry the detection code, so no other reply can satisfy that step.
    ASSERT_EQ(patternsByCode[detect.ExpectedCode].size(), 1u);
    EXPECT_TRUE(patternsByCode[detect.ExpectedCode].begin()->ends_with("\r\n\r\nOK\r\n"));
    // The prompt the send group waits for has a code of its own.
    for (const auto& line : driver.Commands()) {
      if (line->Name != "gsmSendSMSPdu" || line->Sequence != 1) continue;
      EXPECT_TRUE(line->ExpectedCode != 0 && line->ExpectedCode != 1 && line->ExpectedCode != 3 &&
                  (line->ExpectedCode < 102 || line->ExpectedCode > 107));
      EXPECT_EQ(patternsByCode[line->ExpectedCode], std::set<std::string>{"\r\n>"});
      break;
    }
  }
}

// The gsm_Nokia6230i profile must define step 1 of every group in kGroupsRun, a second step for
// sending a PDU, two read-memory settings and phone book memory settings 0 through 6.
TEST(ShippedProfilesTest, ProfileZeroDrivesEveryFlow) {
  TvqCustomATDriver driver;
  ASSERT_TRUE(driver.ParseProfileText(LoadResourceText("gsm_Nokia6230i")));
  for (const std::string& group : kGroupsRun)
    EXPECT_TRUE(HasStep(driver, group, 1)) << group;
  EXPECT_TRUE(HasStep(driver, "gsmSendSMSPdu", 2));
  EXPECT_TRUE(HasSetting(driver, "gsmSMSMemRead", 1));
  EXPECT_TRUE(HasSetting(driver, "gsmSMSMemRead", 2));
  for (int memory = 0; memory <= 6; ++memory)
    EXPECT_TRUE(HasSetting(driver, "gsmPhoneBookMem", memory)) << memory;
}

}  // namespace
}  // namespace gsm
