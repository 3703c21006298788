// SIGTERM, SIGINT and SIGHUP (the terminal closed, or the user logging out, which sends SIGTERM and then
// SIGHUP) end the program as "Закрыть все" does: the event loop quits, and the program's end (the kept
// readings set aside) runs as after any other way out. A SIGHUP ignored from the start (nohup) stays ignored.
#pragma once

#include <QObject>

#include <signal.h>

class QSocketNotifier;

namespace kordan {

// The handler only writes a byte to a socket; the event loop reads it and quits, so nothing runs inside the
// handler. One at a time; the signals' former handlers come back when it goes. GUI thread only.
class QuitOnSignals final : public QObject {
 public:
  QuitOnSignals();
  ~QuitOnSignals() override;
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // Acts on the signals from now on; called at the first turn of the event loop. A request to quit before
  // the loop runs would be dropped, and the event queue is served before it runs too (the modem library
  // serves it in its calls), so until then a signal only waits.
  void Listen();

 private:
  void Quit();

  // [0] written by the handler, [1] read by the event loop.
  int sockets_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction formerTerm_ {};
  struct sigaction formerInt_ {};
  struct sigaction formerHup_ {};
};

}  // namespace kordan
