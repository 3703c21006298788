// The program's run on a library that answers one reading, for tests of how the program ends:
//
//   kordan_one_poll_program <database> exit|kill|quit
//
// At the first turn of its event loop it moves the database away (to "<database>.away"), polls once, so that
// the database refuses the reading, and ends: "exit" by _exit(1), as Qt's platform plugin ends the process
// when the display goes; "kill" by SIGKILL, as kill -9, a crash or a power cut; "quit" by the program's own
// way out. An error the window would show goes to standard error.
#include <QApplication>
#include <QFile>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/program.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/offline_web.h"

namespace {

constexpr const char* kReading = "reading";

void End(const std::string& way) {
  if (way == "exit") ::_exit(1);
  if (way == "kill") std::raise(SIGKILL);
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: kordan_one_poll_program <database> exit|kill|quit\n", stderr);
    return 2;
  }
  const std::string database = argv[1];
  const std::string way = argv[2];
  kordan::test::KeepWebOffline();
  kordan::test::FakeGsmLibrary library;
  library.reads.push_back({GSM_OK, kReading});
  kordan::test::FakeAlarm alarm;
  kordan::Form1Options options;
  options.databasePath = database;
  options.pagePath = (std::filesystem::path(database).parent_path() / "ZEFMaps.html").string();
  options.alarm = &alarm;
  options.onError = [](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); };
  return kordan::RunForms(library, options, [&] {
    const QString path = QString::fromStdString(database);
    if (!QFile::rename(path, path + QStringLiteral(".away"))) {
      std::fputs("cannot move the database away\n", stderr);
      QCoreApplication::exit(3);
      return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* form1 = qobject_cast<kordan::Form1*>(widget)) form1->Logic().Timer2Timer();
    }
    End(way);
  });
}
