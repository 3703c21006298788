#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gsm::test {

inline constexpr uint32_t kModemWaitMs = 5000;

// <stat> of a stored message in PDU mode.
enum class SmsStat { RecUnread = 0, RecRead = 1, StoUnsent = 2, StoSent = 3 };

enum class PinState { Ready, SimPin, SimPuk };

// What AT+CMGR answers for an index in range whose slot is empty: modems differ.
enum class EmptySlotReply { Ok, Error321 };

struct StoredSms {
  SmsStat Stat = SmsStat::RecUnread;
  std::string Pdu;  // hexadecimal as stored, service-centre part included
  bool operator==(const StoredSms&) const = default;
};

// A PDU that came in after AT+CMGS's prompt and ended with Ctrl-Z.
struct SentPdu {
  int Length = 0;         // the <length> of the AT+CMGS line
  std::string Pdu;        // as received
  bool Accepted = false;  // answered "+CMGS: <mr>"; false when the length or the text was wrong
  int Reference = -1;     // the <mr> answered, -1 when refused
  bool operator==(const SentPdu&) const = default;
};

struct ModemIdentity {
  std::string Manufacturer = "ScriptedModem";
  std::string Model = "SM-1";
  std::string Revision = "1.0";
  std::string Imei = "490154203237518";
  std::string Imsi = "250011234567890";
};

// How the modem answers command lines that match an override, in place of its own answer.
struct Reaction {
  enum class Kind {
    Normal,  // the modem's own answer (with the delay and injection below)
    Text,    // Text goes out verbatim, after the echo
    Error,   // a final error: plain ERROR, or after AT+CMEE=1 or 2 "+CMS ERROR: <ErrorCode>" for the SMS
             // commands (+CMGx, +CPMS, +CSCA, +CNMI, +CNMA, +CSMS) and "+CME ERROR: <ErrorCode>" for the rest
    Silence,  // no echo, no answer: the line times out
    HangUp,   // the modem hangs up instead of answering
    Garbled,  // the modem acts on the line as usual, but Text goes out in place of its answer (a line
              // glitch: "" loses the answer, "\r\n}" damages AT+CMGS's prompt)
  };
  Kind What = Kind::Normal;
  std::string Text;
  int ErrorCode = -1;    // -1: plain ERROR whatever AT+CMEE says
  uint32_t DelayMs = 0;  // the echo goes out at once, the answer after this
  std::string Inject;    // unsolicited bytes spliced into the reply ...
  size_t InjectAt = 0;   // ... after this many of its bytes, echo included (past the end: right after it)
  bool Stall = false;    // the answer, and all output after it, waits for ScriptedModem::Resume()

  static Reaction Normal() { return {}; }
  // "\r\n<body>\r\n\r\nOK\r\n"; an empty body gives "\r\nOK\r\n".
  static Reaction Ok(std::string_view body = {});
  static Reaction Raw(std::string bytes);
  static Reaction Error(int code = -1);
  static Reaction Silent();
  static Reaction HangUpNow();
  static Reaction Garble(std::string bytes);
  Reaction& Delay(uint32_t ms) {
    DelayMs = ms;
    return *this;
  }
  Reaction& WithInjected(std::string bytes, size_t atByte) {
    Inject = std::move(bytes);
    InjectAt = atByte;
    return *this;
  }
  // A SIM busy for a while: the modem stalls before this answer, until Resume().
  Reaction& Stalling() {
    Stall = true;
    return *this;
  }
};

// A GSM modem on a pseudo-terminal, answering AT command lines as the common modems do (V1 replies framed by
// CR LF, echo until ATE0, numbered errors after AT+CMEE=1, SMS stores in PDU mode). The library opens the
// slave as COM<port> through GSM_SERIAL_PORTS; the modem's own thread serves the master. Every setter and
// accessor may be called from any thread while it runs. Replies are built from the state at the moment the
// command line's CR arrives (an LF after it is skipped).
//
// It knows AT, ATE0/ATE1, ATZ/AT&F, ATV1, ATQ0, ATH, ATI, +CMEE, +CGMI/+GMI, +CGMM/+GMM, +CGMR/+GMR,
// +CGSN/+GSN, +CIMI, +CPIN, +CBC, +CSQ, +CREG?, +COPS?, +CLIP, +CNMI, +CNMA, +CMGF (PDU mode only),
// +CSMS?, +CSCA, +CPMS, +CMGR, +CMGD, +CMGL and +CMGS (prompt "\r\n> ", then the PDU up to Ctrl-Z; ESC
// cancels and answers OK), and "=?" of each. Anything else, ATV0 and lines joined by ';' get ERROR; a line
// without AT is recorded and left unanswered, and ESC outside text entry is ignored. While the SIM waits
// for its PIN, +CIMI and the SMS store commands refuse.
class ScriptedModem {
 public:
  // Creates the pseudo-terminal, maps COM<port> to it and starts answering.
  explicit ScriptedModem(uint32_t port = 3);
  ~ScriptedModem();

  ScriptedModem(const ScriptedModem&) = delete;
  ScriptedModem& operator=(const ScriptedModem&) = delete;

  uint32_t Port() const;
  const std::string& SlavePath() const;
  // "<port>=<slave path>", the GSM_SERIAL_PORTS entry for this modem.
  std::string PortMapEntry() const;

  void SetIdentity(ModemIdentity identity);
  void SetBattery(int bcs, int bcl);  // +CBC: <bcs>,<bcl>
  void SetSignal(int rssi, int ber);  // +CSQ: <rssi>,<ber>
  void SetServiceCentre(std::string number, int type = 145);
  // Echo now and after ATZ or a restart (on by default); ATE0/ATE1 change it until the next ATZ.
  void SetEcho(bool on);
  // ATE0 is answered OK but leaves the echo on (some modems, and adapters that hear their own lines).
  void SetEchoOffIgnored(bool ignored);
  bool Echo() const;
  int ErrorMode() const;  // the current AT+CMEE value
  // The SIM asks for pin (SIM PIN); a wrong entry costs one of tries, the last one locks it (SIM PUK).
  void RequirePin(std::string pin, int tries = 3);
  void SetPuk(std::string puk);
  void SetPinState(PinState state);
  PinState GetPinState() const;
  int PinTriesLeft() const;

  // Adds a memory or changes its capacity (dropping messages beyond it). Present from the start: "SM" 20,
  // "ME" 50, "SR" 10; all three selected.
  void SetMemory(std::string name, int capacity);
  // Takes a memory away, with its messages: a modem without it, whose selection refuses it.
  void RemoveMemory(std::string_view name);
  // Indexes run from first to first + capacity - 1; 1 by default, 0 lets message 0 exist. Messages outside
  // the new range are dropped.
  void SetFirstIndex(int first);
  void SetEmptySlotReply(EmptySlotReply reply);
  // AT+CPMS? answers in the short form (used,total three times) instead of the long one with names.
  void SetShortCpmsQuery(bool on);
  // False when the memory is unknown or the index out of range.
  bool Store(std::string_view memory, int index, std::string pdu, SmsStat stat = SmsStat::RecUnread);
  // Stores an SMS-DELIVER from sender with a 7-bit text (see DeliverPdu).
  bool StoreDeliver(std::string_view memory, int index, std::string_view sender, std::string_view text,
                    SmsStat stat = SmsStat::RecUnread);
  // Stores the PDU at the memory's first free index and announces it with +CMTI when AT+CNMI asked for
  // announcements (<mt> 1 to 3); the index, or nullopt when the memory is full or unknown.
  std::optional<int> ReceiveNew(std::string_view memory, std::string pdu);
  std::optional<StoredSms> Stored(std::string_view memory, int index) const;
  int UsedCount(std::string_view memory) const;
  // The selected memories of AT+CPMS: read/delete, write/send, receive.
  std::vector<std::string> SelectedMemories() const;

  // Command lines matching pattern (case-insensitive, whole line without its CR; a trailing '*' matches any
  // rest) get reaction instead, for the next `times` matching lines (-1: always). The latest override wins.
  void Override(std::string pattern, Reaction reaction, int times = -1);
  void ClearOverrides();
  // Every answer goes out ms after its line came and ms after the answer before it went out, as from a modem
  // that takes that long over each line (searching for its network, on a slow link); after a stall the held
  // answers come out at that pace too. The echo goes out at once. 0: no pace.
  void SetPace(uint32_t ms);
  // Output goes out in chunks of these sizes, cycling ({1}: byte by byte; empty: each piece whole), with
  // gapMs between chunks.
  void SetChunking(std::vector<size_t> sizes, uint32_t gapMs = 1);
  // Unsolicited bytes, sent at the next chunk boundary: between replies, or inside one being chunked.
  void Inject(std::string bytes);
  // Output stops at the next chunk boundary (a SIM busy for a while) and goes on, all of it in order, at
  // Resume(); the modem goes on reading and answering lines meanwhile.
  void Stall();
  void Resume();
  // The modem waits in text entry as if AT+CMGS=<length> had come and its prompt gone out (as an earlier
  // process may have left it); returns once it does.
  void StartTextEntry(int length);
  // Unsolicited bytes spliced into the next reply the modem builds, after afterBytes of it.
  void InjectInNextReply(std::string bytes, size_t afterBytes);
  // The modem hangs up: the pseudo-terminal closes and the port sees its line drop. Final.
  void HangUp();
  bool HungUp() const;
  // The modem restarts (a power dip, its watchdog): what it had not written yet is lost, a line half
  // received too; echo, error mode and message and call indications go back to their defaults; a SIM whose
  // PIN was required asks for it again; then each start-up line goes out as an unsolicited line (none: a
  // silent restart). Returns once the modem runs restarted; WaitForOutputDone waits for the lines.
  void Restart(std::vector<std::string> startUpLines);
  // With a common modem's start-up lines: "RDY", "+CFUN: 1", then "+CPIN: READY", "Call Ready" and
  // "SMS Ready", or "+CPIN: SIM PIN" (or SIM PUK) alone while the SIM waits.
  void Restart();

  std::vector<std::string> Commands() const;  // every command line, without its CR
  size_t CommandCount() const;
  std::string ReceivedBytes() const;  // everything the port wrote, as it came
  std::vector<SentPdu> SentPdus() const;
  bool WaitForCommandCount(size_t count, uint32_t timeoutMs = kModemWaitMs) const;
  // The position in Commands() of the first line at or after `from` that matches pattern.
  std::optional<size_t> WaitForCommand(std::string_view pattern, uint32_t timeoutMs = kModemWaitMs,
                                       size_t from = 0) const;
  bool WaitForSentPdus(size_t count, uint32_t timeoutMs = kModemWaitMs) const;
  // Until the first `count` command lines are answered: their whole reply written, or nothing to write
  // (silence, a line without AT). AT+CMGS counts once the result after its PDU is written.
  bool WaitForAnswered(size_t count, uint32_t timeoutMs = kModemWaitMs) const;
  // Until nothing is left to write, injections included.
  bool WaitForOutputDone(uint32_t timeoutMs = kModemWaitMs) const;
  // Until output has stopped at a stall: Stall(), or a Stalling() answer whose turn has come. A Resume()
  // before that would leave the answer's stall to come after it.
  bool WaitForStall(uint32_t timeoutMs = kModemWaitMs) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Unsolicited lines as modems frame them.
namespace urc {
std::string Line(std::string_view text);  // "\r\n<text>\r\n", for "RDY", "Call Ready", "^RSSI: 17", ...
std::string Cmti(std::string_view memory, int index);
std::string Ring();
std::string Clip(std::string_view number, int type = 145);
std::string Cmt(std::string_view pdu);  // "+CMT: ,<length>" and the PDU on the next line
}  // namespace urc

// An SMS-DELIVER PDU without a service-centre address: from sender (digits, "+" first for an international
// number; any other text is an alphanumeric sender), protocol 0, GSM 7-bit default alphabet, the given time
// stamp (yymmddhhmmss, zone 0). Throws std::invalid_argument for text the default alphabet (with its
// extension table) cannot hold or over 160 septets.
std::string DeliverPdu(std::string_view sender, std::string_view text,
                       std::string_view timeStamp = "250101120000");
// The TPDU octets of a PDU text (all octets less the service-centre part), as AT+CMGS and +CMGR count
// them; -1 for text that is not whole hexadecimal octets or whose service-centre part overruns it.
int TpduLength(std::string_view pdu);

// Fills a modem from seed text, one entry a line ('#' starts a comment, blank lines are skipped):
//   first-index <0|1>                       where a memory's indexes start
//   capacity <memory> <count>               adds a memory or changes its capacity
//   <memory> <index> pdu <hex>              a stored PDU (received, unread)
//   <memory> <index> text <sender> <text>   an SMS-DELIVER from sender; the text runs to the end of the line
// Returns the first fault as "line <n>: <what>", or empty when every line was taken.
std::string SeedModem(ScriptedModem& modem, std::string_view seedText);

}  // namespace gsm::test
