#include "gsm/modem/at_processor.h"

namespace gsm {
namespace {

// The built-in profile: the two final replies every AT device gives.
constexpr const char* kBuiltInProfile =
    "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00\r\n"
    "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 03, 00, 00, 00, 00, 00, 00, 00, 00, 00\r\n";

}  // namespace

TvqCustomATProcessor::TvqCustomATProcessor() : builtInDriver_(std::make_unique<TvqCustomATDriver>()) {
  builtInDriver_->ParseProfileText(kBuiltInProfile);
  SelectDriver(-1);
}

TvqCustomATProcessor::~TvqCustomATProcessor() {
  ClearDrivers();
}

TvqCustomATDriver* TvqCustomATProcessor::AddDriver(const std::string& DisplayName,
                                                   const std::string& ProfileText) {
  auto driver = std::make_unique<TvqCustomATDriver>();
  driver->DisplayName = DisplayName;
  driver->ParseProfileText(ProfileText);  // a profile that failed half-way keeps what it parsed
  TvqCustomATDriver* added = driver.get();
  {
    std::lock_guard lock(engineMutex_);
    drivers_.push_back(std::move(driver));
  }
  for (const auto& line : added->Commands())
    line->CommandId = CommandIdByName(*line);
  for (const auto& line : added->Settings())
    line->CommandId = CommandIdByName(*line);
  added->MoveResponse(kCodeOk, 3);
  added->MoveResponse(1, 0);
  return added;
}

int TvqCustomATProcessor::DriverCount() const {
  std::lock_guard lock(engineMutex_);
  return static_cast<int>(drivers_.size());
}

TvqCustomATDriver* TvqCustomATProcessor::Driver(int Index) const {
  std::lock_guard lock(engineMutex_);
  if (Index < 0 || static_cast<size_t>(Index) >= drivers_.size()) RaiseListIndexError(Index);
  return drivers_[static_cast<size_t>(Index)].get();
}

void TvqCustomATProcessor::SelectDriver(int Index) {
  std::lock_guard lock(engineMutex_);
  activeDriver_ = Index < 0 ? builtInDriver_.get() : Driver(Index);
}

void TvqCustomATProcessor::ClearDrivers() {
  std::lock_guard lock(engineMutex_);
  activeDriver_ = builtInDriver_.get();
  drivers_.clear();
}

TvqCustomATDriver* TvqCustomATProcessor::ActiveDriver() const {
  std::lock_guard lock(engineMutex_);
  return activeDriver_;
}

int TvqCustomATProcessor::CommandIdByName(const TATCommand&) {
  return 0;
}

}  // namespace gsm
