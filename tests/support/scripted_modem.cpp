/*
 * Runs a fake AT-command modem on a pseudo-terminal for tests. A thread owned by Impl reads the
 * master side, assembles lines, and answers them from modem state: echo, error mode, PIN lock and
 * SMS memories. It writes echo and answer back with scripted delays, chunking, pacing and stalls.
 * Test code changes that state and waits on it through ScriptedModem, which locks the same mutex
 * and wakes the thread through an eventfd. Overrides can replace the answer to matching lines,
 * injected bytes go out ahead of pending replies, and helpers build PDUs, unsolicited lines and
 * seeded memories.
 */
#include "tests/support/scripted_modem.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "gsm/platform/mutex.h"
#include "tests/support/pty_pair.h"

namespace gsm::test {
namespace {

// In text entry kCtrlZ submits the PDU and kEscape cancels it; ToSeptets also puts kEscape in
// front of each extension-table character.
constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
constexpr char kBackspace = 0x08;
// Caps both a command line and an entered PDU; bytes past the cap are dropped, not carried into a
// new line.
constexpr size_t kMaxLine = 4096;
// DeliverPdu refuses longer text, and each extension-table character counts as two septets.
constexpr int kMaxSeptets = 160;

// Error numbers of 3GPP TS 27.007 (+CME ERROR) and TS 27.005 (+CMS ERROR).
constexpr int kCmeNotAllowed = 3;
constexpr int kCmeSimPin = 11;
constexpr int kCmeSimPuk = 12;
constexpr int kCmeWrongPassword = 16;
constexpr int kCmsNotAllowed = 302;
constexpr int kCmsNotSupported = 303;
constexpr int kCmsInvalidPdu = 304;
constexpr int kCmsSimPin = 311;
constexpr int kCmsSimPuk = 316;
constexpr int kCmsInvalidIndex = 321;

// Monotonic milliseconds, so due times in the output queues are not moved by wall-clock changes.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ASCII-only and independent of locale; bytes outside a–z pass unchanged.
char UpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), UpperChar);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return UpperChar(x) == UpperChar(y); });
}

// A trailing '*' makes the pattern a case-insensitive prefix, so "AT+CMGS*" matches "at+cmgs=20".
// Otherwise the whole line must match, ignoring case. An empty pattern matches only an empty line,
// and "*" alone matches every line.
bool MatchesPattern(std::string_view pattern, std::string_view line) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return line.size() >= pattern.size() && EqualNoCase(line.substr(0, pattern.size()), pattern);
  }
  return EqualNoCase(pattern, line);
}

// Only blanks and tabs are taken off; CR and other bytes stay.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Comma-separated parameters; double quotes group and are taken off.
std::vector<std::string> SplitParams(std::string_view text) {
  // Starts with one empty parameter, so empty text yields {""} and callers can always read
  // params[0]. Quotes only toggle grouping and are dropped: `a,"b,c"` gives "a" and "b,c". Each
  // part is trimmed after splitting.
  std::vector<std::string> params(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      params.emplace_back();
    } else {
      params.back() += c;
    }
  }
  for (std::string& p : params)
    p = std::string(Trim(p));
  return params;
}

// Unsigned decimal only: a sign, any other byte or more than nine digits gives nullopt, and nine
// digits keep the value within int (at most 999999999).
std::optional<int> ParseNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An information text of one or more lines, then OK, as a V1 modem frames them.
std::string Framed(const std::vector<std::string>& info) {
  // An empty list gives bare OK. Lines are joined with CRLF, e.g. {"A","B"} gives
  // "\r\nA\r\nB\r\n\r\nOK\r\n".
  if (info.empty()) return "\r\nOK\r\n";
  std::string out = "\r\n";
  for (size_t i = 0; i < info.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += info[i];
  }
  return out + "\r\n\r\nOK\r\n";
}

// Codes not listed return nullptr, and ErrorReply then keeps the number even in mode 2.
const char* VerboseCmeText(int code) {
  switch (code) {
    case 3:
      return "operation not allowed";
    case 4:
      return "operation not supported";
    case 10:
      return "SIM not inserted";
    case 11:
      return "SIM PIN required";
    case 12:
      return "SIM PUK required";
    case 16:
      return "incorrect password";
    case 21:
      return "invalid index";
    case 100:
      return "unknown";
    default:
      return nullptr;
  }
}

// AT+CMEE=0 gives plain ERROR; 1 the number; 2 the text where the modem knows one (+CME only, as most do).
std::string ErrorReply(int code, bool sms, int cmee) {
  // A negative code always gives plain ERROR, whatever the mode. Example: +CME code 16 with cmee 1
  // gives "+CME ERROR: 16", with cmee 2 "+CME ERROR: incorrect password"; +CMS codes stay numeric
  // in mode 2. No OK follows an error.
  if (code < 0 || cmee == 0) return "\r\nERROR\r\n";
  std::string text = std::to_string(code);
  if (!sms && cmee == 2) {
    if (const char* verbose = VerboseCmeText(code)) text = verbose;
  }
  return std::string("\r\n") + (sms ? "+CMS ERROR: " : "+CME ERROR: ") + text + "\r\n";
}

bool StartsWithAt(std::string_view line) {
  return line.size() >= 2 && EqualNoCase(line.substr(0, 2), "AT");
}

// Upper-cases first, so lower-case commands count too; "AT+CMG" covers +CMGF, +CMGR, +CMGS, +CMGD
// and +CMGL. The result chooses +CMS over +CME for override errors and for Extended's SIM check.
bool IsSmsCommand(std::string_view line) {
  const std::string upper = Upper(line);
  for (const char* prefix : {"AT+CMG", "AT+CPMS", "AT+CSCA", "AT+CNMI", "AT+CNMA", "AT+CSMS"}) {
    if (upper.starts_with(prefix)) return true;
  }
  return false;
}

// Puts bytes into the reply (echo then answer) after `at` of its bytes.
void Splice(std::string& echo, std::string& answer, const std::string& bytes, size_t at) {
  // Offsets count across the echo followed by the answer. With echo "AT\r" (3 bytes), at = 3
  // appends to the echo and at = 5 inserts at answer position 2. An offset past both appends to
  // the answer's end.
  if (at <= echo.size()) {
    echo.insert(at, bytes);
  } else {
    answer.insert(std::min(at - echo.size(), answer.size()), bytes);
  }
}

// -1 marks a non-hex byte; TpduLength rejects the whole PDU on it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes the low byte as two upper-case hex digits; higher bits are ignored.
void AppendHex(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// Septets of the GSM default alphabet for ASCII text, characters of the extension table behind an escape.
std::string ToSeptets(std::string_view text) {
  // '@', '$' and '_' get their own codes, CR and LF pass unchanged, and each character of
  // kExtended becomes kEscape plus the code at the same position in kExtendedCodes. Other
  // printable ASCII except '`' passes through; any other byte throws std::invalid_argument naming
  // the whole text.
  static constexpr std::string_view kExtended = "^{}\\[~]|";
  static constexpr char kExtendedCodes[] = {0x14, 0x28, 0x29, 0x2F, 0x3C, 0x3D, 0x3E, 0x40};
  std::string septets;
  for (char c : text) {
    if (c == '@') {
      septets += '\x00';
    } else if (c == '$') {
      septets += '\x02';
    } else if (c == '_') {
      septets += '\x11';
    } else if (c == '\n' || c == '\r') {
      septets += c;
    } else if (const size_t ext = kExtended.find(c); ext != std::string_view::npos) {
      septets += kEscape;
      septets += kExtendedCodes[ext];
    } else if (c >= ' ' && c < '\x7F' && c != '`') {
      septets += c;
    } else {
      throw std::invalid_argument("not in the GSM default alphabet: " + std::string(text));
    }
  }
  return septets;
}

// Packs septets least significant bit first into octets written as hex. Example: "AB" (0x41, 0x42)
// makes bits 0x2141 after the second septet, so 0x41 is written, and the 6 leftover bits give
// 0x21; the result is "4121".
std::string PackSeptets(std::string_view septets) {
  std::string hex;
  uint32_t bits = 0;
  int count = 0;
  for (char s : septets) {
    bits |= static_cast<uint32_t>(s & 0x7F) << count;
    count += 7;
    while (count >= 8) {
      AppendHex(hex, bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) AppendHex(hex, bits & 0xFF);
  return hex;
}

// A numeric sender, optionally with '+', becomes digit count, type octet (0x91 with '+', 0x81
// without) and swapped digit pairs padded with F: "+123" gives "039121F3". Anything else, a lone
// "+" included, becomes packed septets behind a length of (n*7+3)/4 semi-octets, so 5 septets give
// 9.
std::string EncodeSender(std::string_view sender) {
  std::string_view digits = sender;
  const bool international = digits.starts_with('+');
  if (international) digits.remove_prefix(1);
  const bool numeric = !digits.empty() &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::string out;
  if (!numeric) {
    const std::string septets = ToSeptets(sender);
    AppendHex(out, static_cast<unsigned>((septets.size() * 7 + 3) / 4));
    AppendHex(out, 0xD0);
    return out + PackSeptets(septets);
  }
  AppendHex(out, static_cast<unsigned>(digits.size()));
  AppendHex(out, international ? 0x91 : 0x81);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out += i + 1 < digits.size() ? digits[i + 1] : 'F';
    out += digits[i];
  }
  return out;
}

}  // namespace

// An empty body gives bare OK; otherwise the body is one information line before OK.
Reaction Reaction::Ok(std::string_view body) {
  return Raw(body.empty() ? Framed({}) : Framed({std::string(body)}));
}

// The bytes are written as given, with no framing and no OK added.
Reaction Reaction::Raw(std::string bytes) {
  Reaction r;
  r.What = Kind::Text;
  r.Text = std::move(bytes);
  return r;
}

// The code is formatted at answer time by the modem's current AT+CMEE mode; a negative code gives
// plain ERROR.
Reaction Reaction::Error(int code) {
  Reaction r;
  r.What = Kind::Error;
  r.ErrorCode = code;
  return r;
}

// The line is logged and counted answered after the delay, but nothing is written, not even the
// echo.
Reaction Reaction::Silent() {
  Reaction r;
  r.What = Kind::Silence;
  return r;
}

// The line is dropped once the delay passes, in place of an answer.
Reaction Reaction::HangUpNow() {
  Reaction r;
  r.What = Kind::HangUp;
  return r;
}

// The command still runs, so its state changes happen, but these bytes are written in place of its
// answer.
Reaction Reaction::Garble(std::string bytes) {
  Reaction r;
  r.What = Kind::Garbled;
  r.Text = std::move(bytes);
  return r;
}

// The modem's state, shared between its thread and the callers under one lock, and the thread's own parser
// and output queues, which no other thread touches.
class ScriptedModem::Impl {
 public:
  // A message store: Capacity slots numbered from firstIndex on, with Slots holding only the
  // occupied indices.
  struct Memory {
    int Capacity = 0;
    std::map<int, StoredSms> Slots;
  };
  // Times is -1 for unlimited and counts down per match while positive; an entry at 0 no longer
  // matches.
  struct OverrideEntry {
    std::string Pattern;
    Reaction What;
    int Times = -1;
  };

  explicit Impl(uint32_t port);
  ~Impl();

  // Called by ScriptedModem's constructor only after Impl is fully built, so the thread never sees
  // a half-made object.
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Wake();
  // The modem thread restarts the modem; returns once it has.
  void AskRestart(std::optional<std::vector<std::string>> lines);
  void AskTextEntry(int length);

  // Waits until done() holds under mutex or timeoutMs passes, returning done()'s last value; it
  // needs writers to call changed.notify_all after changing what done() reads.
  template <class Predicate>
  bool WaitFor(uint32_t timeoutMs, Predicate done) const {
    std::unique_lock<Mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  }

  Memory* FindMemory(std::string_view name) GSM_REQUIRES(mutex) {
    auto it = memories.find(name);
    return it == memories.end() ? nullptr : &it->second;
  }
  // With firstIndex 1 and capacity 20, indices 1 to 20 are valid.
  bool InRange(const Memory& memory, int index) const GSM_REQUIRES(mutex) {
    return index >= firstIndex && index < firstIndex + memory.Capacity;
  }
  void DropOutOfRange() GSM_REQUIRES(mutex);
  int Used(std::string_view name) GSM_REQUIRES(mutex);

  // The modem thread reads and writes the master side; the slave side is what SlavePath and
  // PortMapEntry expose.
  PtyPair pty;

  mutable Mutex mutex;
  mutable std::condition_variable_any changed;
  ModemIdentity identity GSM_GUARDED_BY(mutex);
  int bcs GSM_GUARDED_BY(mutex) = 0;
  int bcl GSM_GUARDED_BY(mutex) = 80;
  int rssi GSM_GUARDED_BY(mutex) = 17;
  int ber GSM_GUARDED_BY(mutex) = 99;
  std::string smsc GSM_GUARDED_BY(mutex) = "+79000000000";
  int smscType GSM_GUARDED_BY(mutex) = 145;
  bool echoDefault GSM_GUARDED_BY(mutex) = true;
  bool echo GSM_GUARDED_BY(mutex) = true;
  // ATE0 assigns this to echo, so when it is set echo stays on.
  bool echoOffIgnored GSM_GUARDED_BY(mutex) = false;
  int cmee GSM_GUARDED_BY(mutex) = 0;
  int clip GSM_GUARDED_BY(mutex) = 0;
  std::string cnmi GSM_GUARDED_BY(mutex) = "0,0,0,0,0";
  std::string pin GSM_GUARDED_BY(mutex) = "1234";
  std::string puk GSM_GUARDED_BY(mutex) = "12345678";
  PinState pinState GSM_GUARDED_BY(mutex) = PinState::Ready;
  int pinTries GSM_GUARDED_BY(mutex) = 3;
  int pinTriesMax GSM_GUARDED_BY(mutex) = 3;
  std::map<std::string, Memory, std::less<>> memories GSM_GUARDED_BY(mutex);
  // The three AT+CPMS memories; ReadMessage, DeleteMessages and ListMessages use only the first.
  std::string selected[3] GSM_GUARDED_BY(mutex) = {"SM", "SM", "SM"};
  // Lowest slot index, shared by every memory; SetFirstIndex drops slots that fall outside.
  int firstIndex GSM_GUARDED_BY(mutex) = 1;
  EmptySlotReply emptySlot GSM_GUARDED_BY(mutex) = EmptySlotReply::Ok;
  bool shortCpmsQuery GSM_GUARDED_BY(mutex) = false;
  // The +CMGS reference for the next accepted PDU, wrapping from 255 to 0.
  int messageReference GSM_GUARDED_BY(mutex) = 0;
  std::vector<OverrideEntry> overrides GSM_GUARDED_BY(mutex);
  std::vector<size_t> chunks GSM_GUARDED_BY(mutex);
  uint32_t chunkGapMs GSM_GUARDED_BY(mutex) = 1;
  uint32_t paceMs GSM_GUARDED_BY(mutex) = 0;
  // Bytes from Inject and ReceiveNew, moved into urgent_ by TakeRequests on the modem thread.
  std::deque<std::string> injections GSM_GUARDED_BY(mutex);
  // Bytes and offset spliced into the next answer or PDU result, then cleared.
  std::optional<std::pair<std::string, size_t>> nextReplyInjection GSM_GUARDED_BY(mutex);
  // hangUpRequested is the caller's request; hungUp is set only after the pty line has been
  // dropped.
  bool hangUpRequested GSM_GUARDED_BY(mutex) = false;
  bool stopRequested GSM_GUARDED_BY(mutex) = false;
  bool hungUp GSM_GUARDED_BY(mutex) = false;
  // Every assembled line in order; a line's number is its 1-based position here.
  std::vector<std::string> commands GSM_GUARDED_BY(mutex);
  // All bytes read from the master, including entered PDU text and lines without AT.
  std::string received GSM_GUARDED_BY(mutex);
  std::vector<SentPdu> sent GSM_GUARDED_BY(mutex);
  // Highest command number whose reply has been written in full; restarts and hang-ups also raise
  // it.
  size_t answered GSM_GUARDED_BY(mutex) = 0;
  // True from queueing until WriteDue finds both queues empty and no injections waiting.
  bool outputPending GSM_GUARDED_BY(mutex) = false;
  // RequirePin turns the SIM's PIN lock on: a restart asks for the PIN again.
  bool pinLocked GSM_GUARDED_BY(mutex) = false;
  // Restarts asked for and done; the start-up lines of the latest (nullopt: the common ones).
  uint64_t restartsAsked GSM_GUARDED_BY(mutex) = 0;
  uint64_t restartsDone GSM_GUARDED_BY(mutex) = 0;
  std::optional<std::vector<std::string>> restartLines GSM_GUARDED_BY(mutex);
  // Output held until Resume().
  bool stalled GSM_GUARDED_BY(mutex) = false;
  // Text entry asked for and entered, and the length of the latest.
  uint64_t textEntriesAsked GSM_GUARDED_BY(mutex) = 0;
  uint64_t textEntriesDone GSM_GUARDED_BY(mutex) = 0;
  int textEntryLength GSM_GUARDED_BY(mutex) = 0;

 private:
  // One timed piece of output. DueMs is the earliest time it may start, Offset is how much of
  // Bytes is already out when it is written in several pieces, and HangUp drops the line in place
  // of writing.
  struct Segment {
    std::string Bytes;
    int64_t DueMs = 0;
    size_t Answers = 0;  // with its last byte out, the first Answers command lines are answered
    bool HangUp = false;
    bool StallBefore = false;  // output stalls before this segment's first byte
    size_t Offset = 0;
    bool Paced = false;  // an answer: it keeps the modem's pace after its line and the answer before it
    int64_t LineMs = 0;  // when its line came
  };

  void Run();
  bool TakeRequests();
  void TakeRestart();
  void TakeTextEntry();
  std::vector<std::string> CommonStartUpLines() const GSM_REQUIRES(mutex);
  void OnBytes(std::string_view bytes);
  void OnLine(std::string line);
  void Answer(const std::string& line, size_t number, const Reaction& reaction, std::string& echoed,
              std::string& answer) GSM_REQUIRES(mutex);
  void OnPdu(bool cancelled);
  void Queue(std::string echo, std::string answer, uint32_t delayMs, size_t answers, bool hangUp = false,
             bool stall = false);
  int WriteDue();
  void FinishSegment(std::deque<Segment>& queue);
  void DoHangUp();
  std::optional<Reaction> TakeOverride(std::string_view line) GSM_REQUIRES(mutex);
  void SpliceNextReplyInjection(std::string& echo, std::string& answer) GSM_REQUIRES(mutex);

  // The modem's own answers. Execute may change the modem's state, as the command asks.
  std::string Execute(std::string_view line, size_t number) GSM_REQUIRES(mutex);
  std::string Basic(const std::string& command) GSM_REQUIRES(mutex);
  std::string Extended(std::string_view command, size_t number) GSM_REQUIRES(mutex);
  std::optional<std::string> SimNotReady(bool sms) GSM_REQUIRES(mutex);
  std::string Error(int code, bool sms) GSM_REQUIRES(mutex) { return ErrorReply(code, sms, cmee); }
  std::string EnterPin(const std::vector<std::string>& args) GSM_REQUIRES(mutex);
  std::string MemoryStatus(bool withNames) GSM_REQUIRES(mutex);
  std::string SelectMemories(const std::vector<std::string>& args) GSM_REQUIRES(mutex);
  std::string ReadMessage(std::string_view args) GSM_REQUIRES(mutex);
  std::string DeleteMessages(const std::vector<std::string>& args) GSM_REQUIRES(mutex);
  std::string ListMessages(int stat) GSM_REQUIRES(mutex);
  std::string StartSend(std::string_view args, size_t number) GSM_REQUIRES(mutex);

  int wakeFd_ = -1;
  std::thread thread_;

  // The modem thread's own.
  std::string line_;
  // inPdu_ holds from the +CMGS prompt or StartTextEntry until Ctrl-Z or Esc. pduLength_ is the
  // announced TPDU length checked on submit, and pduCommand_ is the command number the result
  // answers, 0 for a test's text entry.
  bool inPdu_ = false;
  int pduLength_ = 0;
  size_t pduCommand_ = 0;
  std::string pdu_;
  // replies_ holds echoes and answers in line order; urgent_ holds injections and start-up lines,
  // which WriteDue sends first.
  std::deque<Segment> replies_;
  std::deque<Segment> urgent_;
  // Kept across segments, so a size pattern continues from one reply into the next.
  size_t chunkIndex_ = 0;
  // Nothing is written before this time, the gap after the last chunk.
  int64_t nextChunkMs_ = 0;
  int64_t lastAnswerMs_ = 0;  // when the last paced answer was written whole
  // Set when a write hit EAGAIN, so the next poll also waits for POLLOUT.
  bool waitWritable_ = false;
  // Set by DoHangUp; Run returns once it is set.
  bool gone_ = false;
};

ScriptedModem::Impl::Impl(uint32_t port) : pty(port) {
  // Raw from the start, so that lines sent before the port opens are not echoed back by the line discipline.
  termios settings{};
  if (::tcgetattr(pty.SlaveFd(), &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(pty.SlaveFd(), TCSANOW, &settings);
  }
  // Non-blocking, so Wake never blocks and Run's drain read returns at once.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::runtime_error("cannot create the modem's wake-up event");
  MutexLock lock(mutex);
  // Default memories; tests change them with SetMemory and RemoveMemory.
  memories["SM"].Capacity = 20;
  memories["ME"].Capacity = 50;
  memories["SR"].Capacity = 10;
}

// The stop flag is set under the lock and the thread is woken so that TakeRequests sees it and Run
// returns; wakeFd_ is closed only after the join because the thread polls it.
ScriptedModem::Impl::~Impl() {
  {
    MutexLock lock(mutex);
    stopRequested = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  ::close(wakeFd_);
}

// Adds one to the eventfd counter so poll in Run returns; several wakes before the thread reads
// collapse into one.
void ScriptedModem::Impl::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// Removes slots outside firstIndex to firstIndex + Capacity - 1 in every memory: with first 0 and
// capacity 20, a slot at 20 goes.
void ScriptedModem::Impl::DropOutOfRange() {
  const int first = firstIndex;
  for (auto& [name, memory] : memories) {
    const int end = first + memory.Capacity;
    std::erase_if(memory.Slots, [=](const auto& slot) { return slot.first < first || slot.first >= end; });
  }
}

// A missing memory counts as 0 used.
int ScriptedModem::Impl::Used(std::string_view name) {
  const Memory* memory = FindMemory(name);
  return memory == nullptr ? 0 : static_cast<int>(memory->Slots.size());
}

// Each pass takes caller requests, a restart and a text entry, writes what is due, then polls the
// master and the wake fd with WriteDue's timeout; -1 waits until input, writability or a wake. Run
// ends on stop or hang-up.
void ScriptedModem::Impl::Run() {
  const int master = pty.MasterFd();
  char buffer[4096];
  while (TakeRequests()) {
    TakeRestart();
    TakeTextEntry();
    const int timeoutMs = WriteDue();
    if (gone_) return;
    pollfd fds[2] = {{master, static_cast<short>(POLLIN | (waitWritable_ ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    // Clearing it lets WriteDue retry the pending write on the next pass.
    if (fds[0].revents & POLLOUT) waitWritable_ = false;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) OnBytes(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
}

// False when the modem is to stop; moves injected bytes to the front of the output.
bool ScriptedModem::Impl::TakeRequests() {
  // The hang-up is done after the lock is released because DoHangUp takes the lock itself.
  bool hangUp;
  {
    MutexLock lock(mutex);
    if (stopRequested) return false;
    hangUp = hangUpRequested;
    for (std::string& bytes : injections)
      urgent_.push_back(Segment{std::move(bytes)});
    injections.clear();
  }
  if (hangUp) DoHangUp();
  return !gone_;
}

// Stores the start-up lines and raises restartsAsked, then waits until TakeRestart has matched it
// or the modem hung up, so a caller never waits on a thread that has stopped.
void ScriptedModem::Impl::AskRestart(std::optional<std::vector<std::string>> lines) {
  uint64_t asked = 0;
  {
    MutexLock lock(mutex);
    restartLines = std::move(lines);
    asked = ++restartsAsked;
  }
  Wake();
  // The huge timeout makes this wait in effect unbounded.
  WaitFor(std::numeric_limits<uint32_t>::max() / 2, [&] {
    mutex.AssertHeld();
    return restartsDone >= asked || hungUp;
  });
}

// Runs on the modem thread only when a restart is pending. It resets echo, error mode, caller ID
// and +CNMI, puts a locked SIM back to SIM PIN, drops queued replies and half-read input, and
// queues the start-up lines in urgent_.
void ScriptedModem::Impl::TakeRestart() {
  std::vector<std::string> lines;
  {
    MutexLock lock(mutex);
    if (restartsDone == restartsAsked) return;
    echo = echoDefault;
    cmee = 0;
    clip = 0;
    cnmi = "0,0,0,0,0";
    if (pinLocked && pinState == PinState::Ready) pinState = PinState::SimPin;
    // Explicit lines win and are used once; otherwise the common lines are chosen by the PIN state
    // just set.
    lines = restartLines ? std::move(*restartLines) : CommonStartUpLines();
    restartLines.reset();
    // The lines it was answering get no answer now.
    answered = commands.size();
    restartsDone = restartsAsked;
    outputPending = outputPending || !lines.empty();
    changed.notify_all();
  }
  // replies_ is cleared but urgent_ is kept, so injections already taken still go out ahead of the
  // start-up lines.
  replies_.clear();
  line_.clear();
  inPdu_ = false;
  pdu_.clear();
  for (const std::string& line : lines)
    urgent_.push_back(Segment{urc::Line(line)});
}

// Same handshake as AskRestart, counted by textEntriesAsked and textEntriesDone.
void ScriptedModem::Impl::AskTextEntry(int length) {
  uint64_t asked = 0;
  {
    MutexLock lock(mutex);
    textEntryLength = length;
    asked = ++textEntriesAsked;
  }
  Wake();
  WaitFor(std::numeric_limits<uint32_t>::max() / 2, [&] {
    mutex.AssertHeld();
    return textEntriesDone >= asked || hungUp;
  });
}

// Puts the parser into text entry with pduCommand_ 0, so the result that follows marks no command
// answered.
void ScriptedModem::Impl::TakeTextEntry() {
  MutexLock lock(mutex);
  if (textEntriesDone == textEntriesAsked) return;
  inPdu_ = true;
  pduLength_ = textEntryLength;
  pduCommand_ = 0;
  pdu_.clear();
  textEntriesDone = textEntriesAsked;
  changed.notify_all();
}

// RDY and +CFUN come first in every state; Call Ready and SMS Ready follow only when the SIM is
// ready.
std::vector<std::string> ScriptedModem::Impl::CommonStartUpLines() const {
  switch (pinState) {
    case PinState::Ready:
      return {"RDY", "+CFUN: 1", "+CPIN: READY", "Call Ready", "SMS Ready"};
    case PinState::SimPin:
      return {"RDY", "+CFUN: 1", "+CPIN: SIM PIN"};
    case PinState::SimPuk:
      return {"RDY", "+CFUN: 1", "+CPIN: SIM PUK"};
  }
  return {};
}

// Queues are emptied so nothing more is written, and gone_ makes Run return.
void ScriptedModem::Impl::DoHangUp() {
  gone_ = true;
  replies_.clear();
  urgent_.clear();
  // Under the lock, so that whoever sees the line drop also sees HungUp.
  MutexLock lock(mutex);
  pty.HangUp();
  hungUp = true;
  outputPending = false;
  changed.notify_all();
}

// Bytes are logged before parsing, so ReceivedBytes also shows PDU text and edited or dropped
// input.
void ScriptedModem::Impl::OnBytes(std::string_view bytes) {
  {
    MutexLock lock(mutex);
    received.append(bytes);
  }
  for (char c : bytes) {
    if (inPdu_) {
      // Esc cancels the PDU and Ctrl-Z submits it; CR and LF inside text entry are dropped.
      if (c == kCtrlZ || c == kEscape) {
        OnPdu(c == kEscape);
      } else if (c != '\r' && c != '\n' && pdu_.size() < kMaxLine) {
        pdu_ += c;
      }
    } else if (c == '\r') {
      // Only CR ends a line, and empty lines are skipped, so "\r\n\r" yields nothing.
      if (!line_.empty()) OnLine(std::move(line_));
      line_.clear();
    } else if (c == kBackspace) {
      if (!line_.empty()) line_.pop_back();
    } else if (c == kEscape) {
      // Outside text entry there is nothing to cancel.
    } else if (c != '\n' && line_.size() < kMaxLine) {
      line_ += c;
    }
  }
}

// The line is logged and waiters are woken before the answer is chosen, so WaitForCommand sees it
// even if it gets no reply. The answer is built under the lock because Execute reads and changes
// shared state.
void ScriptedModem::Impl::OnLine(std::string line) {
  std::string echoed;
  std::string answer;
  Reaction reaction;
  size_t number;
  bool unanswered = false;
  {
    MutexLock lock(mutex);
    commands.push_back(line);
    number = commands.size();
    changed.notify_all();
    if (std::optional<Reaction> found = TakeOverride(line)) reaction = std::move(*found);
    // A line without the AT prefix is noise to a modem: it answers nothing.
    const bool ignored = !StartsWithAt(line) && reaction.What == Reaction::Kind::Normal;
    // An unanswered line queues an empty segment carrying its number, so answered still advances
    // after the delay, or the line drops when the reaction is HangUp.
    unanswered =
        ignored || reaction.What == Reaction::Kind::Silence || reaction.What == Reaction::Kind::HangUp;
    if (!unanswered) Answer(line, number, reaction, echoed, answer);
  }
  if (unanswered) {
    Queue({}, {}, reaction.DelayMs, number, reaction.What == Reaction::Kind::HangUp, reaction.Stall);
    return;
  }
  // AT+CMGS is answered by the result that follows its PDU, not by its prompt.
  Queue(std::move(echoed), std::move(answer), reaction.DelayMs, inPdu_ ? 0 : number, false, reaction.Stall);
}

// The echo is the line plus CR, and only while echo is on. Reaction.Inject is spliced first at
// InjectAt, then any InjectInNextReply bytes, whose offset counts in the already spliced reply.
void ScriptedModem::Impl::Answer(const std::string& line, size_t number, const Reaction& reaction,
                                 std::string& echoed, std::string& answer) {
  if (echo) echoed = line + "\r";
  switch (reaction.What) {
    case Reaction::Kind::Text:
      answer = reaction.Text;
      break;
    case Reaction::Kind::Error:
      answer = Error(reaction.ErrorCode, IsSmsCommand(line));
      break;
    case Reaction::Kind::Garbled:
      Execute(line, number);
      answer = reaction.Text;
      break;
    default:
      answer = Execute(line, number);
      break;
  }
  if (!reaction.Inject.empty()) Splice(echoed, answer, reaction.Inject, reaction.InjectAt);
  SpliceNextReplyInjection(echoed, answer);
}

// Echoes the entered hex without the Ctrl-Z. A cancel gives OK and records nothing. Otherwise the
// PDU is recorded, and accepted only when TpduLength matches the announced length: after
// AT+CMGS=4, ten hex digits starting "00" give 5 - 1 - 0 = 4. A mismatch gives the invalid-PDU
// error but is still recorded.
void ScriptedModem::Impl::OnPdu(bool cancelled) {
  inPdu_ = false;
  std::string echoed;
  std::string answer;
  {
    MutexLock lock(mutex);
    if (echo) echoed = pdu_;
    if (cancelled) {
      answer = Framed({});
    } else {
      SentPdu record{pduLength_, pdu_};
      if (TpduLength(pdu_) == pduLength_) {
        record.Accepted = true;
        record.Reference = messageReference;
        messageReference = (messageReference + 1) % 256;
        answer = Framed({"+CMGS: " + std::to_string(record.Reference)});
      } else {
        answer = Error(kCmsInvalidPdu, true);
      }
      sent.push_back(std::move(record));
      changed.notify_all();
    }
    SpliceNextReplyInjection(echoed, answer);
  }
  pdu_.clear();
  // pduCommand_ is the +CMGS line's number, so that command counts as answered only when this
  // result is written.
  Queue(std::move(echoed), std::move(answer), 0, pduCommand_);
}

// The newest override wins; entries whose Times reached 0 are skipped.
std::optional<Reaction> ScriptedModem::Impl::TakeOverride(std::string_view line) {
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (it->Times == 0 || !MatchesPattern(it->Pattern, line)) continue;
    if (it->Times > 0) --it->Times;
    return it->What;
  }
  return std::nullopt;
}

void ScriptedModem::Impl::SpliceNextReplyInjection(std::string& echoed, std::string& answer) {
  if (!nextReplyInjection) return;
  Splice(echoed, answer, nextReplyInjection->first, nextReplyInjection->second);
  nextReplyInjection.reset();
}

// The echo goes out at once, the answer after the delay; both keep their turn behind earlier replies.
void ScriptedModem::Impl::Queue(std::string echoed, std::string answer, uint32_t delayMs, size_t answers,
                                bool hangUp, bool stall) {
  // Example: an echo and a 100 ms answer queued at t = 1000 behind a reply due at 1050 are due at
  // 1050 and 1100.
  const int64_t now = NowMs();
  const int64_t previous = replies_.empty() ? now : replies_.back().DueMs;
  if (!echoed.empty()) replies_.push_back(Segment{std::move(echoed), std::max(now, previous)});
  // Only a non-empty answer is paced; the empty segments of silent or hang-up lines are not.
  const bool paced = !answer.empty();
  replies_.push_back(
      Segment{std::move(answer), std::max(now + delayMs, previous), answers, hangUp, stall, 0, paced, now});
  // The lock is taken only for outputPending; replies_ belongs to this thread.
  MutexLock lock(mutex);
  outputPending = true;
}

// Writes what is due, chunk by chunk; the poll timeout until the next piece is due (-1: nothing waits).
int ScriptedModem::Impl::WriteDue() {
  // urgent_ is chosen afresh on each pass, so injected bytes go ahead of what remains in replies_.
  // A paced answer waits paceMs past its own line and past the previous paced answer: with pace
  // 50, a line at 1000 and the last answer done at 1030, it is due at 1080 unless DueMs is later.
  for (;;) {
    const int64_t now = NowMs();
    if (nextChunkMs_ > now) return static_cast<int>(nextChunkMs_ - now);
    std::deque<Segment>& queue = urgent_.empty() ? replies_ : urgent_;
    // Output still counts as pending while injections wait, since they reach urgent_ only through
    // TakeRequests.
    if (queue.empty()) {
      MutexLock lock(mutex);
      outputPending = !injections.empty();
      changed.notify_all();
      return -1;
    }
    Segment& segment = queue.front();
    {
      MutexLock lock(mutex);
      if (segment.StallBefore) {
        segment.StallBefore = false;
        stalled = true;
        changed.notify_all();
      }
      if (stalled) return -1;  // Resume() wakes the thread
    }
    int64_t due = segment.DueMs;
    if (segment.Paced && segment.Offset == 0) {
      uint32_t pace = 0;
      {
        MutexLock lock(mutex);
        pace = paceMs;
      }
      if (pace > 0) due = std::max({due, segment.LineMs + pace, lastAnswerMs_ + pace});
    }
    if (due > now) return static_cast<int>(due - now);
    // The hang-up happens when the segment falls due, and its Answers still marks the line
    // answered.
    if (segment.HangUp) {
      const size_t answers = segment.Answers;
      DoHangUp();
      MutexLock lock(mutex);
      answered = std::max(answered, answers);
      changed.notify_all();
      return -1;
    }
    // Empty segments skip writing and finish at once.
    if (segment.Offset < segment.Bytes.size()) {
      size_t chunk = std::numeric_limits<size_t>::max();
      uint32_t gapMs = 0;
      {
        MutexLock lock(mutex);
        if (!chunks.empty()) {
          // A size of 0 is raised to 1 so that each write makes progress. From a fresh start with
          // sizes {1, 3}, a 6-byte "\r\nOK\r\n" goes out as 1, 3, 1 and 1 bytes.
          chunk = std::max<size_t>(1, chunks[chunkIndex_++ % chunks.size()]);
          gapMs = chunkGapMs;
        }
      }
      const size_t count = std::min(chunk, segment.Bytes.size() - segment.Offset);
      const ssize_t written = ::write(pty.MasterFd(), segment.Bytes.data() + segment.Offset, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        // The pty buffer is full, so Run waits for POLLOUT.
        if (errno == EAGAIN) {
          waitWritable_ = true;
          return -1;
        }
        segment.Offset = segment.Bytes.size();  // the line is gone; drop the rest
      } else {
        segment.Offset += static_cast<size_t>(written);
      }
      // The gap follows the last chunk too, delaying the next segment.
      if (gapMs > 0) nextChunkMs_ = NowMs() + gapMs;
    }
    if (segment.Offset >= segment.Bytes.size()) FinishSegment(queue);
  }
}

// Answers 0 (echoes, prompts, injections) leaves answered alone, and max keeps answered from
// moving back.
void ScriptedModem::Impl::FinishSegment(std::deque<Segment>& queue) {
  const size_t answers = queue.front().Answers;
  if (queue.front().Paced) lastAnswerMs_ = NowMs();
  queue.pop_front();
  if (answers == 0) return;
  MutexLock lock(mutex);
  answered = std::max(answered, answers);
  changed.notify_all();
}

// Drops the two-byte prefix: bare AT gives OK, a '+' goes to Extended, and the rest goes to Basic
// in upper case.
std::string ScriptedModem::Impl::Execute(std::string_view line, size_t number) {
  const std::string_view command = line.substr(2);
  if (command.empty()) return Framed({});
  if (command.front() == '+') return Extended(command, number);
  return Basic(Upper(command));
}

// ATE and ATE0 set echo from echoOffIgnored, and ATZ and AT&F reset echo, error mode, caller ID
// and +CNMI. V1, Q, Q0, H and H0 are accepted without effect, and anything else is plain ERROR.
std::string ScriptedModem::Impl::Basic(const std::string& command) {
  if (command == "E0" || command == "E") {
    echo = echoOffIgnored;
  } else if (command == "E1") {
    echo = true;
  } else if (command == "Z" || command == "Z0" || command == "&F" || command == "&F0") {
    echo = echoDefault;
    cmee = 0;
    clip = 0;
    cnmi = "0,0,0,0,0";
  } else if (command == "I" || command == "I0") {
    return Framed({identity.Manufacturer, identity.Model, identity.Revision});
  } else if (command != "V1" && command != "Q0" && command != "Q" && command != "H" && command != "H0") {
    return Error(-1, false);
  }
  return Framed({});
}

// Picks the +CMS or +CME number of the PIN or PUK request; nullopt when the SIM is ready.
std::optional<std::string> ScriptedModem::Impl::SimNotReady(bool sms) {
  switch (pinState) {
    case PinState::Ready:
      return std::nullopt;
    case PinState::SimPin:
      return Error(sms ? kCmsSimPin : kCmeSimPin, sms);
    case PinState::SimPuk:
      return Error(sms ? kCmsSimPuk : kCmeSimPuk, sms);
  }
  return std::nullopt;
}

// Splits at the first '=' or '?': no tail is Action, "?" Read, "=?" Test and "=..." Set, with the
// args after '='; a tail like "?x" is ERROR. Test gives OK for any name in kKnown, even before the
// SIM is ready. Unknown names and forms give plain ERROR, since code -1 ignores AT+CMEE.
std::string ScriptedModem::Impl::Extended(std::string_view command, size_t number) {
  static const std::set<std::string, std::less<>> kKnown = {
      "+CGMI", "+GMI",  "+CGMM", "+GMM",  "+CGMR", "+GMR",  "+CGSN", "+GSN",  "+CMEE",
      "+CPIN", "+CBC",  "+CSQ",  "+CREG", "+COPS", "+CLIP", "+CNMI", "+CNMA", "+CMGF",
      "+CSMS", "+CIMI", "+CSCA", "+CPMS", "+CMGR", "+CMGD", "+CMGL", "+CMGS"};
  enum class Form { Action, Read, Test, Set };
  const size_t end = command.find_first_of("=?");
  const std::string name = Upper(command.substr(0, end));
  Form form = Form::Action;
  std::string_view args;
  if (end != std::string_view::npos) {
    const std::string_view tail = command.substr(end);
    if (tail == "?") {
      form = Form::Read;
    } else if (tail == "=?") {
      form = Form::Test;
    } else if (tail.front() == '=') {
      form = Form::Set;
      args = tail.substr(1);
    } else {
      return Error(-1, false);
    }
  }
  const std::vector<std::string> params = SplitParams(args);
  const std::optional<int> first = ParseNumber(params[0]);
  const bool sms = IsSmsCommand("AT" + name);
  if (form == Form::Test) return kKnown.contains(name) ? Framed({}) : Error(-1, false);

  // Plain ERROR for identity queries asked in any form but Action.
  const std::string refused = Error(-1, false);
  auto identityText = [&](const std::string& value) {
    return form == Form::Action ? Framed({value}) : refused;
  };
  if (name == "+CGMI" || name == "+GMI") return identityText(identity.Manufacturer);
  if (name == "+CGMM" || name == "+GMM") return identityText(identity.Model);
  if (name == "+CGMR" || name == "+GMR") return identityText(identity.Revision);
  if (name == "+CGSN" || name == "+GSN") return identityText(identity.Imei);
  if (name == "+CMEE") {
    if (form == Form::Read) return Framed({"+CMEE: " + std::to_string(cmee)});
    // Accepts 0 to 2; a missing or non-numeric value is ERROR and leaves the mode as it was.
    if (form != Form::Set || !first || *first > 2) return Error(-1, false);
    cmee = *first;
    return Framed({});
  }
  if (name == "+CPIN") {
    if (form == Form::Read) {
      static constexpr const char* kStates[] = {"READY", "SIM PIN", "SIM PUK"};
      // Indexes kStates by pinState's numeric value.
      return Framed({std::string("+CPIN: ") + kStates[static_cast<int>(pinState)]});
    }
    return form == Form::Set ? EnterPin(params) : Error(-1, false);
  }
  if (name == "+CBC" && form == Form::Action) {
    return Framed({"+CBC: " + std::to_string(bcs) + "," + std::to_string(bcl)});
  }
  if (name == "+CSQ" && form == Form::Action) {
    return Framed({"+CSQ: " + std::to_string(rssi) + "," + std::to_string(ber)});
  }
  if (name == "+CREG" && form == Form::Read) return Framed({"+CREG: 0,1"});
  if (name == "+COPS" && form == Form::Read) return Framed({"+COPS: 0,0,\"Scripted\""});
  if (name == "+CLIP") {
    if (form == Form::Read) return Framed({"+CLIP: " + std::to_string(clip) + ",1"});
    if (form != Form::Set || !first || *first > 1) return Error(-1, false);
    clip = *first;
    return Framed({});
  }
  if (name == "+CNMI") {
    if (form == Form::Read) return Framed({"+CNMI: " + cnmi});
    // Up to five fields, each empty or a number; the text is stored as sent and read back by
    // ReceiveNew for <mt>.
    if (form != Form::Set || params.size() > 5) return Error(-1, false);
    for (const std::string& p : params) {
      if (!p.empty() && !ParseNumber(p)) return Error(-1, false);
    }
    cnmi = std::string(args);
    return Framed({});
  }
  if (name == "+CNMA" && form == Form::Action) return Framed({});
  if (name == "+CMGF") {
    if (form == Form::Read) return Framed({"+CMGF: 0"});
    if (form != Form::Set || !first || *first > 1) return Error(-1, false);
    return *first == 0 ? Framed({}) : Error(kCmsNotSupported, true);  // PDU mode only
  }
  if (name == "+CSMS" && form == Form::Read) return Framed({"+CSMS: 0,1,1,1"});
  // +CIMI checks the SIM with +CME codes. +CNMI, +CNMA, +CMGF and the +CSMS read are answered
  // above without any SIM check, so they work while a PIN is pending.
  if (name == "+CIMI" && form == Form::Action) {
    if (auto refused = SimNotReady(false)) return *refused;
    return Framed({identity.Imsi});
  }
  // Every remaining SMS command gets a +CMS PIN or PUK error until the SIM is ready.
  if (sms) {
    if (auto refused = SimNotReady(true)) return *refused;
  }
  if (name == "+CSCA") {
    if (form == Form::Read) return Framed({"+CSCA: \"" + smsc + "\"," + std::to_string(smscType)});
    if (form != Form::Set || params[0].empty()) return Error(-1, false);
    smsc = params[0];
    // A non-numeric type keeps the old one.
    if (params.size() > 1) smscType = ParseNumber(params[1]).value_or(smscType);
    return Framed({});
  }
  if (name == "+CPMS") {
    if (form == Form::Read) return MemoryStatus(!shortCpmsQuery);
    return form == Form::Set ? SelectMemories(params) : Error(-1, false);
  }
  if (name == "+CMGR" && form == Form::Set) return ReadMessage(args);
  if (name == "+CMGD" && form == Form::Set) return DeleteMessages(params);
  if (name == "+CMGL" && (form == Form::Action || form == Form::Set)) {
    // With no argument stat is 0; a non-numeric value or one above 4 gives +CMS 302.
    const std::optional<int> stat = form == Form::Action ? 0 : first;
    if (!stat || *stat > 4) return Error(kCmsNotAllowed, true);
    return ListMessages(*stat);
  }
  if (name == "+CMGS" && form == Form::Set) return StartSend(args, number);
  return Error(-1, false);
}

// In SimPin a wrong PIN costs a try, and running out moves to SimPuk: with 3 tries, the third
// wrong PIN locks. SimPuk wants exactly two parameters, the PUK and a non-empty new PIN, and
// restores every try. PIN entry while ready is +CME 3.
std::string ScriptedModem::Impl::EnterPin(const std::vector<std::string>& args) {
  switch (pinState) {
    case PinState::Ready:
      return Error(kCmeNotAllowed, false);
    case PinState::SimPin:
      if (args[0] == pin) {
        pinState = PinState::Ready;
        pinTries = pinTriesMax;
        return Framed({});
      }
      if (--pinTries <= 0) pinState = PinState::SimPuk;
      return Error(kCmeWrongPassword, false);
    case PinState::SimPuk:
      if (args.size() == 2 && args[0] == puk && !args[1].empty()) {
        pin = args[1];
        pinState = PinState::Ready;
        pinTries = pinTriesMax;
        return Framed({});
      }
      return Error(kCmeWrongPassword, false);
  }
  return Error(-1, false);
}

// Three used,capacity pairs, each after its quoted name or not: "+CPMS:
// "SM",0,20,"SM",0,20,"SM",0,20" or the short "+CPMS: 0,20,0,20,0,20". A removed memory shows 0,0.
std::string ScriptedModem::Impl::MemoryStatus(bool withNames) {
  std::string status = "+CPMS: ";
  for (int i = 0; i < 3; ++i) {
    if (i > 0) status += ",";
    if (withNames) status += "\"" + selected[i] + "\",";
    const Memory* memory = FindMemory(selected[i]);
    status += std::to_string(Used(selected[i])) + "," + std::to_string(memory ? memory->Capacity : 0);
  }
  return Framed({status});
}

// Every name is checked before any changes, so one unknown name leaves all three as they were;
// fewer than three names keep the rest. "AT+CPMS=" has one empty name and fails.
std::string ScriptedModem::Impl::SelectMemories(const std::vector<std::string>& args) {
  if (args.size() > 3) return Error(-1, false);
  for (const std::string& name : args) {
    if (FindMemory(name) == nullptr) return Error(kCmsNotAllowed, true);
  }
  for (size_t i = 0; i < args.size(); ++i)
    selected[i] = args[i];
  return MemoryStatus(false);
}

// Takes the whole argument as the index, so "1,0" is an invalid index. An in-range empty slot
// gives OK or +CMS 321, as SetEmptySlotReply chose. A RecUnread message turns RecRead only after
// its header is built with the old status.
std::string ScriptedModem::Impl::ReadMessage(std::string_view args) {
  const std::optional<int> index = ParseNumber(args);
  Memory* memory = FindMemory(selected[0]);
  if (!index || memory == nullptr || !InRange(*memory, *index)) return Error(kCmsInvalidIndex, true);
  auto slot = memory->Slots.find(*index);
  if (slot == memory->Slots.end()) {
    return emptySlot == EmptySlotReply::Ok ? Framed({}) : Error(kCmsInvalidIndex, true);
  }
  StoredSms& sms = slot->second;
  const std::string header = "+CMGR: " + std::to_string(static_cast<int>(sms.Stat)) + ",," +
                             std::to_string(std::max(0, TpduLength(sms.Pdu)));
  if (sms.Stat == SmsStat::RecUnread) sms.Stat = SmsStat::RecRead;
  return Framed({header, sms.Pdu});
}

// Flag 0 deletes one index, and an in-range empty slot still gives OK. Flags 1 to 4 ignore the
// index, but it must still parse.
std::string ScriptedModem::Impl::DeleteMessages(const std::vector<std::string>& args) {
  const std::optional<int> index = ParseNumber(args[0]);
  const std::optional<int> flag = args.size() > 1 ? ParseNumber(args[1]) : 0;
  Memory* memory = FindMemory(selected[0]);
  if (args.size() > 2 || !flag || *flag > 4 || !index || memory == nullptr)
    return Error(kCmsNotAllowed, true);
  if (*flag == 0) {
    if (!InRange(*memory, *index)) return Error(kCmsInvalidIndex, true);
    memory->Slots.erase(*index);
    return Framed({});
  }
  // 1: read ones; 2: also sent ones; 3: also unsent ones; 4: all.
  std::erase_if(memory->Slots, [&](const auto& slot) {
    switch (slot.second.Stat) {
      case SmsStat::RecRead:
        return true;
      case SmsStat::StoSent:
        return *flag >= 2;
      case SmsStat::StoUnsent:
        return *flag >= 3;
      case SmsStat::RecUnread:
        return *flag >= 4;
    }
    return false;
  });
  return Framed({});
}

// std::map yields ascending indices. Each message gives a header line and a PDU line, and listed
// unread messages turn read. A missing memory gives bare OK.
std::string ScriptedModem::Impl::ListMessages(int stat) {
  std::vector<std::string> info;
  if (Memory* memory = FindMemory(selected[0])) {
    for (auto& [index, sms] : memory->Slots) {
      if (stat != 4 && static_cast<int>(sms.Stat) != stat) continue;
      info.push_back("+CMGL: " + std::to_string(index) + "," + std::to_string(static_cast<int>(sms.Stat)) +
                     ",," + std::to_string(std::max(0, TpduLength(sms.Pdu))));
      info.push_back(sms.Pdu);
      if (sms.Stat == SmsStat::RecUnread) sms.Stat = SmsStat::RecRead;
    }
  }
  return Framed(info);
}

// Accepts lengths 1 to 164. Returns only the prompt, with no OK, and switches OnBytes into text
// entry; OnPdu produces the final result.
std::string ScriptedModem::Impl::StartSend(std::string_view args, size_t number) {
  const std::optional<int> length = ParseNumber(args);
  if (!length || *length < 1 || *length > 164) return Error(kCmsInvalidPdu, true);
  inPdu_ = true;
  pduLength_ = *length;
  pduCommand_ = number;
  pdu_.clear();
  return "\r\n> ";
}

// The thread starts only after Impl has finished constructing.
ScriptedModem::ScriptedModem(uint32_t port) : impl_(std::make_unique<Impl>(port)) {
  impl_->Start();
}
// Destroying Impl stops and joins the modem thread.
ScriptedModem::~ScriptedModem() = default;

uint32_t ScriptedModem::Port() const {
  return impl_->pty.Port();
}
const std::string& ScriptedModem::SlavePath() const {
  return impl_->pty.SlavePath();
}
// Formats as "<port>=<slave path>".
std::string ScriptedModem::PortMapEntry() const {
  return std::to_string(Port()) + "=" + SlavePath();
}

void ScriptedModem::SetIdentity(ModemIdentity identity) {
  MutexLock lock(impl_->mutex);
  impl_->identity = std::move(identity);
}

void ScriptedModem::SetBattery(int bcs, int bcl) {
  MutexLock lock(impl_->mutex);
  impl_->bcs = bcs;
  impl_->bcl = bcl;
}

void ScriptedModem::SetSignal(int rssi, int ber) {
  MutexLock lock(impl_->mutex);
  impl_->rssi = rssi;
  impl_->ber = ber;
}

void ScriptedModem::SetServiceCentre(std::string number, int type) {
  MutexLock lock(impl_->mutex);
  impl_->smsc = std::move(number);
  impl_->smscType = type;
}

void ScriptedModem::SetEchoOffIgnored(bool ignored) {
  MutexLock lock(impl_->mutex);
  impl_->echoOffIgnored = ignored;
}

// The stall is checked before each write, so output stops even between chunks of one segment.
void ScriptedModem::Stall() {
  MutexLock lock(impl_->mutex);
  impl_->stalled = true;
}

// Wakes the thread, since WriteDue returned -1 while stalled and would otherwise sleep until
// input.
void ScriptedModem::Resume() {
  {
    MutexLock lock(impl_->mutex);
    impl_->stalled = false;
  }
  impl_->Wake();
}

void ScriptedModem::StartTextEntry(int length) {
  impl_->AskTextEntry(length);
}

// Sets both the default, restored by restart and ATZ, and the current state.
void ScriptedModem::SetEcho(bool on) {
  MutexLock lock(impl_->mutex);
  impl_->echoDefault = on;
  impl_->echo = on;
}

bool ScriptedModem::Echo() const {
  MutexLock lock(impl_->mutex);
  return impl_->echo;
}

int ScriptedModem::ErrorMode() const {
  MutexLock lock(impl_->mutex);
  return impl_->cmee;
}

// The lock also holds across later restarts, and tries are at least 1.
void ScriptedModem::RequirePin(std::string pin, int tries) {
  MutexLock lock(impl_->mutex);
  impl_->pin = std::move(pin);
  impl_->pinTriesMax = impl_->pinTries = std::max(1, tries);
  impl_->pinState = PinState::SimPin;
  impl_->pinLocked = true;
}

void ScriptedModem::SetPuk(std::string puk) {
  MutexLock lock(impl_->mutex);
  impl_->puk = std::move(puk);
}

// pinLocked is untouched, so a restart may still bring the PIN request back.
void ScriptedModem::SetPinState(PinState state) {
  MutexLock lock(impl_->mutex);
  impl_->pinState = state;
}

PinState ScriptedModem::GetPinState() const {
  MutexLock lock(impl_->mutex);
  return impl_->pinState;
}

int ScriptedModem::PinTriesLeft() const {
  MutexLock lock(impl_->mutex);
  return impl_->pinTries;
}

// Creates the memory if it is missing; a negative capacity becomes 0, and slots past the end are
// dropped in every memory.
void ScriptedModem::SetMemory(std::string name, int capacity) {
  MutexLock lock(impl_->mutex);
  impl_->memories[std::move(name)].Capacity = std::max(0, capacity);
  impl_->DropOutOfRange();
}

// Slots go with the memory, and selected names stay: reading from it gives +CMS 321 and status
// shows 0,0.
void ScriptedModem::RemoveMemory(std::string_view name) {
  MutexLock lock(impl_->mutex);
  if (auto it = impl_->memories.find(name); it != impl_->memories.end()) impl_->memories.erase(it);
}

// Any int is taken here; SeedModem allows only 0 or 1.
void ScriptedModem::SetFirstIndex(int first) {
  MutexLock lock(impl_->mutex);
  impl_->firstIndex = first;
  impl_->DropOutOfRange();
}

void ScriptedModem::SetEmptySlotReply(EmptySlotReply reply) {
  MutexLock lock(impl_->mutex);
  impl_->emptySlot = reply;
}

void ScriptedModem::SetShortCpmsQuery(bool on) {
  MutexLock lock(impl_->mutex);
  impl_->shortCpmsQuery = on;
}

// False for an unknown memory or an out-of-range index; an existing message at that index is
// replaced.
bool ScriptedModem::Store(std::string_view memory, int index, std::string pdu, SmsStat stat) {
  MutexLock lock(impl_->mutex);
  Impl::Memory* found = impl_->FindMemory(memory);
  if (found == nullptr || !impl_->InRange(*found, index)) return false;
  found->Slots[index] = StoredSms{stat, std::move(pdu)};
  return true;
}

bool ScriptedModem::StoreDeliver(std::string_view memory, int index, std::string_view sender,
                                 std::string_view text, SmsStat stat) {
  return Store(memory, index, DeliverPdu(sender, text), stat);
}

// Takes the lowest free index from firstIndex on: with slots 1 and 2 used, index 3. Past the
// capacity it returns nullopt and stores nothing. +CMTI is queued only for <mt> 1 to 3, and it
// goes out ahead of pending replies.
std::optional<int> ScriptedModem::ReceiveNew(std::string_view memory, std::string pdu) {
  int index;
  {
    MutexLock lock(impl_->mutex);
    Impl::Memory* found = impl_->FindMemory(memory);
    if (found == nullptr) return std::nullopt;
    index = impl_->firstIndex;
    while (found->Slots.contains(index))
      ++index;
    if (!impl_->InRange(*found, index)) return std::nullopt;
    found->Slots[index] = StoredSms{SmsStat::RecUnread, std::move(pdu)};
    // <mt>, the second field of AT+CNMI: 0 stores without a word.
    const std::vector<std::string> cnmi = SplitParams(impl_->cnmi);
    // With cnmi "2,1,0,0,0", mt is 1 and +CMTI is sent; the default "0,0,0,0,0" stores silently.
    const int mt = cnmi.size() > 1 ? ParseNumber(cnmi[1]).value_or(0) : 0;
    if (mt < 1 || mt > 3) return index;
    impl_->injections.push_back(urc::Cmti(memory, index));
    impl_->outputPending = true;
  }
  impl_->Wake();
  return index;
}

std::optional<StoredSms> ScriptedModem::Stored(std::string_view memory, int index) const {
  MutexLock lock(impl_->mutex);
  const Impl::Memory* found = impl_->FindMemory(memory);
  if (found == nullptr) return std::nullopt;
  auto slot = found->Slots.find(index);
  if (slot == found->Slots.end()) return std::nullopt;
  return slot->second;
}

int ScriptedModem::UsedCount(std::string_view memory) const {
  MutexLock lock(impl_->mutex);
  return impl_->Used(memory);
}

std::vector<std::string> ScriptedModem::SelectedMemories() const {
  MutexLock lock(impl_->mutex);
  return {impl_->selected[0], impl_->selected[1], impl_->selected[2]};
}

// A later override takes precedence over earlier ones for the same line.
void ScriptedModem::Override(std::string pattern, Reaction reaction, int times) {
  MutexLock lock(impl_->mutex);
  impl_->overrides.push_back({std::move(pattern), std::move(reaction), times});
}

void ScriptedModem::ClearOverrides() {
  MutexLock lock(impl_->mutex);
  impl_->overrides.clear();
}

void ScriptedModem::SetPace(uint32_t ms) {
  MutexLock lock(impl_->mutex);
  impl_->paceMs = ms;
}

// The sizes apply in turn to every written segment; an empty list writes each segment whole.
void ScriptedModem::SetChunking(std::vector<size_t> sizes, uint32_t gapMs) {
  MutexLock lock(impl_->mutex);
  impl_->chunks = std::move(sizes);
  impl_->chunkGapMs = gapMs;
}

// The bytes go ahead of pending replies and get no framing here; the urc helpers add CRLF.
void ScriptedModem::Inject(std::string bytes) {
  {
    MutexLock lock(impl_->mutex);
    impl_->injections.push_back(std::move(bytes));
    impl_->outputPending = true;
  }
  impl_->Wake();
}

// afterBytes counts across the echo then the answer of the next reply; only one injection is held,
// and a second call replaces the first.
void ScriptedModem::InjectInNextReply(std::string bytes, size_t afterBytes) {
  MutexLock lock(impl_->mutex);
  impl_->nextReplyInjection.emplace(std::move(bytes), afterBytes);
}

// Blocks until the modem thread has dropped the line; pending output is discarded.
void ScriptedModem::HangUp() {
  {
    MutexLock lock(impl_->mutex);
    impl_->hangUpRequested = true;
  }
  impl_->Wake();
  impl_->WaitFor(std::numeric_limits<uint32_t>::max() / 2, [this] {
    impl_->mutex.AssertHeld();
    return impl_->hungUp;
  });
}

// Each start-up line is framed by urc::Line; an empty list sends none.
void ScriptedModem::Restart(std::vector<std::string> startUpLines) {
  impl_->AskRestart(std::move(startUpLines));
}

void ScriptedModem::Restart() {
  impl_->AskRestart(std::nullopt);
}

bool ScriptedModem::HungUp() const {
  MutexLock lock(impl_->mutex);
  return impl_->hungUp;
}

std::vector<std::string> ScriptedModem::Commands() const {
  MutexLock lock(impl_->mutex);
  return impl_->commands;
}

size_t ScriptedModem::CommandCount() const {
  MutexLock lock(impl_->mutex);
  return impl_->commands.size();
}

std::string ScriptedModem::ReceivedBytes() const {
  MutexLock lock(impl_->mutex);
  return impl_->received;
}

std::vector<SentPdu> ScriptedModem::SentPdus() const {
  MutexLock lock(impl_->mutex);
  return impl_->sent;
}

bool ScriptedModem::WaitForCommandCount(size_t count, uint32_t timeoutMs) const {
  return impl_->WaitFor(timeoutMs, [&] {
    impl_->mutex.AssertHeld();
    return impl_->commands.size() >= count;
  });
}

// Returns the 0-based index in Commands() of the first match at or after from, or nullopt on
// timeout.
std::optional<size_t> ScriptedModem::WaitForCommand(std::string_view pattern, uint32_t timeoutMs,
                                                    size_t from) const {
  std::optional<size_t> found;
  impl_->WaitFor(timeoutMs, [&] {
    impl_->mutex.AssertHeld();
    for (size_t i = from; i < impl_->commands.size(); ++i) {
      if (MatchesPattern(pattern, impl_->commands[i])) {
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool ScriptedModem::WaitForSentPdus(size_t count, uint32_t timeoutMs) const {
  return impl_->WaitFor(timeoutMs, [&] {
    impl_->mutex.AssertHeld();
    return impl_->sent.size() >= count;
  });
}

// count is a 1-based command number: 3 means the first three lines have had their replies written.
bool ScriptedModem::WaitForAnswered(size_t count, uint32_t timeoutMs) const {
  return impl_->WaitFor(timeoutMs, [&] {
    impl_->mutex.AssertHeld();
    return impl_->answered >= count;
  });
}

bool ScriptedModem::WaitForOutputDone(uint32_t timeoutMs) const {
  return impl_->WaitFor(timeoutMs, [&] {
    impl_->mutex.AssertHeld();
    return !impl_->outputPending && impl_->injections.empty();
  });
}

bool ScriptedModem::WaitForStall(uint32_t timeoutMs) const {
  return impl_->WaitFor(timeoutMs, [&] {
    impl_->mutex.AssertHeld();
    return impl_->stalled;
  });
}

namespace urc {

// Frames an unsolicited line with CR LF on both sides.
std::string Line(std::string_view text) {
  return "\r\n" + std::string(text) + "\r\n";
}

std::string Cmti(std::string_view memory, int index) {
  return Line("+CMTI: \"" + std::string(memory) + "\"," + std::to_string(index));
}

std::string Ring() {
  return Line("RING");
}

std::string Clip(std::string_view number, int type) {
  return Line("+CLIP: \"" + std::string(number) + "\"," + std::to_string(type));
}

// The two-line +CMT form, with an empty alpha field and the TPDU length; an invalid PDU shows
// length 0.
std::string Cmt(std::string_view pdu) {
  return "\r\n+CMT: ," + std::to_string(std::max(0, TpduLength(pdu))) + "\r\n" + std::string(pdu) + "\r\n";
}

}  // namespace urc

// Builds an SMS-DELIVER with no service-centre address, then the sender, protocol and coding, time
// stamp, zone, septet count and packed text. Throws std::invalid_argument for characters outside
// the alphabet, more than 160 septets, or a time stamp that is not twelve digits.
std::string DeliverPdu(std::string_view sender, std::string_view text, std::string_view timeStamp) {
  const std::string septets = ToSeptets(text);
  if (septets.size() > kMaxSeptets) throw std::invalid_argument("text over 160 septets");
  if (timeStamp.size() != 12 ||
      !std::all_of(timeStamp.begin(), timeStamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw std::invalid_argument("time stamp is not yymmddhhmmss");
  }
  std::string pdu = "00";  // no service-centre address
  pdu += "04";             // SMS-DELIVER, no more messages waiting
  pdu += EncodeSender(sender);
  pdu += "0000";  // protocol 0, default alphabet
  // Each digit pair is swapped: "123456789012" becomes "214365870921".
  for (size_t i = 0; i < timeStamp.size(); i += 2) {
    pdu += timeStamp[i + 1];
    pdu += timeStamp[i];
  }
  pdu += "00";  // zone
  AppendHex(pdu, static_cast<unsigned>(septets.size()));
  return pdu + PackSeptets(septets);
}

// Counts octets after the service-centre field, whose length is the first octet: ten hex digits
// starting "00" give 5 - 1 - 0 = 4. An odd length, a non-hex digit or a result below 1 gives -1.
int TpduLength(std::string_view pdu) {
  if (pdu.size() < 2 || pdu.size() % 2 != 0) return -1;
  if (!std::all_of(pdu.begin(), pdu.end(), [](char c) { return HexDigit(c) >= 0; })) return -1;
  const int octets = static_cast<int>(pdu.size() / 2);
  const int tpdu = octets - 1 - (HexDigit(pdu[0]) * 16 + HexDigit(pdu[1]));
  return tpdu >= 1 ? tpdu : -1;
}

namespace {

// The next blank-separated word of text, taken off its front.
std::string_view NextWord(std::string_view& text) {
  // Leading blanks are skipped, and text keeps the blank after the word, so SeedLine can take free
  // text from there.
  text = Trim(text);
  const size_t end = std::min(text.find_first_of(" \t"), text.size());
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// Accepts "first-index 0|1", "capacity <memory> <count>", "<memory> <index> pdu <hex>" and
// "<memory> <index> text <sender> <text>". Returns an error text, or empty once the line is
// applied.
std::string SeedLine(ScriptedModem& modem, std::string_view line) {
  const std::string_view first = NextWord(line);
  if (first == "first-index") {
    const std::optional<int> index = ParseNumber(NextWord(line));
    if (!index || *index > 1 || !Trim(line).empty()) return "first-index takes 0 or 1";
    modem.SetFirstIndex(*index);
    return {};
  }
  if (first == "capacity") {
    const std::string memory(NextWord(line));
    const std::optional<int> count = ParseNumber(NextWord(line));
    if (memory.empty() || !count || !Trim(line).empty()) return "capacity takes a memory and a count";
    modem.SetMemory(memory, *count);
    return {};
  }
  const std::optional<int> index = ParseNumber(NextWord(line));
  const std::string_view kind = NextWord(line);
  if (!index) return "expected <memory> <index> pdu|text ...";
  std::string pdu;
  if (kind == "pdu") {
    pdu = std::string(NextWord(line));
    if (TpduLength(pdu) < 0 || !Trim(line).empty()) return "not a PDU in hexadecimal";
  } else if (kind == "text") {
    const std::string_view sender = NextWord(line);
    if (sender.empty()) return "text needs a sender";
    std::string_view text = line;
    // Only one blank goes, so further blanks belong to the message text.
    if (!text.empty()) text.remove_prefix(1);  // the one blank after the sender
    try {
      pdu = DeliverPdu(sender, text);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
  } else {
    return "expected pdu or text after the index";
  }
  if (!modem.Store(first, *index, std::move(pdu))) return "no such memory or index out of range";
  return {};
}

}  // namespace

// Splits on LF and drops a trailing CR, skipping blank lines and lines starting with '#'. Stops at
// the first bad line with "line N: ...", counting every line from 1. Lines before it stay applied,
// and an empty string means every line was applied.
std::string SeedModem(ScriptedModem& modem, std::string_view seedText) {
  int number = 0;
  while (!seedText.empty()) {
    const size_t end = std::min(seedText.find('\n'), seedText.size());
    std::string_view line = seedText.substr(0, end);
    seedText.remove_prefix(std::min(end + 1, seedText.size()));
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (Trim(line).empty() || Trim(line).starts_with('#')) continue;
    if (std::string fault = SeedLine(modem, line); !fault.empty()) {
      return "line " + std::to_string(number) + ": " + fault;
    }
  }
  return {};
}

}  // namespace gsm::test
