/*
 * Tests Forms, which makes the main window, the journal, the period picker and the about box
 * together, each hidden until asked for. The fixture's Options fills Form1Options for any database
 * path and records error texts in errors_. Helper checks use the style's own metrics to prove
 * every caption and value is drawn whole, each returning an empty string when the text fits and a
 * short report when it does not. StartUpOrder watches events on the whole application to prove
 * that on each start-up path the window is exposed before any error box is shown. Other tests
 * cover the journal loading on show, the about box's menu cycle, fitting the window to the screen,
 * closing the program, and a missing database.
 */
#include "app/forms.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/database.h"
#include "app/form_helpers.h"
#include "app/pending_file.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/offline_web.h"
#include "tests/app/support/test_database.h"
#include "tests/app/support/wait_until.h"
#include "tests/support/scoped_env.h"

namespace kordan {
namespace {

// The narrowest screen that holds the main window's controls, which reach x = 1017.
constexpr int kScreenWidth = 1024;

using test::WaitUntil;

// The text's width in the widget's font, rounded up to whole pixels: an advance of 57.3 counts as
// 58.
int Needed(const QWidget& widget, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(widget.font()).horizontalAdvance(text)));
}

// A line edit scrolls its text unless the text and the cursor fit between its frame and its margins of 2
// pixels a side; a date picker's and an editable combo box's text is in a line edit of theirs.
std::string CheckLineEdit(const QLineEdit& edit, const QString& text) {
  // Builds the frame option the style would paint the edit with, so the contents rectangle matches
  // what is drawn.
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = edit.rect();
  // A frameless edit has no frame width to take off.
  option.lineWidth =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  const QMargins margins = edit.textMargins();
  // Room is the contents width less the text margins and 2 pixels a side; with contents 80 wide
  // and no margins that is 76.
  const int room = contents.width() - margins.left() - margins.right() - 2 * 2;
  const int cursor = edit.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &edit);
  // The text needs its width plus 1 plus the cursor: a 71-pixel text with a 1-pixel cursor needs
  // 73, which fits in 76.
  const int needed = Needed(edit, text) + 1 + cursor;
  if (needed <= room) return {};
  return "'" + text.toStdString() + "' needs " + std::to_string(needed) + ", has " + std::to_string(room);
}

// A drop-down list draws its current text in its edit field, a pixel in from each side.
std::string CheckComboBox(const QComboBox& box, const QString& text) {
  // The option mirrors the box's state, since whether it is editable or framed changes where its
  // edit field lies.
  QStyleOptionComboBox option;
  option.initFrom(&box);
  option.rect = box.rect();
  option.editable = box.isEditable();
  option.frame = box.hasFrame();
  // With every sub-control present, the field's rectangle leaves room for the drop-down arrow.
  option.subControls = QStyle::SC_All;
  const QRect field =
      box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
  // The 1 pixel a side that the field keeps free of text.
  const int room = field.width() - 2;
  if (Needed(box, text) <= room) return {};
  return "'" + text.toStdString() + "' needs " + std::to_string(Needed(box, text)) + ", has " +
         std::to_string(room);
}

// A button's caption must fit inside the contents rectangle its style gives it.
std::string CheckButton(const QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.rect = button.rect();
  const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  if (Needed(button, button.text()) <= contents.width()) return {};
  return "'" + button.text().toStdString() + "' needs " + std::to_string(Needed(button, button.text())) +
         ", has " + std::to_string(contents.width());
}

// A label is sized to its text: it must end before the control or frame edge beside it.
std::string CheckLabel(const QLabel& label, int rightLimit) {
  // Where the text ends: the label's left edge plus the rounded-up width of its text.
  const int right = label.x() + Needed(label, label.text());
  if (right <= rightLimit) return {};
  return "'" + label.text().toStdString() + "' ends at " + std::to_string(right) + ", beyond " +
         std::to_string(rightLimit);
}

// Options takes the database path as an argument, so a test can build forms on a database of its
// own.
class FormsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::KeepWebOffline(); }

  Form1Options Options(const std::string& databasePath) {
    Form1Options options;
    options.databasePath = databasePath;
    options.pagePath = pageDir_.filePath("ZEFMaps.html").toStdString();
    options.alarm = &alarm_;
    options.onError = [this](const QString& message) { errors_.push_back(message.toStdString()); };
    return options;
  }

  // A missing label gives "<missing>", so the comparison fails instead of dereferencing null.
  std::string LabelText(QWidget& form, const char* name) {
    auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text().toStdString() : "<missing>";
  }

  test::TestDatabase db_;
  QTemporaryDir pageDir_;
  test::FakeGsmLibrary library_;
  test::FakeAlarm alarm_;
  std::vector<std::string> errors_;
};

// Building the forms shows none of them; each stays hidden until asked for.
TEST_F(FormsTest, TheFormsBuildHiddenWithTheirTexts) {
  Forms forms(library_, Options(db_.Path()));
  EXPECT_FALSE(forms.oprog->isVisible());
  EXPECT_FALSE(forms.jurnal->isVisible());
  EXPECT_FALSE(forms.period->isVisible());

  EXPECT_EQ(forms.jurnal->windowTitle(), QStringLiteral("Журнал СМС"));
  // The grid and the memo below it keep their designed geometry.
  EXPECT_EQ(forms.jurnal->Grid()->geometry(), QRect(168, 72, 369, 89));
  EXPECT_EQ(forms.jurnal->Memo()->geometry(), QRect(48, 192, 561, 17));

  Period& period = *forms.period;
  EXPECT_EQ(period.windowTitle(), QStringLiteral("Период"));
  EXPECT_EQ(LabelText(period, "Label1"), "Дата начала");
  EXPECT_EQ(LabelText(period, "Label2"), "Дата окончания");
  EXPECT_EQ(period.BuildButton()->text(), QStringLiteral("Сформировать"));
  // The first-day picker starts at today's date.
  EXPECT_EQ(period.FirstDayPicker()->date(), QDate::currentDate());
  EXPECT_EQ(period.LastDayPicker()->geometry(), QRect(368, 208, 97, 21));

  Oprog& oprog = *forms.oprog;
  EXPECT_EQ(oprog.windowTitle(), QStringLiteral("О программе"));
  // The about box's own background colour.
  EXPECT_EQ(oprog.palette().color(QPalette::Window), QColor(231, 250, 249));
  const struct {
    const char* name;
    const char* text;
  } labels[] = {
      {"Label1", "Программа \"Кордан\", демонстрационная версия."},
      {"Label2", "Охрана объекта и ведение наблюдения за ним."},
      {"Label7", "Программа выполняет:"},
      {"Label8", "Ведение журнала СМС приходящих с объекта охраны, указание его местоположения на карте,"},
      {"Label9", "отображение состояния датчиков объекта, подача сигнала в случае проникновения на объект."},
      {"Label10", "возможность просмотра полученных СМС, распечатка журнала СМС."},
      {"Label11", "В демонстрационной версии отсутствует слежение за датчиками."},
      {"Label14", "Закрыть"},
  };
  for (const auto& l : labels)
    EXPECT_EQ(LabelText(oprog, l.name), l.text) << l.name;
  // The title is drawn larger and in its own colour; Label14 acts as the close link, italic and
  // with a pointing-hand cursor.
  auto* title = oprog.findChild<QLabel*>(QStringLiteral("Label1"));
  EXPECT_EQ(title->font().pixelSize(), 24);
  EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  auto* close = oprog.findChild<QLabel*>(QStringLiteral("Label14"));
  EXPECT_TRUE(close->font().italic());
  EXPECT_EQ(close->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(close->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(errors_.empty());
}

// The journal reads arhiv only when shown; rows are added straight into the database before the
// forms exist.
TEST_F(FormsTest, TheJournalIsReadWhenShownAndShowsTheCurrentRowsReading) {
  const auto addRows = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      db_.Exec("INSERT INTO arhiv (data, \"time\", SMS) VALUES (45368, 0.25, 'reading " + std::to_string(i) +
               "')");
    }
  };
  addRows(0, 3);
  Forms forms(library_, Options(db_.Path()));
  Jurnal& jurnal = *forms.jurnal;
  QTableView* grid = jurnal.Grid();
  // Built but never shown, the grid holds no rows.
  EXPECT_EQ(grid->model()->rowCount(), 0);

  jurnal.show();
  ASSERT_EQ(grid->model()->rowCount(), 3);
  ASSERT_EQ(grid->model()->columnCount(), 3);
  EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("data"));
  EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("time"));
  EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("SMS"));
  // The time column holds a fraction of a day: 0.25 of 24 hours is 6 hours, shown as 06:00:00.
  EXPECT_EQ(grid->model()->index(0, 1).data().toString(), QStringLiteral("06:00:00"));
  // After showing, the first row is current and the memo shows its reading.
  EXPECT_EQ(jurnal.Memo()->toPlainText(), QStringLiteral("reading 0"));
  // Moving the current row to the third changes the memo to that row's reading.
  grid->setCurrentIndex(grid->model()->index(2, 0));
  EXPECT_EQ(jurnal.Memo()->toPlainText(), QStringLiteral("reading 2"));

  // Hidden, it lets the rows go; shown again, it holds the journal as it is then.
  jurnal.hide();
  // Hiding empties the model, so rows added while hidden appear at the next show.
  EXPECT_EQ(grid->model()->rowCount(), 0);
  addRows(3, 5);
  jurnal.show();
  EXPECT_EQ(grid->model()->rowCount(), 5);
  // Shown again, the current row is back at the first.
  EXPECT_EQ(jurnal.Memo()->toPlainText(), QStringLiteral("reading 0"));
  jurnal.hide();

  // A journal that cannot be read when the form is shown: the error box and an empty grid.
  db_.Exec("DROP TABLE arhiv");
  // A failed read reaches onError with a text naming the table, and the grid stays empty.
  jurnal.show();
  EXPECT_EQ(grid->model()->rowCount(), 0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("arhiv"), std::string::npos) << errors_[0];
}

// The about box opens from the menu maximised, closes on a click of its Label14, and the same
// object opens again next time.
TEST_F(FormsTest, TheAboutBoxOpensFromTheMenuClosesAndOpensAgainAsTheSameForm) {
  Forms forms(library_, Options(db_.Path()));
  QAction* about = forms.form1->findChild<QAction*>(QStringLiteral("N2"));
  ASSERT_NE(about, nullptr);
  about->trigger();
  Oprog* shown = forms.oprog.get();
  EXPECT_TRUE(shown->isVisible());
  EXPECT_TRUE(shown->windowState() & Qt::WindowMaximized);

  auto* close = shown->findChild<QLabel*>(QStringLiteral("Label14"));
  // A press and release two pixels inside the label, sent straight to it, make one click.
  const QPointF inside(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, inside, close->mapToGlobal(inside), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, close->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(close, &press);
  QApplication::sendEvent(close, &release);
  // The main window stays enabled after the box closes.
  EXPECT_FALSE(shown->isVisible());
  EXPECT_TRUE(forms.form1->isEnabled());

  about->trigger();
  EXPECT_EQ(forms.oprog.get(), shown);
  EXPECT_TRUE(shown->isVisible());
}

// Failures are gathered in clipped instead of failing at once, so one run reports every text that
// does not fit.
TEST_F(FormsTest, EveryCaptionAndValueShowsWhole) {
  Forms forms(library_, Options(db_.Path()));
  std::vector<std::string> clipped;
  const auto check = [&](const char* name, const std::string& problem) {
    if (!problem.empty()) clipped.push_back(std::string(name) + ": " + problem);
  };
  // A missing control throws, and the test fails on the uncaught exception instead of on a null
  // reference.
  const auto child = [](QWidget& form, const char* name) -> QWidget& {
    QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
    if (widget == nullptr) throw std::runtime_error(std::string("no ") + name);
    return *widget;
  };

  // Each main-window label with the x its text must not pass: 1017 is where the controls end, and
  // the smaller limits are where the control beside a label begins.
  Form1& form1 = *forms.form1;
  const struct {
    const char* name;
    int rightLimit;
  } labels[] = {
      {"Label1", 1017}, {"Label9", 952},  {"Label10", 1009}, {"Label8", 1009}, {"Label3", 1009},
      {"Label4", 952},  {"Label5", 1009}, {"Label6", 1009},  {"Label7", 1009},
  };
  for (const auto& l : labels)
    check(l.name, CheckLabel(dynamic_cast<QLabel&>(child(form1, l.name)), l.rightLimit));
  // The default centre, a position taken from a reading, and a longitude of three digits.
  for (const char* value : {"55.753709", "55.752057"})
    check("Latitude",
          CheckLineEdit(dynamic_cast<QLineEdit&>(child(form1, "Latitude")), QString::fromLatin1(value)));
  // 131.618650 is a longitude with three digits before the point, the widest the field has to
  // show.
  for (const char* value : {"37.619867", "131.618650"})
    check("Longitude",
          CheckLineEdit(dynamic_cast<QLineEdit&>(child(form1, "Longitude")), QString::fromLatin1(value)));
  auto& ports = dynamic_cast<QComboBox&>(child(form1, "PortsBox"));
  // The port list's edit field must show a two-digit port name such as COM16 whole.
  check("PortsBox", CheckLineEdit(*ports.lineEdit(), QStringLiteral("COM16")));
  // Each item is checked as if it were the current text, since any of them can be chosen.
  for (const char* name : {"Zoom", "MapType"}) {
    auto& box = dynamic_cast<QComboBox&>(child(form1, name));
    for (int i = 0; i < box.count(); ++i)
      check(name, CheckComboBox(box, box.itemText(i)));
  }
  for (const char* name : {"Button1", "DeleteMessageBtn", "Button2"})
    check(name, CheckButton(dynamic_cast<QPushButton&>(child(form1, name))));

  // The about box opens maximised on a screen at least as wide as the main window's controls need.
  for (const char* name : {"Label1", "Label2", "Label7", "Label8", "Label9", "Label10", "Label11", "Label14"})
    check(name, CheckLabel(dynamic_cast<QLabel&>(child(*forms.oprog, name)), kScreenWidth));

  // The period's labels must end before the pickers, which begin at the first picker's x.
  Period& period = *forms.period;
  for (const char* name : {"Label1", "Label2"})
    check(name, CheckLabel(dynamic_cast<QLabel&>(child(period, name)), period.FirstDayPicker()->x()));
  for (QDateEdit* picker : {period.FirstDayPicker(), period.LastDayPicker()}) {
    // The widest day and month of the year in the picker's own format.
    picker->setDate(QDate(2024, 12, 28));
    // The picker's own line edit is checked with the date as the picker shows it.
    check("DateTimePicker", CheckLineEdit(*picker->findChild<QLineEdit*>(), picker->text()));
  }
  check("Button1", CheckButton(*period.BuildButton()));

  EXPECT_EQ(clipped, std::vector<std::string>{});
}

// With the request to maximise left undone, the window must still come to fill the screen's
// available area while its controls keep their designed places.
TEST_F(FormsTest, AWindowLeftAtItsDesignSizeIsGivenTheScreensAvailableAreaAndItsControlsStay) {
  Forms forms(library_, Options(db_.Path()));
  Form1& form = *forms.form1;
  auto* button = form.findChild<QPushButton*>(QStringLiteral("Button1"));
  // As a window system without a window manager does with a request to maximise: nothing.
  FitToScreenWhenShown(form);
  form.show();
  const QRect available = form.screen()->availableGeometry();
  ASSERT_TRUE(WaitUntil([&] { return form.windowHandle()->isExposed(); }));
  // The frame, title bar included, must match the available area exactly.
  EXPECT_TRUE(WaitUntil([&] { return form.frameGeometry() == available; }))
      << form.frameGeometry().width() << " x " << form.frameGeometry().height();
  // Controls are neither moved nor scaled by the larger window.
  EXPECT_EQ(button->geometry(), QRect(872, 112, 121, 25));
}

// Notes, in order, the main window's first exposure and an error box's first showing.
class StartUpOrder final : public QObject {
 public:
  // Filtering on the application sees the events of every object; the filter is removed when this
  // watcher goes.
  StartUpOrder() { qApp->installEventFilter(this); }
  ~StartUpOrder() override { qApp->removeEventFilter(this); }
  StartUpOrder(const StartUpOrder&) = delete;
  StartUpOrder& operator=(const StartUpOrder&) = delete;

  // Returns false, so every event still reaches its object after being noted.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) Note("error box");
    if (event->type() == QEvent::Expose) {
      // An Expose event is sent to a QWindow, so the top-level widgets are searched for a Form1
      // whose native window is the one watched.
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        QWindow* handle = widget->windowHandle();
        if (qobject_cast<Form1*>(widget) && handle == watched && handle->isExposed()) Note("window");
      }
    }
    return false;
  }

  std::vector<std::string> order;

 private:
  // Only the first occurrence of each event is kept, so order records which came first.
  void Note(const std::string& what) {
    if (std::find(order.begin(), order.end(), what) == order.end()) order.push_back(what);
  }
};

// Each way start-up goes, on a window system that leaves a request to maximise undone (no window manager):
// the window takes the screen's available area, and an error box of start-up comes after it, so above it.
TEST_F(FormsTest, OnEveryStartPathTheWindowTakesTheAvailableAreaAndAStartUpErrorBoxComesAboveIt) {
  // Each case: its name, whether the page path is made a folder, the fake's port mask, the
  // GSM_SERIAL_PORTS value, whether set-aside readings are refused, and the text the start-up
  // error box must contain, or null when no box should open.
  const struct {
    const char* name;
    bool pageIsFolder;
    uint32_t scanMask;
    std::optional<std::string> ports;
    bool setAsideRefused;
    const char* box;
  } cases[] = {
      {"the page written and a port opened", false, 1u << 2, std::nullopt, false, nullptr},
      {"the page not written", true, 1u << 2, std::nullopt, false, "ZEFMaps.html"},
      // As the library answers a port map it cannot read: no page, no port.
      {"the port map not read", false, 0x80000000u, "/dev/ttyUSB0", false, nullptr},
      {"set-aside readings refused", false, 1u << 2, std::nullopt, true, "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDatabase db;
    // Sets aside one reading in the file beside the database, and adds a trigger that aborts every
    // insert into arhiv with 'disk full', so start-up cannot move the reading into the journal.
    if (c.setAsideRefused) {
      PendingFile pending(db.Path() + kPendingSuffix);
      pending.Write(pending.Lock(), {{QDateTime::currentDateTime(), "one"}});
      db.Exec("CREATE TRIGGER arhiv_full BEFORE INSERT ON arhiv BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    // Only the port-map case names a device in GSM_SERIAL_PORTS.
    const gsm::test::ScopedEnv ports("GSM_SERIAL_PORTS", c.ports);
    test::FakeGsmLibrary library;
    library.scanMask = c.scanMask;
    Form1Options options = Options(db.Path());
    // Without onError, start-up errors open real message boxes for the watcher to see.
    options.onError = {};
    // A folder at the page's path means the page cannot be written there.
    if (c.pageIsFolder) {
      options.pagePath = db.Folder() + "/ZEFMaps.html";
      ASSERT_TRUE(QDir().mkpath(QString::fromStdString(options.pagePath)));
    }
    // Made before the forms, so it sees their first events, and destroyed after them.
    const StartUpOrder order;
    Forms forms(library, options);
    Form1& form = *forms.form1;
    FitToScreenWhenShown(form);
    form.show();
    const QRect available = form.screen()->availableGeometry();
    EXPECT_TRUE(WaitUntil([&] { return form.frameGeometry() == available; }))
        << form.frameGeometry().width() << " x " << form.frameGeometry().height();
    // The box must show a text containing the case's expected words, and must appear after the
    // window's exposure.
    if (c.box) {
      const auto shownBox = [&] {
        QMessageBox* box = form.findChild<QMessageBox*>();
        return box && box->isVisible() ? box : nullptr;
      };
      ASSERT_TRUE(WaitUntil([&] { return shownBox() != nullptr; }));
      EXPECT_TRUE(shownBox()->text().contains(QString::fromLatin1(c.box)))
          << shownBox()->text().toStdString();
      // The box appears after the window's first exposure, so it comes above the window.
      EXPECT_EQ(order.order, (std::vector<std::string>{"window", "error box"}));
    } else {
      EXPECT_EQ(form.findChild<QMessageBox*>(), nullptr);
      EXPECT_EQ(order.order, std::vector<std::string>{"window"});
    }
  }
}

// On X11 a child that draws with OpenGL (the web view) has its window's native window made anew when it is
// added to a window already made, as happens when start-up writes no map page.
TEST(FitToScreenTest, AWindowWhoseNativeWindowIsMadeAnewBeforeItIsShownIsStillFitted) {
  // destroy and create are protected in QWidget; this subclass calls them to replace the widget's
  // native window.
  class Remade final : public QWidget {
   public:
    void MakeNativeWindowAnew() {
      destroy();
      create();
    }
  };
  Remade window;
  // A window of its own size, not yet matching the screen's available area.
  window.setGeometry(287, 158, 696, 480);
  FitToScreenWhenShown(window);
  // A guarded pointer becomes null when its QWindow is deleted, which proves the native window
  // really was replaced.
  const QPointer<QWindow> first = window.windowHandle();
  window.MakeNativeWindowAnew();
  ASSERT_TRUE(first.isNull());
  window.show();
  const QRect available = window.screen()->availableGeometry();
  ASSERT_TRUE(WaitUntil([&] { return window.windowHandle()->isExposed(); }));
  // 5000 is this wait's own time-out in milliseconds.
  EXPECT_TRUE(WaitUntil([&] { return window.frameGeometry() == available; }, 5000))
      << window.frameGeometry().width() << " x " << window.frameGeometry().height();
}

// The about box opens and the main window closes in the same timer call, inside the running loop;
// exec must still end with 0 and leave the about box hidden.
TEST_F(FormsTest, ClosingTheMainWindowWhileTheAboutBoxIsOpenEndsTheProgram) {
  Forms forms(library_, Options(db_.Path()));
  forms.form1->show();
  QTimer::singleShot(0, forms.form1.get(), [&] {
    forms.N2Click();
    forms.form1->close();
  });
  // A program that goes on polling would run until this deadline.
  const test::LoopDeadline deadline(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(forms.oprog->isVisible());
}

// Forms, Jurnal and Period each refuse a path where no database exists, none of them creates the
// file, and no port is opened.
TEST_F(FormsTest, AMissingDatabaseFailsAtStartUpAndIsNotCreated) {
  QTemporaryDir empty;
  const QString missing = empty.filePath("Baza.mdb");
  EXPECT_THROW(Forms(library_, Options(missing.toStdString())), DatabaseError);
  EXPECT_THROW(Jurnal(missing.toStdString()), DatabaseError);
  EXPECT_THROW(Period(missing.toStdString()), DatabaseError);
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_TRUE(library_.opened.empty());
}

}  // namespace
}  // namespace kordan
