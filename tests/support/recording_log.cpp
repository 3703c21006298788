/*
 * Keeps log lines in memory under one mutex so that the component's threads can log while the test
 * reads. The readers return copies taken under the lock.
 */
#include "tests/support/recording_log.h"

namespace gsm::test {

std::vector<RecordingLog::Line> RecordingLog::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingLog::Texts() const {
  std::vector<std::string> texts;
  // The loop works on the copy from Lines, so the lock is not held while building the list.
  for (const Line& line : Lines())
    texts.push_back(line.Text);
  return texts;
}

int RecordingLog::BeforeFirstLineCalls() const {
  std::lock_guard lock(mutex_);
  return beforeFirstLine_;
}

void RecordingLog::ClearLog() {
  std::lock_guard lock(mutex_);
  // The count of BeforeFirstLine calls is kept.
  lines_.clear();
}

void RecordingLog::BeforeFirstLine() {
  std::lock_guard lock(mutex_);
  ++beforeFirstLine_;
}

void RecordingLog::Log(TDetailLevel Level, const std::string& S) {
  std::lock_guard lock(mutex_);
  lines_.push_back({Level, S});
}

void RecordingLog::LogFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) {
  // The text is formatted first and then recorded through Log, which takes the lock itself.
  Log(Level, Format(Fmt, Args));
}

}  // namespace gsm::test
