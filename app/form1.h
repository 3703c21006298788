// The main window "Кордан демо": the controls, the menu and the two timers, over the logic of Monitor.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/monitor.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QSpinBox;
class QTimer;
class QWebEngineView;

namespace kordan {

struct Form1Options {
  std::string databasePath;
  std::string pagePath = kPageFileName;
  // The alarm's sound file, used when no alarm is given.
  QString soundPath = kAlarmFileName;
  Alarm* alarm = nullptr;
  // Where an error goes instead of the error box (tests).
  std::function<void(const QString&)> onError;
  // "О программе".
  std::function<void()> onAbout;
};

class Form1 final : public QMainWindow, public MonitorView {
  Q_OBJECT

 public:
  // Opens the database (throws DatabaseError when it cannot), then runs the start-up.
  Form1(GsmLibrary& library, Form1Options options, QWidget* parent = nullptr);
  ~Form1() override;

  Monitor& Logic() { return *monitor_; }

  void ClearLog() override;
  void AppendLog(const std::string& line) override;
  std::string LogText() const override;
  void ClearPorts() override;
  void AddPort(const std::string& caption, int number) override;
  std::optional<int> SelectedPort() const override;
  std::string Latitude() const override;
  std::string Longitude() const override;
  void SetPosition(const std::string& latitude, const std::string& longitude) override;
  int ZoomIndex() const override;
  std::string MapType() const override;
  std::string Key() const override;
  int MemTypeIndex() const override;
  std::string MemTypeText(int index) const override;
  int MessIndex() const override;
  void Navigate(const std::string& pagePath) override;
  void ShowError(const std::string& message) override;

 protected:
  // Closing the main window ends the program, as "Закрыть все" does, also while the about box is open.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildMenu();
  void Timer1Timer();
  void DrainCallbackLines();
  // The readings set aside (by an earlier run, or another program on the database) go in before any new one.
  void StorePendingReadings();
  // As the program ends: what is set aside or kept is tried once more; what the database still refuses stays
  // set aside for the next start.
  void SetKeptReadingsAside();

  Form1Options options_;
  QLabel* clock_ = nullptr;
  QComboBox* portsBox_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QLineEdit* latitude_ = nullptr;
  QLineEdit* longitude_ = nullptr;
  QComboBox* zoom_ = nullptr;
  QComboBox* mapType_ = nullptr;
  QWebEngineView* webBrowser_ = nullptr;
  QComboBox* memTypes_ = nullptr;
  QSpinBox* messIndex_ = nullptr;
  QLineEdit* key_ = nullptr;
  QTimer* timer1_ = nullptr;
  QTimer* timer2_ = nullptr;
  // The log box's text is empty only until a line is added: an added empty line still counts.
  bool logEmpty_ = true;
  // The open error box, if any; it deletes itself when closed.
  QPointer<QMessageBox> errorBox_;
  // Until the window is built, an error waits here until the window is on the screen: a box shown before the
  // window would lie beneath it where no window manager keeps a dialog above its window.
  bool built_ = false;
  std::optional<QString> startUpError_;

  std::unique_ptr<SqlReadingStore> store_;
  std::unique_ptr<Alarm> ownAlarm_;
  std::unique_ptr<Monitor> monitor_;
};

}  // namespace kordan
