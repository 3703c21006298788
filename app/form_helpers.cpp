#include "app/form_helpers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <cstring>
#include <utility>

namespace kordan {
namespace {

// Liberation Serif has the metrics of Times New Roman, so its texts take the room they were designed in.
// The bitmap "MS Sans Serif" is narrower than an outline font of its height: Liberation Sans (the metrics of
// Arial) one pixel smaller keeps the coordinates, a longitude of three digits too, the zoom captions and the
// buttons' texts inside their designed boxes.
constexpr const char* kSansSubstitute = "Liberation Sans";
constexpr const char* kTimesSubstitute = "Liberation Serif";
constexpr int kSansPixelsLess = 1;

void InstallFontSubstitutes() {
  static const bool installed = [] {
    QFont::insertSubstitution(QString::fromLatin1(kSansSerif), QString::fromLatin1(kSansSubstitute));
    QFont::insertSubstitution(QString::fromLatin1(kTimes), QString::fromLatin1(kTimesSubstitute));
    return true;
  }();
  (void)installed;
}

// Runs an action at a window's first exposure. The native window may be made anew before then (on X11 a
// child that draws with OpenGL, the web view, added to a window already made has it made again): the watch
// follows the window to its new native one.
class FirstExposureWatch final : public QObject {
 public:
  FirstExposureWatch(QWidget& window, std::function<void()> action)
      : QObject(&window), window_(window), action_(std::move(action)) {
    window_.installEventFilter(this);
    WatchNativeWindow();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::WinIdChange) {
      WatchNativeWindow();
    } else if (action_ && event->type() == QEvent::Expose && watched == window_.windowHandle() &&
               window_.windowHandle()->isExposed()) {
      std::exchange(action_, nullptr)();
      deleteLater();
    }
    return false;
  }

 private:
  void WatchNativeWindow() {
    if (QWindow* handle = window_.windowHandle()) handle->installEventFilter(this);
  }

  // The watch is the window's child: the window outlives it.
  QWidget& window_;
  std::function<void()> action_;
};

// Gives a window that does not cover the screen's available area that area, its frame included.
void Fit(QWidget& window) {
  const QRect available = window.screen()->availableGeometry();
  const QRect frame = window.frameGeometry();
  if (frame.width() >= available.width() && frame.height() >= available.height()) return;
  const QRect inner = window.geometry();
  const QMargins decoration(inner.left() - frame.left(), inner.top() - frame.top(),
                            frame.right() - inner.right(), frame.bottom() - inner.bottom());
  window.setGeometry(available - decoration);
}

}  // namespace

QFont MakeFont(const FontSpec& spec) {
  InstallFontSubstitutes();
  QFont font(QString::fromLatin1(spec.family));
  font.setPixelSize(std::strcmp(spec.family, kSansSerif) == 0 ? spec.pixels - kSansPixelsLess : spec.pixels);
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

void ShowMaximised(QWidget& window) {
  if (!window.isVisible()) FitToScreenWhenShown(window);
  window.showMaximized();
}

void FitToScreenWhenShown(QWidget& window) {
  // Only the first exposure: later the user may size the window as he likes.
  WhenFirstExposed(window, [&window] { Fit(window); });
}

void WhenFirstExposed(QWidget& window, std::function<void()> action) {
  new FirstExposureWatch(window, std::move(action));
}

void ShapeFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  const int radius = qMin(width(), height()) / 4;
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void ShowErrorBox(QWidget* parent, const QString& message, const std::function<void(const QString&)>& onError,
                  QPointer<QMessageBox>* openBox) {
  if (onError) {
    onError(message);
    return;
  }
  // A closed box is hidden at once but deleted later.
  if (openBox && *openBox && (*openBox)->isVisible()) {
    (*openBox)->setText(message);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                              QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // A message box makes itself application-modal when shown: the read button, the menu and closing the
  // main window would do nothing while it is open.
  box->setWindowModality(Qt::NonModal);
  box->show();
  if (openBox) *openBox = box;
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
