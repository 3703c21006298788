/*
 * Builds the about window: a pale form with lines of text placed at set coordinates through the
 * shared label helpers, and a "Закрыть" label that closes it. A plain QLabel has no click signal,
 * so the close label is a small local subclass. It turns a left-button release over itself into a
 * call back into the form's own handler.
 */
#include "app/oprog.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

#include "app/form_helpers.h"

namespace kordan {
namespace {

const QColor kBackground(231, 250, 249);
const QColor kMaroon(128, 0, 0);
const QColor kNavy(0, 0, 128);

// A label that acts on a click, as the form's "Закрыть" does.
class ClickLabel final : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
      : QLabel(text, parent), onClick_(std::move(onClick)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts only when the left button is released inside the label, so pressing on it and dragging
    // off before letting go does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

Oprog::Oprog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Oprog"));
  setWindowTitle(QStringLiteral("О программе"));
  setGeometry(70, 108, 891, 646);
  setFont(MakeFont({}));
  QPalette background = palette();
  background.setColor(QPalette::Window, kBackground);
  setPalette(background);
  setAutoFillBackground(true);

  // The body lines share this font; the title line gets a larger size of its own and the maroon
  // colour.
  const FontSpec text{kTimes, 19, true};
  PlaceLabel(this, "Label1", QStringLiteral("Программа \"Кордан\", демонстрационная версия."), 248, 40,
             {kTimes, 24, true}, kMaroon);
  PlaceLabel(this, "Label2", QStringLiteral("Охрана объекта и ведение наблюдения за ним."), 304, 104, text);
  PlaceLabel(this, "Label7", QStringLiteral("Программа выполняет:"), 416, 160, text);
  PlaceLabel(this, "Label8",
             QStringLiteral(
                 "Ведение журнала СМС приходящих с объекта охраны, указание его местоположения на карте,"),
             128, 200, text);
  PlaceLabel(this, "Label9",
             QStringLiteral(
                 "отображение состояния датчиков объекта, подача сигнала в случае проникновения на объект."),
             128, 240, text);
  PlaceLabel(this, "Label10", QStringLiteral("возможность просмотра полученных СМС, распечатка журнала СМС."),
             216, 280, text);
  PlaceLabel(this, "Label11", QStringLiteral("В демонстрационной версии отсутствует слежение за датчиками."),
             232, 360, text);

  // The callback captures this; the label is a child of the form and is destroyed with it, so it
  // never calls into a form that is gone.
  auto* close = new ClickLabel(QStringLiteral("Закрыть"), this, [this] { Label14Click(); });
  close->setObjectName(QStringLiteral("Label14"));
  close->setFont(MakeFont({kTimes, 19, true, false, true}));
  QPalette navy = close->palette();
  navy.setColor(QPalette::WindowText, kNavy);
  close->setPalette(navy);
  close->setCursor(Qt::PointingHandCursor);
  close->move(480, 608);
  // Sized after the text, font and palette are set, so the label's area fits the text and the
  // whole word can be clicked.
  close->adjustSize();
}

}  // namespace kordan
