#include "app/form_helpers.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace kordan {

QFont MakeFont(const FontSpec& spec) {
  QFont font(QString::fromLatin1(spec.family));
  font.setPixelSize(spec.pixels);
  font.setBold(spec.bold);
  font.setUnderline(spec.underline);
  font.setItalic(spec.italic);
  return font;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                   const FontSpec& font, QColor color) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(MakeFont(font));
  if (color.isValid()) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
  }
  label->move(left, top);
  label->adjustSize();
  return label;
}

void ShapeFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  const int radius = qMin(width(), height()) / 4;
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void ShowErrorBox(QWidget* parent, const QString& message,
                  const std::function<void(const QString&)>& onError) {
  if (onError) {
    onError(message);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                              QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

QPixmap SensorPicture() {
  QPixmap picture(34, 34);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 160, 60));
  painter.drawEllipse(QRectF(1, 1, 32, 32));
  QPainterPath check;
  check.moveTo(9, 17);
  check.lineTo(15, 23);
  check.lineTo(25, 11);
  painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(check);
  return picture;
}

}  // namespace kordan
