#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gsm/comm/data_processor.h"
#include "gsm/modem/at_driver.h"
#include "gsm/modem/at_reply.h"

namespace gsm {

// The AT command engine: sends the lines of the active device profile and judges every reply by the code
// of the pattern that ended it.
class TvqCustomATProcessor : public TvqCustomDataProcessor {
 public:
  static constexpr int kCodeOk = 0;
  static constexpr int kCodeError = 3;

  TvqCustomATProcessor();
  ~TvqCustomATProcessor() override;

  // The list of drivers. The active one is an added driver or the built-in one, which knows only OK and
  // ERROR.
  TvqCustomATDriver* AddDriver(const std::string& DisplayName, const std::string& ProfileText);
  int DriverCount() const;
  TvqCustomATDriver* Driver(int Index) const;
  // Below 0: the built-in driver. An index beyond the list raises and keeps the active driver.
  void SelectDriver(int Index);
  void ClearDrivers();
  TvqCustomATDriver* ActiveDriver() const;
  TvqCustomATDriver* BuiltInDriver() const { return builtInDriver_.get(); }

  // The numeric id of a profile line's name; the engine knows no names.
  virtual int CommandIdByName(const TATCommand& Entry);

 protected:
  // Guards the engine's state shared by the owner thread and the port's message thread.
  mutable std::recursive_mutex engineMutex_;

 private:
  std::vector<std::unique_ptr<TvqCustomATDriver>> drivers_;  // owner thread only, but for ActiveDriver
  std::unique_ptr<TvqCustomATDriver> builtInDriver_;
  TvqCustomATDriver* activeDriver_ = nullptr;  // guarded by engineMutex_
};

}  // namespace gsm
