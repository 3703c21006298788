#include "app/forms.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include "app/database.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/offline_web.h"
#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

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

TEST_F(FormsTest, TheFormsBuildHiddenWithTheirTexts) {
  Forms forms(library_, Options(db_.Path()));
  EXPECT_FALSE(forms.oprog->isVisible());
  EXPECT_FALSE(forms.jurnal->isVisible());
  EXPECT_FALSE(forms.period->isVisible());

  EXPECT_EQ(forms.jurnal->windowTitle(), QStringLiteral("Журнал СМС"));
  EXPECT_EQ(forms.jurnal->Grid()->geometry(), QRect(168, 72, 369, 89));
  EXPECT_EQ(forms.jurnal->Memo()->geometry(), QRect(48, 192, 561, 17));

  Period& period = *forms.period;
  EXPECT_EQ(period.windowTitle(), QStringLiteral("Период"));
  EXPECT_EQ(LabelText(period, "Label1"), "Дата начала");
  EXPECT_EQ(LabelText(period, "Label2"), "Дата окончания");
  EXPECT_EQ(period.BuildButton()->text(), QStringLiteral("Сформировать"));
  EXPECT_EQ(period.FirstDayPicker()->date(), QDate::currentDate());
  EXPECT_EQ(period.LastDayPicker()->geometry(), QRect(368, 208, 97, 21));

  Oprog& oprog = *forms.oprog;
  EXPECT_EQ(oprog.windowTitle(), QStringLiteral("О программе"));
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
  auto* title = oprog.findChild<QLabel*>(QStringLiteral("Label1"));
  EXPECT_EQ(title->font().pixelSize(), 24);
  EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  auto* close = oprog.findChild<QLabel*>(QStringLiteral("Label14"));
  EXPECT_TRUE(close->font().italic());
  EXPECT_EQ(close->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(close->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(errors_.empty());
}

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
  EXPECT_EQ(grid->model()->rowCount(), 0);

  jurnal.show();
  ASSERT_EQ(grid->model()->rowCount(), 3);
  ASSERT_EQ(grid->model()->columnCount(), 3);
  EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("data"));
  EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("time"));
  EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("SMS"));
  EXPECT_EQ(grid->model()->index(0, 1).data().toString(), QStringLiteral("06:00:00"));
  EXPECT_EQ(jurnal.Memo()->toPlainText(), QStringLiteral("reading 0"));
  grid->setCurrentIndex(grid->model()->index(2, 0));
  EXPECT_EQ(jurnal.Memo()->toPlainText(), QStringLiteral("reading 2"));

  // Hidden, it lets the rows go; shown again, it holds the journal as it is then.
  jurnal.hide();
  EXPECT_EQ(grid->model()->rowCount(), 0);
  addRows(3, 5);
  jurnal.show();
  EXPECT_EQ(grid->model()->rowCount(), 5);
  EXPECT_EQ(jurnal.Memo()->toPlainText(), QStringLiteral("reading 0"));
  jurnal.hide();

  // A journal that cannot be read when the form is shown: the error box and an empty grid.
  db_.Exec("DROP TABLE arhiv");
  jurnal.show();
  EXPECT_EQ(grid->model()->rowCount(), 0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("arhiv"), std::string::npos) << errors_[0];
}

TEST_F(FormsTest, TheAboutBoxOpensFromTheMenuClosesAndOpensAgainAsTheSameForm) {
  Forms forms(library_, Options(db_.Path()));
  QAction* about = forms.form1->findChild<QAction*>(QStringLiteral("N2"));
  ASSERT_NE(about, nullptr);
  about->trigger();
  Oprog* shown = forms.oprog.get();
  EXPECT_TRUE(shown->isVisible());
  EXPECT_TRUE(shown->windowState() & Qt::WindowMaximized);

  auto* close = shown->findChild<QLabel*>(QStringLiteral("Label14"));
  const QPointF inside(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, inside, close->mapToGlobal(inside), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, close->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(close, &press);
  QApplication::sendEvent(close, &release);
  EXPECT_FALSE(shown->isVisible());
  EXPECT_TRUE(forms.form1->isEnabled());

  about->trigger();
  EXPECT_EQ(forms.oprog.get(), shown);
  EXPECT_TRUE(shown->isVisible());
}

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
