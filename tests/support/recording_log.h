/*
 * Records every log line, with its level, in memory instead of on disk. The plain AddLine and
 * AddFmtLine entries are recorded at dlSimple. The shared list and counter sit behind a mutex that
 * the const readers lock as well.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "gsm/comm/custom_log_file.h"

namespace gsm::test {

// A log that keeps every line it is handed, formatted, with its level.
class RecordingLog : public TvqCustomLogFile {
 public:
  struct Line {
    TDetailLevel Level;
    std::string Text;
    // Defaulted equality lets tests compare whole lists of lines, level and text together.
    bool operator==(const Line&) const = default;
  };

  // Destroying runs here while this object's members still exist.
  ~RecordingLog() override { Destroying(); }

  std::vector<Line> Lines() const;
  std::vector<std::string> Texts() const;
  int BeforeFirstLineCalls() const;

  // Nothing is written out, so lines live only as long as the object.
  void SaveToDisk() override {}
  void ClearLog() override;
  void AddLine(const std::string& S) override { Log(dlSimple, S); }
  void BeforeFirstLine() override;
  void Log(TDetailLevel Level, const std::string& S) override;
  void AddFmtLine(const std::string& Fmt, const FormatArgs& Args) override { LogFmt(dlSimple, Fmt, Args); }
  void LogFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) override;

 private:
  // The mutex is mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int beforeFirstLine_ = 0;
};

}  // namespace gsm::test
