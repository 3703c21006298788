/*
 * Builds the main window with its controls at fixed pixel positions and forwards their events to
 * Monitor, which reads and changes them through the MonitorView methods here. The constructor
 * opens the reading store, which throws when the database cannot be opened, so no window is made.
 * It then takes the given alarm or makes its own player, makes the Monitor, and starts a
 * one-second clock and a thirty-second poll. Lines handed to the host callback log reach the log
 * box through a queued drain on this window. Errors raised before the window is built wait for its
 * first exposure, and at quit the store's kept readings are tried once more or set aside.
 */
#include "app/form1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <climits>
#include <cstdio>
#include <utility>

#include "app/alarm_player.h"
#include "app/form_helpers.h"
#include "app/log_hand_over.h"
#include "app/map_page.h"

namespace kordan {
namespace {

// The clock's tick and the poll's period in milliseconds: one second and thirty seconds.
constexpr int kClockIntervalMs = 1000;
constexpr int kPollIntervalMs = 30000;
// Its value fills the hidden map key field; when it is unset the key is empty.
constexpr const char* kMapKeyVariable = "KORDAN_MAP_KEY";

// Converters between std::string and QString; both sides treat std::string as UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}

// Makes a W as the parent's child with its object name and geometry; the parent owns and deletes
// it.
template <typename W>
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QPushButton* PlaceButton(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                         int height) {
  auto* button = Place<QPushButton>(parent, name, left, top, width, height);
  button->setText(text);
  return button;
}

// The system's long time format without a time zone, as the clock shows it.
QString LongTimeFormat() {
  // Example: a long format "HH:mm:ss t" loses its 't', the zone, and then its trailing blank,
  // leaving "HH:mm:ss".
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

}  // namespace

Form1::Form1(GsmLibrary& library, Form1Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Кордан демо"));
  setGeometry(287, 158, 696, 480);
  setFont(MakeFont({}));
  BuildControls();
  BuildMenu();

  // The database is opened while the window is built: a window without it is not made.
  store_ = std::make_unique<SqlReadingStore>(options_.databasePath);
  store_->OnLog = [this](const std::string& line) { AppendLog(line); };
  // With no alarm given, the window makes and owns a player on the sound path; a given alarm stays
  // its caller's.
  Alarm* alarm = options_.alarm;
  if (alarm == nullptr) {
    ownAlarm_ = std::make_unique<AlarmPlayer>(options_.soundPath);
    alarm = ownAlarm_.get();
  }
  // Monitor refers to the store and the alarm; monitor_ is declared after store_ and ownAlarm_, so
  // it is destroyed before them.
  monitor_ = std::make_unique<Monitor>(*this, library, *store_, *alarm, options_.pagePath);

  // The hook only queues DrainCallbackLines on this window, so lines are added from the event loop
  // and not inside the hook.
  HostCallbackLog().Attach(
      [this] { QMetaObject::invokeMethod(this, &Form1::DrainCallbackLines, Qt::QueuedConnection); });

  // Both timers are the window's children and go with it.
  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  connect(timer1_, &QTimer::timeout, this, &Form1::Timer1Timer);
  timer1_->start(kClockIntervalMs);
  timer2_ = new QTimer(this);
  timer2_->setObjectName(QStringLiteral("Timer2"));
  // The first poll comes thirty seconds after start, not at once.
  connect(timer2_, &QTimer::timeout, this, [this] { monitor_->Timer2Timer(); });
  timer2_->start(kPollIntervalMs);

  // The timers are already started, but no tick is served before the constructor returns to the
  // event loop, so FormCreate runs first.
  monitor_->FormCreate();
  // With built_ still false and no onError, an error here is only kept in startUpError_ for the
  // first exposure.
  StorePendingReadings();
  // Every way out (the window closed, "Закрыть все", a termination signal) ends the event loop.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &Form1::SetKeptReadingsAside);
  // From here on ShowError shows a box at once.
  built_ = true;
  // Runs once, at the first exposure, and does nothing when no error waits.
  WhenFirstExposed(*this, [this] {
    if (!startUpError_) return;
    // Queued, so that the box is made after the window's own exposure has been served.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // std::exchange empties startUpError_ before the box is made, so the message is shown
          // only once.
          if (const std::optional<QString> message = std::exchange(startUpError_, std::nullopt))
            ShowErrorBox(this, *message, options_.onError, &errorBox_);
        },
        Qt::QueuedConnection);
  });
}

// After this the log's hook no longer queues drains on the window.
Form1::~Form1() {
  HostCallbackLog().Detach();
}

void Form1::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Client"));
  setCentralWidget(client);

  const FontSpec bold13{kSansSerif, 13, true};
  const FontSpec bold11{kSansSerif, 11, true};
  const FontSpec underlined13{kSansSerif, 13, true, true};

  // Made first, so the labels and controls placed over them later lie above them.
  Place<ShapeFrame>(client, "Shape2", 856, 256, 153, 169);
  Place<ShapeFrame>(client, "Shape1", 856, 432, 153, 225);

  PlaceLabel(client, "Label1", QStringLiteral("Охрана объекта"), 856, 16, {kTimes, 19, true});
  // Shows "Label2" until the first tick, one second after start.
  clock_ = PlaceLabel(client, "Label2", QStringLiteral("Label2"), 896, 48, {kTimes, 19, true});
  PlaceLabel(client, "Label9", QStringLiteral("Порт модема:"), 848, 80, bold13);

  portsBox_ = Place<QComboBox>(client, "PortsBox", 952, 80, 65, 21);
  portsBox_->setEditable(true);

  auto* button1 = PlaceButton(client, "Button1", QStringLiteral("Считать смс"), 872, 112, 121, 25);
  connect(button1, &QPushButton::clicked, this, [this] { monitor_->Button1Click(); });

  memo_ = Place<QPlainTextEdit>(client, "Memo1", 848, 144, 169, 65);
  // The log box starts with its placeholder text, so logEmpty_ is false and the first appended
  // line goes below it.
  memo_->setPlainText(QStringLiteral("Memo1"));
  logEmpty_ = false;

  auto* deleteButton =
      PlaceButton(client, "DeleteMessageBtn", QStringLiteral("Удалить СМС"), 868, 222, 133, 25);
  connect(deleteButton, &QPushButton::clicked, this, [this] { monitor_->DeleteMessageBtnClick(); });

  PlaceLabel(client, "Label10", QStringLiteral("Датчики"), 904, 264, underlined13);
  // Each sensor has a number label and a picture; the picture's top is 8 px above its label's.
  const int sensorTops[] = {296, 336, 376};
  const int pictureTops[] = {288, 328, 368};
  const char* sensorLabels[] = {"Label11", "Label12", "Label13"};
  const char* pictures[] = {"Image1", "Image2", "Image3"};
  // One pixmap, drawn once and set on all three images.
  const QPixmap picture = SensorPicture();
  for (int i = 0; i < 3; ++i) {
    PlaceLabel(client, sensorLabels[i], QString::number(i + 1), 896, sensorTops[i], underlined13);
    auto* image = Place<QLabel>(client, pictures[i], 936, pictureTops[i], 33, 33);
    image->setPixmap(picture);
    image->setScaledContents(true);
  }

  PlaceLabel(client, "Label8", QStringLiteral(" Карта "), 904, 432, underlined13);
  PlaceLabel(client, "Label3", QStringLiteral("Координаты объекта:"), 864, 456, bold11);
  PlaceLabel(client, "Label4", QStringLiteral("N"), 888, 472, bold13);
  PlaceLabel(client, "Label5", QStringLiteral("E"), 952, 472, bold13);
  latitude_ = Place<QLineEdit>(client, "Latitude", 864, 492, 60, 21);
  latitude_->setText(QString::fromLatin1(kDefaultLatitude));
  longitude_ = Place<QLineEdit>(client, "Longitude", 928, 492, 65, 21);
  longitude_->setText(QString::fromLatin1(kDefaultLongitude));

  PlaceLabel(client, "Label6", QStringLiteral("Маштаб:"), 896, 520, bold11);
  zoom_ = Place<QComboBox>(client, "Zoom", 865, 542, 128, 21);
  for (const char* caption : kZoomCaptions)
    zoom_->addItem(QString::fromLatin1(caption));
  zoom_->setCurrentIndex(kDefaultZoomIndex);
  // activated fires only on a user's choice, so setting the default index above does not call
  // Monitor.
  connect(zoom_, &QComboBox::activated, this, [this] { monitor_->ZoomSelect(); });

  PlaceLabel(client, "Label7", QStringLiteral("Вид карты:"), 896, 568, bold11);
  mapType_ = Place<QComboBox>(client, "MapType", 879, 589, 97, 21);
  for (const char* type : kMapTypes)
    mapType_->addItem(QString::fromLatin1(type));
  mapType_->setCurrentIndex(0);
  connect(mapType_, &QComboBox::activated, this, [this] { monitor_->MapTypeSelect(); });

  auto* button2 = PlaceButton(client, "Button2", QStringLiteral("Считать карту"), 864, 616, 129, 25);
  connect(button2, &QPushButton::clicked, this, [this] { monitor_->Button2Click(); });

  webBrowser_ = Place<QWebEngineView>(client, "WebBrowser1", 8, 32, 833, 649);
  // The page is a local file that loads the map service's script.
  webBrowser_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);

  // Hidden controls of the delete button, the unused copies of the default centre, and the map key.
  memTypes_ = Place<QComboBox>(client, "MemTypesCB", 440, 8, 41, 21);
  memTypes_->setEditable(true);
  memTypes_->addItems({QStringLiteral("Память СИМ-карты"), QStringLiteral("Память аппарата"),
                       QStringLiteral("Специальная память")});
  memTypes_->setCurrentIndex(-1);
  // The index stays -1 while the edit text shows the first caption, so MemTypeIndex gives -1 until
  // an item is chosen.
  memTypes_->setEditText(QStringLiteral("Память СИМ-карты"));
  memTypes_->hide();
  messIndex_ = Place<QSpinBox>(client, "MessIndexSE", 488, 8, 41, 21);
  messIndex_->setRange(INT_MIN, INT_MAX);  // minimum and maximum both 0: no bounds
  messIndex_->setValue(0);
  messIndex_->hide();
  auto* edit1 = Place<QLineEdit>(client, "Edit1", 536, 8, 65, 21);
  edit1->setText(QString::fromLatin1(kDefaultLatitude));
  edit1->hide();
  auto* edit2 = Place<QLineEdit>(client, "Edit2", 608, 8, 65, 21);
  edit2->setText(QString::fromLatin1(kDefaultLongitude));
  edit2->hide();
  Place<QPlainTextEdit>(client, "DBMemo1", 680, 8, 145, 17)->hide();
  key_ = Place<QLineEdit>(client, "Key", 295, 6, 138, 21);
  key_->setText(qEnvironmentVariable(kMapKeyVariable));
  key_->hide();
}

void Form1::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* control = bar->addMenu(QStringLiteral("Управление"));
  control->setObjectName(QStringLiteral("N1"));
  control->addAction(QStringLiteral("Журнал СМС"))->setObjectName(QStringLiteral("N3"));
  control->addAction(QStringLiteral("Очистить журал"))->setObjectName(QStringLiteral("N4"));
  control->addAction(QStringLiteral("Настройки"))->setObjectName(QStringLiteral("N5"));
  QAction* closeAll = control->addAction(QStringLiteral("Закрыть все"));
  closeAll->setObjectName(QStringLiteral("N6"));
  // Queued, so quit runs from the event loop once the menu's handling has ended; aboutToQuit then
  // sets kept readings aside.
  connect(closeAll, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  QAction* about = bar->addAction(QStringLiteral("О программе"));
  about->setObjectName(QStringLiteral("N2"));
  // Without an onAbout handler the menu item does nothing.
  connect(about, &QAction::triggered, this, [this] {
    if (options_.onAbout) options_.onAbout();
  });
}

void Form1::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // Only an accepted close queues quit; a close the base left ignored keeps the program running.
  if (event->isAccepted()) QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void Form1::Timer1Timer() {
  // The system locale's long time, without the zone; adjustSize lets the label grow to the new
  // text.
  clock_->setText(QLocale::system().toString(QTime::currentTime(), LongTimeFormat()));
  clock_->adjustSize();
}

void Form1::DrainCallbackLines() {
  // Each line TakeAll hands over goes to the log in its order; a drain queued by a later hook may
  // find none left.
  for (const std::string& line : HostCallbackLog().TakeAll())
    AppendLog(line);
}

void Form1::StorePendingReadings() {
  try {
    // Any std::exception, not only DatabaseError, becomes an error box or waits for the window.
    store_->StorePending();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void Form1::SetKeptReadingsAside() {
  try {
    store_->StoreOrSetAside();
  } catch (const std::exception& e) {
    // No box would be seen any more. Readings already set aside are not lost.
    std::fprintf(stderr, "Kordan: %zu readings not stored are lost: %s\n", store_->KeptCount(), e.what());
  }
}

void Form1::ClearLog() {
  // Also clears the placeholder text, so the next line goes on the first line.
  memo_->clear();
  logEmpty_ = true;
}

void Form1::AppendLog(const std::string& line) {
  QString text = Q(line);
  // Windows line ends and lone CRs both become LF: "a\r\nb\rc" gives three lines.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // A new line after the last, even when the last is empty (appendPlainText would fill an empty first line).
  QTextCursor cursor(memo_->document());
  cursor.movePosition(QTextCursor::End);
  // Example: an empty log and the line "x" give "x"; a log "a" and the line "" give "a" followed
  // by an empty line.
  cursor.insertText(logEmpty_ ? text : QLatin1Char('\n') + text);
  logEmpty_ = false;
  // A reading's line shows at once, before the library call that follows it returns.
  memo_->viewport()->repaint();
}

std::string Form1::LogText() const {
  // An empty log gives an empty string, not a lone "\r\n".
  if (logEmpty_) return {};
  // The raw text: the plain text would turn a no-break space of the reading into a blank.
  std::string text;
  // Blocks are split at U+2029 and each ends with CRLF, the last one too: lines "a" and "b" give
  // "a\r\nb\r\n".
  for (const QString& line : memo_->document()->toRawText().split(QChar::ParagraphSeparator))
    text += S(line) + "\r\n";
  return text;
}

void Form1::ClearPorts() {
  portsBox_->clear();
  // The box is editable, so its typed text would stay after clear alone.
  portsBox_->clearEditText();
}

void Form1::AddPort(const std::string& caption, int number) {
  // The port number rides as the item's data, and each added port becomes the current one, so the
  // last one added is selected.
  portsBox_->addItem(Q(caption), number);
  portsBox_->setCurrentIndex(portsBox_->count() - 1);
}

std::optional<int> Form1::SelectedPort() const {
  // Index -1, as after ClearPorts, gives no port.
  if (portsBox_->currentIndex() < 0) return std::nullopt;
  return portsBox_->currentData().toInt();
}

std::string Form1::Latitude() const {
  return S(latitude_->text());
}
std::string Form1::Longitude() const {
  return S(longitude_->text());
}

void Form1::SetPosition(const std::string& latitude, const std::string& longitude) {
  latitude_->setText(Q(latitude));
  longitude_->setText(Q(longitude));
}

int Form1::ZoomIndex() const {
  return zoom_->currentIndex();
}
std::string Form1::MapType() const {
  return S(mapType_->currentText());
}
std::string Form1::Key() const {
  return S(key_->text());
}
int Form1::MemTypeIndex() const {
  return memTypes_->currentIndex();
}

std::string Form1::MemTypeText(int index) const {
  // Any index out of range, -1 included, gives an empty text.
  if (index < 0 || index >= memTypes_->count()) return {};
  return S(memTypes_->itemText(index));
}

int Form1::MessIndex() const {
  return messIndex_->value();
}

void Form1::Navigate(const std::string& pagePath) {
  // A relative path is made absolute against the current directory before it becomes a file URL.
  webBrowser_->load(QUrl::fromLocalFile(QFileInfo(Q(pagePath)).absoluteFilePath()));
}

void Form1::ShowError(const std::string& message) {
  // Before the window is built and without a handler, the message only waits; a later one replaces
  // it.
  if (!built_ && !options_.onError) {
    startUpError_ = Q(message);
    return;
  }
  // A database that stays unreachable fails at every poll: one box, with the newest error.
  ShowErrorBox(this, Q(message), options_.onError, &errorBox_);
}

}  // namespace kordan
