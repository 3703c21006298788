#include "app/program.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>

#include "app/alarm.h"
#include "app/database.h"
#include "app/form_helpers.h"
#include "app/forms.h"
#include "app/gsm_library.h"
#include "app/quit_on_signals.h"

namespace kordan {
namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "Kordan: %s\n", message.c_str());
  QMessageBox::critical(nullptr, QStringLiteral("Kordan"), QString::fromStdString(message));
  return 1;
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& started) {
  // The web view shares its GL contexts with the widgets; it must be said before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Kordan"));

  const std::unique_ptr<GsmLibrary> library = BindGsmLibrary();

  const QStringList arguments = QCoreApplication::arguments();
  std::optional<std::string> firstArgument;
  if (arguments.size() > 1) firstArgument = arguments[1].toStdString();

  Form1Options options;
  options.databasePath =
      DatabasePath(QCoreApplication::applicationDirPath().toStdString(), QDir::currentPath().toStdString());
  options.soundPath = QString::fromStdString(AlarmSoundPath(firstArgument));
  try {
    return RunForms(*library, options, started);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

int RunForms(GsmLibrary& library, const Form1Options& options, const std::function<void()>& started) {
  // Before the forms: a signal while they are built ends the loop as soon as it runs.
  QuitOnSignals quitOnSignals;
  Forms forms(library, options);
  ShowMaximised(*forms.form1);
  QTimer::singleShot(0, &quitOnSignals, &QuitOnSignals::Listen);
  if (started) QTimer::singleShot(0, qApp, started);
  return QApplication::exec();
}

}  // namespace kordan
