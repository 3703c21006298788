#include "gsm/modem/gsm.h"

namespace gsm {

// Placeholders until the operations land: each answers as a failed command would.

void TvqGsm::SetNewSmsMode(TgsmNewSmsMode Value) {
  MutexLock lock(stateMutex_);
  newSmsMode_ = Value;
}

void TvqGsm::BuildInitQueue() {}
void TvqGsm::Initialize() {}

TvqPduSms TvqGsm::ReadSms(int32_t) {
  return TvqPduSms(true);
}
bool TvqGsm::ParseReadReply(const std::string&) {
  return false;
}
void TvqGsm::SendSms(const std::u16string&, const std::u16string&, bool) {}
void TvqGsm::SendPdu(TvqPduSms&) {}
bool TvqGsm::DeleteSms(int32_t) {
  return false;
}
void TvqGsm::UpdateSmsMemory() {}
void TvqGsm::UpdateBatteryStatus() {}
void TvqGsm::UpdateSignalStatus() {}
std::string TvqGsm::GetPINStatus() {
  return "ERROR";
}

void TvqGsm::HandleSmsNotify(const std::string&) {}
void TvqGsm::HandleSmsDirect(const std::string&) {}
void TvqGsm::HandleRing(const std::string&) {}
void TvqGsm::HandleSmsSent(const std::string&) {}
void TvqGsm::HandleGsmError(const std::string&) {}
void TvqGsm::HandleSmsListItem(const std::string&) {}

bool TvqGsm::ExecuteCommand(int Id) {
  return TvqCustomATProcessor::ExecuteCommand(Id);
}
bool TvqGsm::ProcessChar(char Ch) {
  return TvqCustomATProcessor::ProcessChar(Ch);
}
bool TvqGsm::IsErrorReply(const TATReply& Reply) {
  return TvqCustomATProcessor::IsErrorReply(Reply);
}
void TvqGsm::DispatchReply(const TATReply& Reply) {
  TvqCustomATProcessor::DispatchReply(Reply);
}
void TvqGsm::DoReplyError() {
  TvqCustomATProcessor::DoReplyError();
}
bool TvqGsm::DoReplyOk() {
  return TvqCustomATProcessor::DoReplyOk();
}
void TvqGsm::DoQueueFinished() {
  TvqCustomATProcessor::DoQueueFinished();
}
void TvqGsm::TimerExpired() {
  TvqCustomATProcessor::TimerExpired();
}
void TvqGsm::DoMediumOpened() {
  TvqCustomATProcessor::DoMediumOpened();
}
void TvqGsm::DoMediumClosed() {
  TvqCustomATProcessor::DoMediumClosed();
}

}  // namespace gsm
