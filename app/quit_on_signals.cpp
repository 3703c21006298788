#include "app/quit_on_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace kordan {
namespace {

// The socket the handler writes to; -1 when no QuitOnSignals is there.
std::atomic<int> g_quitSocket{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void OnQuitSignal(int) {
  const int savedErrno = errno;
  const int fd = g_quitSocket.load();
  const char byte = 1;
  // A full socket already holds a request to quit.
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = savedErrno;
}

// keepIgnored: a signal the program was started ignoring stays ignored.
void Install(int signal, struct sigaction& former, bool keepIgnored = false) {
  ::sigaction(signal, nullptr, &former);
  if (keepIgnored && (former.sa_flags & SA_SIGINFO) == 0 && former.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = &OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Fails only for a signal that cannot be caught.
  ::sigaction(signal, &action, &former);
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets_) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  notifier_ = new QSocketNotifier(sockets_[1], QSocketNotifier::Read, this);
  notifier_->setEnabled(false);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::Quit);
  g_quitSocket.store(sockets_[0]);
  Install(SIGTERM, formerTerm_);
  Install(SIGINT, formerInt_);
  // Started with nohup, the program is meant to outlive its terminal.
  Install(SIGHUP, formerHup_, true);
}

QuitOnSignals::~QuitOnSignals() {
  ::sigaction(SIGTERM, &formerTerm_, nullptr);
  ::sigaction(SIGINT, &formerInt_, nullptr);
  ::sigaction(SIGHUP, &formerHup_, nullptr);
  g_quitSocket.store(-1);
  delete notifier_;
  ::close(sockets_[0]);
  ::close(sockets_[1]);
}

void QuitOnSignals::Listen() {
  notifier_->setEnabled(true);
}

void QuitOnSignals::Quit() {
  char bytes[64];
  while (::read(sockets_[1], bytes, sizeof bytes) > 0) {
  }
  QCoreApplication::quit();
}

}  // namespace kordan
