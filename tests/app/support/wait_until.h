#pragma once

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

}  // namespace kordan::test
