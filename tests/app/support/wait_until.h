#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace kordan::test {

// Runs the event loop until the condition holds or the time is up; only a failing test waits it out.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 60000) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  check.start(10);
  deadline.start(timeoutMs);
  if (!condition()) loop.exec();
  return condition();
}

// While it lives, ends the application's event loop with kStillRunning once the time is up: a program that
// nothing ended would run until then, and the test fails instead of hanging.
class LoopDeadline {
 public:
  static constexpr int kStillRunning = 99;

  explicit LoopDeadline(int timeoutMs) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] { QCoreApplication::exit(kStillRunning); });
    timer_.start(timeoutMs);
  }

 private:
  QTimer timer_;
};

}  // namespace kordan::test
