#pragma once

#include <string>

namespace gsm {

// Recognises one fixed response text in a stream of characters, one character at a time. A mismatch is a
// plain restart (only the mismatching character itself may begin a new match), not a search automaton's
// fallback, so an occurrence that begins inside a partial match can be missed.
class TCommEventNew {
 public:
  explicit TCommEventNew(std::string pattern);

  int Position = 1;  // 1-based index of the next character expected
  int PatternLength = 0;
  std::string Pattern;
  int Code = 0;
  int Sequence = 0;
  int Option = 0;

  void Reset() { Position = 1; }
  // True exactly when ch completes the pattern. Letter case matters; an empty pattern never matches.
  bool FeedChar(char ch);
};

}  // namespace gsm
