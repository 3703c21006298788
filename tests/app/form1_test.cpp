/*
 * Tests the main window (Form1) built on a FakeGsmLibrary, a test database, a page path in a
 * temporary folder and a FakeAlarm. Make gives each test a new window whose error reports go into
 * errors_; tests that build their own options leave onError unset, so their errors open real
 * message boxes. The tests check the designed layout and texts, the log box's CR LF lines, library
 * callbacks arriving from another thread, polls driven through Logic(), the single error box,
 * clicks and closing through the window system, refusal without a database, and the web view
 * loading the generated page offline.
 */
#include "app/form1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <thread>

#include "app/database.h"
#include "app/form_helpers.h"
#include "app/log_hand_over.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/offline_web.h"
#include "tests/app/support/test_database.h"
#include "tests/app/support/wait_until.h"
#include "tests/app/support/window_system.h"
#include "tests/support/scoped_env.h"

namespace kordan {
namespace {

using test::FakeAlarm;
using test::FakeGsmLibrary;
using test::TestDatabase;

using test::WaitUntil;

class Form1Test : public testing::Test {
 protected:
  // Runs once, before any test of the suite makes a window with a web view.
  static void SetUpTestSuite() { test::KeepWebOffline(); }

  // Binds the window to the fixture's library, database and page folder; onError only records the
  // text, so no message box opens.
  std::unique_ptr<Form1> Make() {
    Form1Options options;
    options.databasePath = db_.Path();
    options.pagePath = pageDir_.filePath("ZEFMaps.html").toStdString();
    options.alarm = &alarm_;
    options.onError = [this](const QString& message) { errors_.push_back(message.toStdString()); };
    return std::make_unique<Form1>(library_, options);
  }

  // The EXPECT records a failure that names the missing child but still returns null, so callers
  // that go on to use the pointer assert on it first.
  template <typename W>
  W* Child(QWidget& form, const char* name) {
    W* child = form.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Declared before the window each test makes, so they outlive it.
  TestDatabase db_;
  QTemporaryDir pageDir_;
  FakeGsmLibrary library_;
  FakeAlarm alarm_;
  std::vector<std::string> errors_;
};

TEST_F(Form1Test, TheWindowHasItsControlsTextsAndMenu) {
  // The key set here for the test's scope is the text the hidden Key field must hold.
  gsm::test::ScopedEnv key("KORDAN_MAP_KEY", "Key-From_Setting1");
  // Bits 2 and 6 stand for COM3 and COM7, as the expected scan line "COM3,COM7" shows.
  library_.scanMask = (1u << 2) | (1u << 6);
  auto form = Make();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Кордан демо"));
  EXPECT_TRUE(errors_.empty());

  // The designed fonts, compared through MakeFont so the label's font must equal the QFont that
  // the form's helper builds.
  const FontSpec times19{kTimes, 19, true};
  const FontSpec bold13{kSansSerif, 13, true};
  const FontSpec bold11{kSansSerif, 11, true};
  const FontSpec underlined13{kSansSerif, 13, true, true};
  // Name, text, top-left position and font of each label, checked in turn below.
  const struct {
    const char* name;
    const char* text;
    QPoint place;
    FontSpec font;
  } labels[] = {
      {"Label1", "Охрана объекта", {856, 16}, times19},
      {"Label2", "Label2", {896, 48}, times19},
      {"Label9", "Порт модема:", {848, 80}, bold13},
      {"Label10", "Датчики", {904, 264}, underlined13},
      {"Label11", "1", {896, 296}, underlined13},
      {"Label13", "3", {896, 376}, underlined13},
      {"Label8", " Карта ", {904, 432}, underlined13},
      {"Label3", "Координаты объекта:", {864, 456}, bold11},
      {"Label4", "N", {888, 472}, bold13},
      {"Label5", "E", {952, 472}, bold13},
      {"Label6", "Маштаб:", {896, 520}, bold11},
      {"Label7", "Вид карты:", {896, 568}, bold11},
  };
  // ASSERT_NE leaves only this label's iteration, so one missing label still lets the other labels
  // be checked.
  for (const auto& l : labels) {
    QLabel* label = Child<QLabel>(*form, l.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), l.text) << l.name;
    EXPECT_EQ(label->pos(), l.place) << l.name;
    EXPECT_EQ(label->font(), MakeFont(l.font)) << l.name;
  }
  // The substitutes of the designed fonts, from the packages the install script brings.
  EXPECT_EQ(QFontInfo(Child<QLabel>(*form, "Label1")->font()).family(), QStringLiteral("Liberation Serif"));
  EXPECT_EQ(QFontInfo(Child<QLabel>(*form, "Label9")->font()).family(), QStringLiteral("Liberation Sans"));

  // Buttons are checked by their whole geometry, size as well as place.
  const struct {
    const char* name;
    const char* text;
    QRect geometry;
  } buttons[] = {
      {"Button1", "Считать смс", {872, 112, 121, 25}},
      {"DeleteMessageBtn", "Удалить СМС", {868, 222, 133, 25}},
      {"Button2", "Считать карту", {864, 616, 129, 25}},
  };
  for (const auto& b : buttons) {
    QPushButton* button = Child<QPushButton>(*form, b.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), b.text);
    EXPECT_EQ(button->geometry(), b.geometry) << b.name;
  }

  // Twenty zoom steps with the eleventh (index 10) chosen at start.
  QComboBox* zoom = Child<QComboBox>(*form, "Zoom");
  ASSERT_EQ(zoom->count(), 20);
  EXPECT_EQ(zoom->currentIndex(), 10);
  EXPECT_EQ(zoom->itemText(0), QStringLiteral("10000 KM 5000  mi"));
  EXPECT_EQ(zoom->itemText(19), QStringLiteral("20    M 50         pieds"));
  QComboBox* mapType = Child<QComboBox>(*form, "MapType");
  EXPECT_EQ(mapType->count(), 4);
  EXPECT_EQ(mapType->currentText(), QStringLiteral("NORMAL"));
  // The map's default centre, before any reading has moved it.
  EXPECT_EQ(Child<QLineEdit>(*form, "Latitude")->text(), QStringLiteral("55.753709"));
  EXPECT_EQ(Child<QLineEdit>(*form, "Longitude")->text(), QStringLiteral("37.619867"));

  // The ports found, the highest selected, and the start-up's lines in place of the design text "Memo1".
  QComboBox* ports = Child<QComboBox>(*form, "PortsBox");
  // Of the two ports found, the one with the higher number is selected, its item data is the
  // number, and only that port is opened.
  ASSERT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->currentText(), QStringLiteral("COM7"));
  EXPECT_EQ(ports->currentData().toInt(), 7);
  EXPECT_EQ(library_.opened, std::vector<int32_t>{7});
  // Each start-up step's result is one line ending in CR LF.
  EXPECT_EQ(form->LogText(),
            "Gsm_Initialization: GSM_OK\r\nGsm_ScanSerialPorts: COM3,COM7\r\nGsm_Open: GSM_OK\r\n");

  // The hidden controls.
  for (const char* name : {"MemTypesCB", "MessIndexSE", "Edit1", "Edit2", "DBMemo1", "Key"}) {
    // Each control named is present in the window but hidden.
    QWidget* hidden = Child<QWidget>(*form, name);
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->isHidden()) << name;
  }
  // No item is chosen, yet the box shows a text: that is its edit text, not the text of an item.
  QComboBox* memTypes = Child<QComboBox>(*form, "MemTypesCB");
  EXPECT_EQ(memTypes->currentIndex(), -1);
  EXPECT_EQ(memTypes->currentText(), QStringLiteral("Память СИМ-карты"));
  EXPECT_EQ(memTypes->itemText(2), QStringLiteral("Специальная память"));
  EXPECT_EQ(Child<QSpinBox>(*form, "MessIndexSE")->value(), 0);
  EXPECT_EQ(Child<QLineEdit>(*form, "Key")->text(), QStringLiteral("Key-From_Setting1"));

  // Flattens the menu bar: each top-level title, followed by its menu's items indented by two
  // spaces.
  QStringList menu;
  for (QAction* action : form->menuBar()->actions()) {
    menu << action->text();
    if (action->menu()) {
      for (QAction* item : action->menu()->actions())
        menu << "  " + item->text();
    }
  }
  EXPECT_EQ(menu, (QStringList{"Управление", "  Журнал СМС", "  Очистить журал", "  Настройки",
                               "  Закрыть все", "О программе"}));

  // Timer2 is the 30-second poll and runs from start-up; Timer1 only needs its interval checked.
  EXPECT_EQ(Child<QTimer>(*form, "Timer1")->interval(), 1000);
  EXPECT_EQ(Child<QTimer>(*form, "Timer2")->interval(), 30000);
  EXPECT_TRUE(Child<QTimer>(*form, "Timer2")->isActive());
}

// Each AppendLog adds its text and one CR LF: an empty text gives a bare "\r\n", and a CR LF
// inside the text stays as it is.
TEST_F(Form1Test, TheLogBoxTextEndsEveryLineWithCrLf) {
  auto form = Make();
  form->ClearLog();
  EXPECT_EQ(form->LogText(), "");
  form->AppendLog("");
  EXPECT_EQ(form->LogText(), "\r\n");
  form->AppendLog("two\r\nlines");
  EXPECT_EQ(form->LogText(), "\r\ntwo\r\nlines\r\n");
  form->ClearLog();
  form->AppendLog("$GPRMC");
  EXPECT_EQ(form->LogText(), "$GPRMC\r\n");
  // A reading is stored as it was read: a no-break space (A0h in Windows-1251) stays one.
  form->ClearLog();
  // The no-break space and the tab reach the log unchanged.
  form->AppendLog("N\u00A01\tE 2");
  EXPECT_EQ(form->LogText(), "N\u00A01\tE 2\r\n");
}

// SmsNotify and RingNotify are called from a plain thread, as the library's callbacks would be;
// their lines must reach the window through the GUI thread.
TEST_F(Form1Test, CallbackLinesReachTheLogBoxOnTheGuiThreadAndAreDroppedOnceTheWindowIsGone) {
  auto form = Make();
  form->ClearLog();
  std::thread library([] {
    SmsNotify(0, 1);
    RingNotify("+79120000000", 12);
  });
  library.join();
  // WaitUntil keeps the event loop turning until the ring line, the later of the two, has been
  // delivered.
  ASSERT_TRUE(WaitUntil(
      [&] { return form->LogText().size() > 0 && form->LogText().find("Ring") != std::string::npos; }));
  EXPECT_EQ(form->LogText(), "[СМС]: MemType=0, MessID=1\r\nRing received: +79120000000\r\n");
  // With the window gone, a later callback's line must be neither shown nor kept in the hand-over
  // log.
  form.reset();
  std::thread late([] { SmsNotify(0, 2); });
  late.join();
  QCoreApplication::processEvents();
  // TakeAll being empty shows the late line was dropped rather than queued.
  EXPECT_TRUE(HostCallbackLog().TakeAll().empty());
}

// The sentence ends after the east longitude, yet yields the same position as a full one, because
// only fields up to the longitude are needed.
TEST_F(Form1Test, APollThroughTheWindowStoresTheReadingAndMovesTheMap) {
  auto form = Make();
  // The fake's queue of answers to reads: one read, returning GSM_OK and this text.
  library_.reads = {{GSM_OK, "$GPRMC,123519.0,A,5545.1234,N,03737.1190,E,022.4"}};
  form->Logic().Timer2Timer();
  EXPECT_EQ(Child<QLineEdit>(*form, "Latitude")->text(), QStringLiteral("55.752057"));
  EXPECT_EQ(Child<QLineEdit>(*form, "Longitude")->text(), QStringLiteral("37.618650"));
  EXPECT_EQ(alarm_.plays, 1);
  EXPECT_EQ(db_.Rows("sms")[0].sms, "$GPRMC,123519.0,A,5545.1234,N,03737.1190,E,022.4\r\n");
  // PageText is the map page as the window's logic last wrote it, centred on the reading.
  EXPECT_NE(form->Logic().PageText().find("LatLng(55.752057,37.618650)"), std::string::npos);
}

// No onError is set, so errors take the form's own path and open message boxes.
TEST_F(Form1Test, OneErrorBoxAtATimeShowsTheDatabasesTextAndANewerErrorReplacesIt) {
  Form1Options options;
  options.databasePath = db_.Path();
  options.pagePath = pageDir_.filePath("ZEFMaps.html").toStdString();
  options.alarm = &alarm_;
  Form1 form(library_, options);
  // Only visible boxes count, so a box closed by the user is no longer counted.
  const auto shownBoxes = [&] {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : form.findChildren<QMessageBox*>()) {
      if (box->isVisible()) shown << box;
    }
    return shown;
  };
  // Without the sms table each poll's store fails, and the database's error text reaches the box.
  db_.Exec("DROP TABLE sms");
  form.Logic().Timer2Timer();
  // Two failing polls still leave one visible box.
  form.Logic().Timer2Timer();
  ASSERT_EQ(shownBoxes().size(), 1);
  EXPECT_TRUE(shownBoxes()[0]->text().contains(QStringLiteral("no such table: sms")))
      << shownBoxes()[0]->text().toStdString();
  // A newer error changes the text of the open box instead of opening a second one.
  form.ShowError("newer");
  ASSERT_EQ(shownBoxes().size(), 1);
  EXPECT_EQ(shownBoxes()[0]->text(), QStringLiteral("newer"));
  // Once the user has closed it, the next error opens a box again.
  shownBoxes()[0]->close();
  EXPECT_TRUE(shownBoxes().empty());
  form.ShowError("after closing");
  ASSERT_EQ(shownBoxes().size(), 1);
  EXPECT_EQ(shownBoxes()[0]->text(), QStringLiteral("after closing"));
}

// The error box must not block the window: a real click on the read button still polls, and a
// click on the menu still opens the about box.
TEST_F(Form1Test, WithTheErrorBoxOpenTheReadButtonAndTheMenuWorkAndClosingTheWindowEndsTheProgram) {
  Form1Options options;
  options.databasePath = db_.Path();
  options.pagePath = pageDir_.filePath("ZEFMaps.html").toStdString();
  options.alarm = &alarm_;
  int abouts = 0;
  options.onAbout = [&] { ++abouts; };
  Form1 form(library_, options);
  // Wide enough for the controls, which lie beyond the design size.
  form.resize(1024, 768);
  // Clicks through the window system need a shown, exposed window.
  form.show();
  ASSERT_TRUE(WaitUntil([&] { return form.windowHandle()->isExposed(); }));
  db_.Exec("DROP TABLE sms");
  form.Logic().Timer2Timer();
  QMessageBox* box = form.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isVisible());
  // The read count before the click, so exactly one more read proves the click polled.
  const int reads = library_.readCount;
  test::ClickThroughWindowSystem(*Child<QPushButton>(form, "Button1"));
  EXPECT_EQ(library_.readCount, reads + 1);
  QMenuBar* menu = form.menuBar();
  // Clicks the middle of the N2 item on the menu bar, which reaches onAbout instead of a real
  // about box.
  test::ClickThroughWindowSystem(*menu, menu->actionGeometry(Child<QAction>(form, "N2")).center());
  EXPECT_EQ(abouts, 1);
  // The zero-delay timer closes the window only once exec has started its loop, so exec returning
  // 0 shows the program ended when its window closed.
  QTimer::singleShot(0, &form, [&] { test::CloseThroughWindowSystem(form); });
  // A program that goes on polling would run until this deadline.
  const test::LoopDeadline deadline(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(form.isVisible());
}

// A database path in an empty folder must make construction throw DatabaseError, leave no file
// there and open no port.
TEST_F(Form1Test, TheWindowIsNotMadeWithoutItsDatabase) {
  QTemporaryDir empty;
  Form1Options options;
  options.databasePath = empty.filePath("Baza.mdb").toStdString();
  options.alarm = &alarm_;
  EXPECT_THROW(Form1(library_, options), DatabaseError);
  EXPECT_FALSE(QFile::exists(empty.filePath("Baza.mdb")));
  EXPECT_EQ(library_.opened.size(), 0u);
}

// The generated page must load from its file with the web kept offline, and the page's script must
// lay out its map canvas.
TEST_F(Form1Test, TheWebViewLoadsTheGeneratedPageWithoutTheNetwork) {
  // What the page's callbacks write: made before the window, so it goes after the window and its page.
  bool finished = false;
  bool ok = false;
  std::optional<QString> canvas;
  auto form = Make();
  QWebEngineView* view = Child<QWebEngineView>(*form, "WebBrowser1");
  ASSERT_NE(view, nullptr);
  // Records that loading ended and whether it succeeded.
  QObject::connect(view, &QWebEngineView::loadFinished, [&](bool result) {
    finished = true;
    ok = result;
  });
  // Start-up has already asked for the page; ask again so this test sees its end.
  form->Logic().Button2Click();
  // Waits for the load that Button2Click started, not the earlier one from start-up.
  ASSERT_TRUE(WaitUntil([&] { return finished; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(view->url(), QUrl::fromLocalFile(pageDir_.filePath("ZEFMaps.html")));
  // runJavaScript hands its result to the callback later, so the test waits for canvas to be set
  // before comparing.
  view->page()->runJavaScript(QStringLiteral("document.getElementById('map_canvas').style.width"),
                              [&](const QVariant& result) { canvas = result.toString(); });
  ASSERT_TRUE(WaitUntil([&] { return canvas.has_value(); }));
  EXPECT_EQ(*canvas, QStringLiteral("800px"));
}

}  // namespace
}  // namespace kordan
