/*
 * Keeps a terminal memo's text in memory behind one lock and answers the edit-control messages
 * sent to it; the dialog only names the memo and runs its create handler. Every write path trims
 * the text to its last kMaxTextLength bytes, except backspace, which only shortens it.
 */
#include "gsm/comm/terminal_dlg.h"

#include <algorithm>
#include <cstring>

namespace gsm {
namespace {

constexpr char kBackspace = '\b';
constexpr char kCarriageReturn = '\r';
constexpr std::string_view kLineBreak = "\r\n";

std::string_view TextAt(intptr_t lParam) {
  // LParam 0 gives an empty text; any other value is read as a NUL-terminated string.
  return lParam == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(lParam));
}

}  // namespace

TMemo::TMemo(std::string_view text) : text_(text) {
  KeepTailLocked();
}

std::string TMemo::Text() const {
  MutexLock lock(mutex_);
  return text_;
}

void TMemo::SetText(std::string_view text) {
  MutexLock lock(mutex_);
  text_.assign(text);
  KeepTailLocked();
}

void TMemo::ReplaceSel(std::string_view text) {
  MutexLock lock(mutex_);
  text_.append(text);
  KeepTailLocked();
}

void TMemo::TypeChar(char ch) {
  MutexLock lock(mutex_);
  if (ch == '\0') return;
  if (ch == kBackspace) {
    // A line break is one character to the user.
    const size_t width = text_.ends_with(kLineBreak) ? kLineBreak.size() : 1;
    // "AT\r\n" becomes "AT"; on an empty text min makes the cut zero.
    text_.resize(text_.size() - std::min(width, text_.size()));
    return;
  }
  if (ch == kCarriageReturn) {
    text_.append(kLineBreak);
  } else {
    text_ += ch;
  }
  KeepTailLocked();
}

void TMemo::WndProc(TMessage& Msg) {
  switch (Msg.Msg) {
    case WM_CHAR:
      TypeChar(static_cast<char>(Msg.WParam & 0xFF));
      break;
    case EM_REPLACESEL:
      ReplaceSel(TextAt(Msg.LParam));
      break;
    case WM_SETTEXT:
      SetText(TextAt(Msg.LParam));
      Msg.Result = 1;
      break;
    case WM_GETTEXTLENGTH:
      Msg.Result = static_cast<intptr_t>(Text().size());
      break;
    case WM_GETTEXT: {
      // WParam is the buffer's size with room for the terminating NUL.
      if (Msg.WParam == 0 || Msg.LParam == 0) break;
      const std::string text = Text();
      // WParam 5 and text "Hello World" copy "Hell" and a NUL and answer 4.
      const size_t count = std::min<size_t>(text.size(), Msg.WParam - 1);
      char* buffer = reinterpret_cast<char*>(Msg.LParam);
      std::memcpy(buffer, text.data(), count);
      buffer[count] = '\0';
      Msg.Result = static_cast<intptr_t>(count);
      break;
    }
    default:
      break;
  }
}

void TMemo::KeepTailLocked() {
  // Cuts from the front, keeping the newest bytes: 65540 bytes lose their first 4.
  if (text_.size() > kMaxTextLength) text_.erase(0, text_.size() - kMaxTextLength);
}

TTerminalDlg::TTerminalDlg() : Memo1(kMemoText) {
  Memo1.SetName(std::string(kMemoName));
  FormCreate(this);
}

void TTerminalDlg::FormCreate(TObject*) {}

}  // namespace gsm
