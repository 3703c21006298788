/*
 * Moves a 1-based position through Pattern one character at a time and returns true when the last
 * character matches. After a full match, or after a mismatch, the position restarts.
 */
#include "gsm/comm/comm_event_new.h"

namespace gsm {

TCommEventNew::TCommEventNew(std::string pattern)
    : PatternLength(static_cast<int>(pattern.size())), Pattern(std::move(pattern)) {}

bool TCommEventNew::FeedChar(char ch) {
  if (PatternLength == 0) return false;
  if (ch == Pattern[Position - 1]) {
    if (++Position > PatternLength) {
      Position = 1;
      return true;
    }
    return false;
  }
  Position = ch == Pattern[0] ? 2 : 1;
  return false;
}

}  // namespace gsm
