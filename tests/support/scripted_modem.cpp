#include "tests/support/scripted_modem.h"

#include "tests/support/pty_pair.h"

namespace gsm::test {

// First cut: the pseudo-terminal and the records only; the answering thread follows.
class ScriptedModem::Impl {
 public:
  explicit Impl(uint32_t port) : pty(port) {}
  PtyPair pty;
};

Reaction Reaction::Ok(std::string_view body) {
  Reaction r;
  r.What = Kind::Text;
  r.Text = body.empty() ? "\r\nOK\r\n" : "\r\n" + std::string(body) + "\r\n\r\nOK\r\n";
  return r;
}
Reaction Reaction::Raw(std::string bytes) {
  Reaction r;
  r.What = Kind::Text;
  r.Text = std::move(bytes);
  return r;
}
Reaction Reaction::Error(int code) {
  Reaction r;
  r.What = Kind::Error;
  r.ErrorCode = code;
  return r;
}
Reaction Reaction::Silent() {
  Reaction r;
  r.What = Kind::Silence;
  return r;
}
Reaction Reaction::HangUpNow() {
  Reaction r;
  r.What = Kind::HangUp;
  return r;
}

ScriptedModem::ScriptedModem(uint32_t port) : impl_(std::make_unique<Impl>(port)) {}
ScriptedModem::~ScriptedModem() = default;

uint32_t ScriptedModem::Port() const { return impl_->pty.Port(); }
const std::string& ScriptedModem::SlavePath() const { return impl_->pty.SlavePath(); }
std::string ScriptedModem::PortMapEntry() const { return std::to_string(Port()) + "=" + SlavePath(); }

void ScriptedModem::SetIdentity(ModemIdentity) {}
void ScriptedModem::SetBattery(int, int) {}
void ScriptedModem::SetSignal(int, int) {}
void ScriptedModem::SetServiceCentre(std::string, int) {}
void ScriptedModem::SetEcho(bool) {}
bool ScriptedModem::Echo() const { return true; }
int ScriptedModem::ErrorMode() const { return 0; }
void ScriptedModem::RequirePin(std::string, int) {}
void ScriptedModem::SetPuk(std::string) {}
void ScriptedModem::SetPinState(PinState) {}
PinState ScriptedModem::GetPinState() const { return PinState::Ready; }
int ScriptedModem::PinTriesLeft() const { return 3; }
void ScriptedModem::SetMemory(std::string, int) {}
void ScriptedModem::SetFirstIndex(int) {}
void ScriptedModem::SetEmptySlotReply(EmptySlotReply) {}
void ScriptedModem::SetShortCpmsQuery(bool) {}
bool ScriptedModem::Store(std::string_view, int, std::string, SmsStat) { return false; }
bool ScriptedModem::StoreDeliver(std::string_view, int, std::string_view, std::string_view, SmsStat) {
  return false;
}
std::optional<int> ScriptedModem::ReceiveNew(std::string_view, std::string) { return std::nullopt; }
std::optional<StoredSms> ScriptedModem::Stored(std::string_view, int) const { return std::nullopt; }
int ScriptedModem::UsedCount(std::string_view) const { return 0; }
std::vector<std::string> ScriptedModem::SelectedMemories() const { return {"SM", "SM", "SM"}; }
void ScriptedModem::Override(std::string, Reaction, int) {}
void ScriptedModem::ClearOverrides() {}
void ScriptedModem::SetChunking(std::vector<size_t>, uint32_t) {}
void ScriptedModem::Inject(std::string) {}
void ScriptedModem::InjectInNextReply(std::string, size_t) {}
void ScriptedModem::HangUp() { impl_->pty.HangUp(); }
bool ScriptedModem::HungUp() const { return false; }
std::vector<std::string> ScriptedModem::Commands() const { return {}; }
size_t ScriptedModem::CommandCount() const { return 0; }
std::string ScriptedModem::ReceivedBytes() const { return {}; }
std::vector<SentPdu> ScriptedModem::SentPdus() const { return {}; }
bool ScriptedModem::WaitForCommandCount(size_t, uint32_t) const { return false; }
std::optional<size_t> ScriptedModem::WaitForCommand(std::string_view, uint32_t, size_t) const {
  return std::nullopt;
}
bool ScriptedModem::WaitForSentPdus(size_t, uint32_t) const { return false; }
bool ScriptedModem::WaitForAnswered(size_t, uint32_t) const { return false; }
bool ScriptedModem::WaitForOutputDone(uint32_t) const { return true; }

namespace urc {
std::string Line(std::string_view text) { return "\r\n" + std::string(text) + "\r\n"; }
std::string Cmti(std::string_view memory, int index) {
  return Line("+CMTI: \"" + std::string(memory) + "\"," + std::to_string(index));
}
std::string Ring() { return Line("RING"); }
std::string Clip(std::string_view number, int type) {
  return Line("+CLIP: \"" + std::string(number) + "\"," + std::to_string(type));
}
std::string Cmt(std::string_view pdu) {
  return "\r\n+CMT: ," + std::to_string(TpduLength(pdu)) + "\r\n" + std::string(pdu) + "\r\n";
}
}  // namespace urc

std::string DeliverPdu(std::string_view, std::string_view, std::string_view) { return {}; }
int TpduLength(std::string_view) { return -1; }
std::string SeedModem(ScriptedModem&, std::string_view) { return "not built yet"; }

}  // namespace gsm::test
