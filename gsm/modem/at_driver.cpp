/*
 * Parses device profile text into three lists (response patterns, command steps and settings) and
 * serves them by index. ParseLine trims each line and cuts its comment. An "include=" line pulls
 * in another profile through LoadIncludeText, and includeStack_ guards against cycles and depth.
 * Lines whose first field is HKR go by their second field to AddResponse, AddSetting or
 * AddCommand. Received characters go through MatchChar to the patterns in list order, and
 * MoveResponse reorders them by code. Only the pattern list and its matchers sit under
 * responsesMutex_.
 */
#include "gsm/modem/at_driver.h"

#include <algorithm>
#include <exception>

#include "gsm/comm/win32_utils.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/format.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

// The line without its first field: the text behind its first comma, trimmed ("" when it has none).
std::string DropField(const std::string& line) {
  // Pos counts from 1 and gives 0 when absent, so comma is also the offset just past the comma:
  // "HKR, Init, AT" has its comma at 4 and keeps "Init, AT".
  const int comma = Pos(",", line);
  return comma == 0 ? std::string() : Trim(line.substr(static_cast<size_t>(comma)));
}

int NumberField(const std::string& line, int index, int def) {
  return StrToIntDef(GetField(line, index), def);
}

// Reads eight fields from firstField on; a missing or non-numeric field gives 0, and the value is
// cut to a byte, so 300 becomes 44.
void ReadParams(TATCommand& entry, const std::string& line, int firstField) {
  for (int i = 0; i < 8; ++i) {
    entry.Params[static_cast<size_t>(i)] = static_cast<uint8_t>(NumberField(line, firstField + i, 0));
  }
}

}  // namespace

void RaiseListIndexError(int Index) {
  throw Exception(Format("List index out of bounds (%d)", {Index}));
}

// mark is the character that closes the current group: ',' outside any group, ')' inside
// parentheses, '"' inside quotes. Only a comma outside a group moves to the next field, so in
// "HKR, Responses, \"a,b\", 1" field 3 is a,b.
std::string GetField(std::string_view Line, int Index) {
  const std::string line = Trim(Line);
  int counter = 1;
  char mark = ',';
  std::string result;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == mark) {
      if (mark == ',') {
        if (++counter > Index) break;
      } else {
        mark = ',';
      }
    } else if (mark == ',') {
      if (c == '(') {
        mark = ')';
      } else if (c == '"') {
        mark = '"';
      } else if (counter == Index) {
        result += c;
      }
    } else if (counter == Index) {
      result += c;
    }
    // Stopping before a carriage return keeps the field to the first line of a multi-line text.
    if (i + 1 < line.size() && line[i + 1] == '\r') break;
  }
  return Trim(result);
}

TvqCustomATDriver::TvqCustomATDriver() = default;

TvqCustomATDriver::~TvqCustomATDriver() {
  ClearAll();
}

int TvqCustomATDriver::ResponseCount() const {
  MutexLock lock(responsesMutex_);
  return static_cast<int>(responses_.size());
}

bool TvqCustomATDriver::ParseProfileText(std::string_view Text) {
  // Everything from the first NUL on is ignored.
  const size_t nul = Text.find('\0');
  if (nul != std::string_view::npos) Text = Text.substr(0, nul);
  return ParseProfile(SplitLines(Text));
}

bool TvqCustomATDriver::ParseProfile(const std::vector<std::string>& Lines) {
  // An exception from any line stops the loop; the lines parsed before it stay appended.
  try {
    for (const std::string& line : Lines)
      ParseLine(line);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TvqCustomATDriver::ParseLine(const std::string& rawLine) {
  std::string line = Trim(rawLine);
  if (line.empty()) return;
  // A comment sign at the start drops the whole line; further on, the line is cut just before it.
  for (const std::string_view comment : {";", "//"}) {
    const int at = Pos(comment, line);
    if (at == 1) return;
    if (at > 1) line.resize(static_cast<size_t>(at) - 1);
  }

  std::string compact = line;
  std::erase(compact, ' ');
  // The test runs on the line without spaces, so "Include = x" counts; 8 is the length of
  // "include=", and the name passed on keeps no spaces.
  const int include = Pos("include=", LowerCase(compact));
  if (include > 0) {
    ParseInclude(Trim(compact.substr(static_cast<size_t>(include) - 1 + 8)));
    return;
  }

  // Only lines whose first field is HKR define anything; any other line is skipped without error.
  if (!SameText(GetField(line, 1), "HKR")) return;
  const std::string section = GetField(line, 2);
  // After one drop the section is the first field. Responses and Settings lines drop it too, but
  // command lines keep it: "HKR, Init, AT<cr>, 1, 0" gives AddCommand("Init", "Init, AT<cr>, 1,
  // 0") with text AT<cr>, step 1 and expected code 0.
  line = DropField(line);
  if (SameText(section, "Responses")) {
    AddResponse(DropField(line));
  } else if (SameText(section, "Settings")) {
    AddSetting(DropField(line));
  } else {
    AddCommand(section, line);
  }
}

void TvqCustomATDriver::ParseInclude(const std::string& name) {
  // Includes are parsed at once and in full, so a profile that reaches itself again, or a chain deeper than
  // any real profile needs, is a failed include: it adds nothing and the parse goes on.
  const std::string key = UpperCase(name);
  if (includeStack_.size() >= static_cast<size_t>(kMaxIncludeDepth)) return;
  if (std::find(includeStack_.begin(), includeStack_.end(), key) != includeStack_.end()) return;
  // The name is pushed before its text is parsed, so an include that names it again at any depth
  // finds it on the stack.
  includeStack_.push_back(key);
  try {
    ParseProfileText(LoadIncludeText(name));
  } catch (const std::exception&) {
    // A failing include is no failure of the profile that names it: what it added stays, the parse goes on.
  }
  // Popped after the catch, so the stack stays balanced when loading or parsing throws.
  includeStack_.pop_back();
}

void TvqCustomATDriver::AddResponse(const std::string& line) {
  // The pattern is decoded before it is stored, and a missing sequence defaults to 1 where
  // settings and commands default to 0.
  auto pattern = std::make_unique<TCommEventNew>(DecodePattern(GetField(line, 1)));
  pattern->Sequence = NumberField(line, 2, 1);
  pattern->Code = NumberField(line, 3, 0);
  pattern->Option = NumberField(line, 4, 0);
  // Parsing may run while another thread matches characters, so the append takes the patterns'
  // lock.
  MutexLock lock(responsesMutex_);
  responses_.push_back(std::move(pattern));
}

void TvqCustomATDriver::AddSetting(const std::string& line) {
  auto entry = std::make_unique<TATCommand>();
  entry->Name = GetField(line, 1);
  entry->Sequence = NumberField(line, 2, 0);
  entry->Command = GetField(line, 3);
  ReadParams(*entry, line, 4);
  settings_.push_back(std::move(entry));
}

void TvqCustomATDriver::AddCommand(const std::string& section, const std::string& line) {
  auto entry = std::make_unique<TATCommand>();
  entry->Name = section;
  entry->Command = GetField(line, 2);
  entry->Sequence = NumberField(line, 3, 0);
  entry->ExpectedCode = NumberField(line, 4, 0);
  ReadParams(*entry, line, 5);
  commands_.push_back(std::move(entry));
}

std::string TvqCustomATDriver::LoadIncludeText(const std::string& name) {
  return LoadResourceText(name);
}

std::string TvqCustomATDriver::DecodePattern(std::string_view Text) {
  return ReplaceTextAll(ReplaceTextAll(Text, "<cr>", "\r"), "<lf>", "\n");
}

// A linear scan: a later entry with the same id and sequence is never found.
int TvqCustomATDriver::FindEntry(const TATCommandList& List, int Id, int Sequence) {
  for (size_t i = 0; i < List.size(); ++i) {
    if (List[i]->CommandId == Id && List[i]->Sequence == Sequence) return static_cast<int>(i);
  }
  return -1;
}

const TCommEventNew& TvqCustomATDriver::Response(int Index) const {
  const TCommEventNew* pattern = FindResponse(Index);
  if (pattern == nullptr) RaiseListIndexError(Index);
  return *pattern;
}

const TCommEventNew* TvqCustomATDriver::FindResponse(int Index) const {
  MutexLock lock(responsesMutex_);
  if (Index < 0 || static_cast<size_t>(Index) >= responses_.size()) return nullptr;
  return responses_[static_cast<size_t>(Index)].get();
}

TATCommand& TvqCustomATDriver::Command(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= commands_.size()) RaiseListIndexError(Index);
  return *commands_[static_cast<size_t>(Index)];
}

TATCommand& TvqCustomATDriver::Setting(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= settings_.size()) RaiseListIndexError(Index);
  return *settings_[static_cast<size_t>(Index)];
}

int TvqCustomATDriver::MatchChar(char Ch) {
  MutexLock lock(responsesMutex_);
  return MatchCharLocked(Ch);
}

// Patterns after the one that completes do not see this character, and the reset restarts every
// pattern, so one character completes at most one pattern.
int TvqCustomATDriver::MatchCharLocked(char ch) {
  for (size_t i = 0; i < responses_.size(); ++i) {
    if (responses_[i]->FeedChar(ch)) {
      ResetMatchersLocked();
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TvqCustomATDriver::ResetMatchers() {
  MutexLock lock(responsesMutex_);
  ResetMatchersLocked();
}

void TvqCustomATDriver::ResetMatchersLocked() {
  for (auto& pattern : responses_)
    pattern->Reset();
}

// Worked example: codes [0,3,0,3] with MoveResponse(3,0) move the second and then the fourth to
// the front, giving fourth, second, first, third. Nothing moves when Position already holds the
// code.
void TvqCustomATDriver::MoveResponse(int Code, int Position) {
  MutexLock lock(responsesMutex_);
  const int count = static_cast<int>(responses_.size());
  if (Position < 0 || Position >= count) return;
  if (responses_[static_cast<size_t>(Position)]->Code == Code) return;
  for (int i = 0; i < count; ++i) {
    if (i == Position || responses_[static_cast<size_t>(i)]->Code != Code) continue;
    auto moved = std::move(responses_[static_cast<size_t>(i)]);
    responses_.erase(responses_.begin() + i);
    responses_.insert(responses_.begin() + Position, std::move(moved));
  }
}

// Commands and settings have no lock of their own, so they are cleared outside it.
void TvqCustomATDriver::ClearAll() {
  {
    MutexLock lock(responsesMutex_);
    responses_.clear();
  }
  commands_.clear();
  settings_.clear();
}

}  // namespace gsm
