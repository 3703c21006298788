#include "gsm/comm/terminal_dlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/base_io.h"
#include "tests/support/fake_io.h"

namespace gsm {
namespace {

// Stands in for the serial port: what the terminal sends, as one text, and received blocks handed in as the
// port's receive path hands them.
class TypedIO : public test::FakeIO {
 public:
  std::string SentText() const {
    std::string all;
    for (const std::string& bytes : Sent())
      all += bytes;
    return all;
  }

  // A received block, in a buffer with the writable byte behind it that the port's receive path leaves.
  void Receive(const std::string& block) {
    std::vector<char> buffer(block.begin(), block.end());
    buffer.push_back('\x55');
    DoReceived(buffer.data(), static_cast<uint32_t>(block.size()));
  }
};

// The terminal as the library core wires it to the port.
struct Wired {
  Wired() {
    io.SetTerminal(dlg.Term());
    io.SetTerminalUsage(tuBoth);
    io.TerminalEcho = false;
  }
  ~Wired() { io.SetTerminal(nullptr); }

  TTerminalDlg dlg;
  TypedIO io;
};

TEST(TerminalDlgTest, HandsOutItsHiddenMemo) {
  TTerminalDlg dlg;
  EXPECT_EQ(dlg.Term(), &dlg.Memo1);
  EXPECT_EQ(dlg.Memo1.Text(), "Memo1");
  EXPECT_EQ(dlg.Memo1.Name(), "Memo1");
  EXPECT_FALSE(dlg.Visible());
}

TEST(TerminalDlgTest, ReceivedBlocksLandBehindTheInitialText) {
  struct Case {
    std::string block;
    std::string text;
  } cases[] = {
      {"OK\r\n", "Memo1OK\r\n"},
      {std::string("O\0K", 3), "Memo1OK"},
      {std::string("\0OK", 3), "Memo1OK"},
      {std::string("OK\0", 3), "Memo1OK"},
      {"\x01\x80", "Memo1\x01\x80"},  // control and 8-bit bytes are inserted as they are
      {"O", "Memo1O"},                // one byte is typed in
      {"\b", "Memo"},                 // a typed backspace deletes
      {"\r", "Memo1\r\n"},            // a typed CR breaks the line
      {std::string("\0", 1), "Memo1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.block));
    Wired w;
    w.io.Receive(c.block);
    EXPECT_EQ(w.dlg.Memo1.Text(), c.text);
    EXPECT_EQ(w.io.SentText(), "");  // nothing received is sent back
  }
}

TEST(TerminalDlgTest, BackspaceRemovesALineBreakWhole) {
  Wired w;
  w.io.Receive("\r");
  w.io.Receive("\b");
  EXPECT_EQ(w.dlg.Memo1.Text(), "Memo1");
  for (int i = 0; i < 10; ++i)
    w.io.Receive("\b");
  EXPECT_EQ(w.dlg.Memo1.Text(), "");
}

TEST(TerminalDlgTest, TypedKeysFollowUsageAndEcho) {
  struct Case {
    TTerminalUsage usage;
    bool echo;
    std::string sent;
    std::string text;
  } cases[] = {
      {tuBoth, false, "AT\r", "Memo1"},      {tuBoth, true, "AT\r", "Memo1AT\r\n"},
      {tuSend, false, "AT\r", "Memo1"},      {tuSend, true, "AT\r", "Memo1AT\r\n"},
      {tuReceive, false, "", "Memo1AT\r\n"}, {tuNone, false, "", "Memo1AT\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.usage) << " echo " << c.echo);
    Wired w;
    w.io.SetTerminalUsage(c.usage);
    w.io.TerminalEcho = c.echo;
    for (char key : std::string("AT\r"))
      w.dlg.Term()->Perform(WM_CHAR, static_cast<unsigned char>(key), 1);
    EXPECT_EQ(w.io.SentText(), c.sent);
    EXPECT_EQ(w.dlg.Memo1.Text(), c.text);
  }
}

TEST(TerminalDlgTest, MemoKeepsOnlyItsLast64KiB) {
  Wired w;
  const std::string block(1000, 'x');
  for (int i = 0; i < 100; ++i)
    w.io.Receive(block);
  w.io.Receive("END");
  const std::string text = w.dlg.Memo1.Text();
  EXPECT_EQ(text.size(), TMemo::kMaxTextLength);
  EXPECT_TRUE(text.ends_with("xEND"));

  w.dlg.Memo1.SetText(std::string(TMemo::kMaxTextLength + 5, 'y') + "Z");
  EXPECT_EQ(w.dlg.Memo1.Text().size(), TMemo::kMaxTextLength);
  EXPECT_TRUE(w.dlg.Memo1.Text().ends_with("yZ"));
}

TEST(TerminalDlgTest, AnswersTextMessagesAsAnEdit) {
  TMemo memo("abc");
  EXPECT_EQ(memo.Perform(WM_GETTEXTLENGTH, 0, 0), 3);
  char small[3] = {'?', '?', '?'};
  EXPECT_EQ(memo.Perform(WM_GETTEXT, sizeof small, reinterpret_cast<intptr_t>(small)), 2);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(memo.Perform(WM_SETTEXT, 0, reinterpret_cast<intptr_t>("new")), 1);
  EXPECT_EQ(memo.Text(), "new");
}

TEST(TerminalDlgTest, FreedTerminalIsDroppedByThePort) {
  TypedIO io;
  {
    TTerminalDlg dlg;
    io.SetTerminal(dlg.Term());
    io.SetTerminalUsage(tuBoth);
  }
  EXPECT_EQ(io.Terminal(), nullptr);
  io.Receive("OK");  // must not touch the freed memo
}

// The port's message thread writes received blocks while the owner thread types: every typed key reaches
// the port, however the two interleave, and with the echo on it shows as well.
TEST(TerminalDlgTest, ReceiveAndTypeAtOnce) {
  Wired w;
  w.io.TerminalEcho = true;
  constexpr int kRounds = 500;
  std::thread receiver([&w] {
    for (int i = 0; i < kRounds; ++i)
      w.io.Receive("rx");
  });
  for (int i = 0; i < kRounds; ++i)
    w.dlg.Term()->Perform(WM_CHAR, 'k', 1);
  receiver.join();
  EXPECT_EQ(w.io.SentText(), std::string(kRounds, 'k'));
  EXPECT_EQ(w.dlg.Memo1.Text().size(), 5u + 3u * kRounds);
}

}  // namespace
}  // namespace gsm
