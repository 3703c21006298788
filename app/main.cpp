// Kordan: binds the modem library, builds the forms (only the main window is shown) and runs the event loop.
#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <optional>
#include <string>

#include "app/alarm.h"
#include "app/database.h"
#include "app/forms.h"
#include "app/gsm_library.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "Kordan: %s\n", message.c_str());
  QMessageBox::critical(nullptr, QStringLiteral("Kordan"), QString::fromStdString(message));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The web view shares its GL contexts with the widgets; it must be said before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Kordan"));

  const std::unique_ptr<kordan::GsmLibrary> library = kordan::BindGsmLibrary();

  const QStringList arguments = QCoreApplication::arguments();
  std::optional<std::string> firstArgument;
  if (arguments.size() > 1) firstArgument = arguments[1].toStdString();

  kordan::Form1Options options;
  options.databasePath = kordan::DatabasePath(QCoreApplication::applicationDirPath().toStdString(),
                                              QDir::currentPath().toStdString());
  options.soundPath = QString::fromStdString(kordan::AlarmSoundPath(firstArgument));
  try {
    kordan::Forms forms(*library, options);
    forms.form1->showMaximized();
    return app.exec();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
