#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gsm/comm/custom_edit.h"
#include "gsm/platform/mutex.h"

namespace gsm {

// The headless memo: its text with the caret always at the end. Received blocks arrive on the port's
// message thread and typed keys on the owner thread, so the text has its own lock, and only the last
// kMaxTextLength bytes are kept: nothing reads the memo while the port runs for as long as the program does.
class TMemo : public TCustomEdit {
 public:
  static constexpr size_t kMaxTextLength = 64 * 1024;

  explicit TMemo(std::string_view text = {});
  ~TMemo() override { Destroying(); }

  std::string Text() const;
  void SetText(std::string_view text);
  // Inserts at the caret.
  void ReplaceSel(std::string_view text);
  // A typed character: backspace deletes the one before the caret, CR starts a new line, NUL is ignored.
  void TypeChar(char ch);

 protected:
  // WM_CHAR, EM_REPLACESEL, WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH, as an edit control answers them.
  void WndProc(TMessage& Msg) override;

 private:
  void KeepTailLocked() GSM_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::string text_ GSM_GUARDED_BY(mutex_);
};

// A key's escape sequence for a terminal (unused by the system, kept with the terminal).
struct TKeySequense {
  uint16_t Key;   // virtual-key code
  uint8_t Shift;  // shift-state set
  std::string_view Name;
  std::string_view Send;
  std::string_view Receive;
};

inline constexpr std::array<TKeySequense, 5> kKeySequences{{
    {38, 0, "", "\x1b[A", "\x1b[A"},  // up
    {40, 0, "", "\x1b[B", "\x1b[B"},  // down
    {37, 0, "", "\x1b[D", "\x1b[D"},  // left
    {39, 0, "", "\x1b[C", "\x1b[C"},  // right
    {36, 0, "", "\x1b[H", "\x1b[H"},  // Home
}};

inline constexpr std::array<std::string_view, 4> kLineEnds{"\r", "\n", "\r\n", "\n\r"};

struct TBounds {
  int Left, Top, Width, Height;
};

// The debug terminal: a form that is never shown, whose memo becomes an IO component's terminal and so
// collects every received block. Without a GUI toolkit it keeps only its definition and the memo, so the
// library loads without a display.
class TTerminalDlg : public TObject {
 public:
  static constexpr std::string_view kName = "TerminalDlg";
  static constexpr std::string_view kCaption = "Debug Terminal for GSM Library";
  static constexpr std::string_view kBorderStyle = "bsDialog";
  static constexpr std::string_view kPosition = "poScreenCenter";
  static constexpr TBounds kDesignBounds{417, 262, 498, 246};  // design position, client size
  static constexpr std::string_view kColor = "clBtnFace";
  static constexpr std::string_view kFontName = "MS Sans Serif";
  static constexpr int kFontHeight = -11;
  static constexpr std::string_view kFontColor = "clWindowText";
  static constexpr std::string_view kFontCharset = "DEFAULT_CHARSET";
  static constexpr std::string_view kMemoName = "Memo1";
  static constexpr TBounds kMemoBounds{8, 6, 479, 233};
  static constexpr int kMemoTabOrder = 0;
  static constexpr std::string_view kMemoText = "Memo1";

  TTerminalDlg();

  TMemo Memo1;

  TCustomEdit* Term() { return &Memo1; }
  bool Visible() const { return false; }

  void FormCreate(TObject* Sender);
};

}  // namespace gsm
