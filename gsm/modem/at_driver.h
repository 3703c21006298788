#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/comm/comm_event_new.h"
#include "gsm/comm/component.h"
#include "gsm/platform/mutex.h"

namespace gsm {

// One line of a device profile: a step of a command group, or a setting.
class TATCommand : public TObject {
 public:
  std::string Name;     // the command group, or the setting's name
  std::string Command;  // the AT text with its escapes and placeholders still in it, or the setting's value
  int32_t ExpectedCode = 0;
  int32_t Sequence = 0;  // the step within the group, or the setting's number
  int32_t CommandId = 0;
  std::array<uint8_t, 8> Params{};  // b1 .. b8: reply-field positions and limits for the modem component
};

using TATCommandList = std::vector<std::unique_ptr<TATCommand>>;

// The Index-th (1-based) comma-separated field of the first line of Line. Double quotes and parentheses group
// commas and are dropped; the field is trimmed.
std::string GetField(std::string_view Line, int Index);

// A parsed device profile: its command lines, its response patterns in matching priority, its settings.
// The command and settings lists are fixed once parsed. The pattern order and the matchers' progress change
// while the port runs (MoveResponse on the sending thread, MatchChar on the receiving one), so they have a
// lock of their own; a caller that also holds the AT engine's lock takes that one first.
class TvqCustomATDriver : public TObject {
 public:
  static constexpr int kMaxIncludeDepth = 8;

  TvqCustomATDriver();
  ~TvqCustomATDriver() override;

  TvqCustomATDriver(const TvqCustomATDriver&) = delete;
  TvqCustomATDriver& operator=(const TvqCustomATDriver&) = delete;

  std::string DisplayName;

  const TATCommandList& Commands() const { return commands_; }
  const TATCommandList& Settings() const { return settings_; }
  int ResponseCount() const;

  // Splits the text (up to a NUL) into lines and parses them; the result of ParseProfile.
  bool ParseProfileText(std::string_view Text);
  // Appends what the lines define; false when a failure stopped the parse (what was appended stays).
  bool ParseProfile(const std::vector<std::string>& Lines);

  // "<cr>" and then "<lf>", without regard to case; no other escape exists in a pattern.
  static std::string DecodePattern(std::string_view Text);

  // The first entry of List with this id and sequence; -1 when there is none.
  static int FindEntry(const TATCommandList& List, int Id, int Sequence);
  int FindSetting(int Id, int Sequence) const { return FindEntry(settings_, Id, Sequence); }

  // Entries by index; an index outside the list raises "List index out of bounds (%d)". A pattern's numbers
  // and text never change once parsed, so the reference stays good to read until ClearAll.
  const TCommEventNew& Response(int Index) const;
  TATCommand& Command(int Index) const;
  TATCommand& Setting(int Index) const;
  // The pattern at Index, or null when Index is outside the list.
  const TCommEventNew* FindResponse(int Index) const;

  // Feeds one received character to the patterns in priority order; the index of the pattern it completed
  // (every pattern is then reset), or -1.
  virtual int MatchChar(char Ch);
  virtual void ResetMatchers();

  // Brings the patterns with Code to Position of the priority order (the AT engine does this to favour the
  // reply it expects).
  void MoveResponse(int Code, int Position);

  void ClearAll();

 protected:
  // The text of an included profile: the library's resource of that name.
  virtual std::string LoadIncludeText(const std::string& name);

 private:
  void ParseLine(const std::string& rawLine);
  void ParseInclude(const std::string& name);
  void AddResponse(const std::string& line);
  void AddSetting(const std::string& line);
  void AddCommand(const std::string& section, const std::string& line);
  int MatchCharLocked(char ch) GSM_REQUIRES(responsesMutex_);
  void ResetMatchersLocked() GSM_REQUIRES(responsesMutex_);

  mutable Mutex responsesMutex_;
  std::vector<std::unique_ptr<TCommEventNew>> responses_ GSM_GUARDED_BY(responsesMutex_);
  TATCommandList commands_;
  TATCommandList settings_;
  std::vector<std::string> includeStack_;  // upper-case names of the includes being parsed
};

// The list index error of the class library.
[[noreturn]] void RaiseListIndexError(int Index);

}  // namespace gsm
