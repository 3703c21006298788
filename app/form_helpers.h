// Small helpers that place the forms' controls at their design positions.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace kordan {

inline constexpr const char* kSansSerif = "MS Sans Serif";
inline constexpr const char* kTimes = "Times New Roman";

struct FontSpec {
  const char* family = kSansSerif;
  int pixels = 11;
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

// The font of a spec. The designed families are not on Linux: the first font made installs their
// substitutes.
QFont MakeFont(const FontSpec& spec);

// Shows the window maximised. Where the window system leaves it at its design size (no window manager, some
// kiosk and remote setups), it is given the screen's available area once it is first exposed, so that the
// controls placed beyond the design size are on the screen; the controls keep their places.
void ShowMaximised(QWidget& window);
// ShowMaximised's watch alone, for a window shown otherwise: at its first exposure, a window that does not
// cover the screen's available area is given it.
void FitToScreenWhenShown(QWidget& window);
// Runs the action once, at the window's first exposure (when it is first on the screen), also when its native
// window is made anew before then.
void WhenFirstExposed(QWidget& window, std::function<void()> action);

// A label at (left, top) sized to its text.
QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                   const FontSpec& font, QColor color = QColor());

// A rounded rectangle frame, not filled.
class ShapeFrame final : public QWidget {
 public:
  explicit ShapeFrame(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows an error in the standard error box, or hands it to onError when one is given. The box is not modal:
// the main window's timers go on while it is open, and its buttons, its menu and its closing work. Given
// openBox, one box at a time: while the box it holds is open, a newer error only replaces that box's text (an
// error that comes back at every poll would pile the boxes up).
void ShowErrorBox(QWidget* parent, const QString& message, const std::function<void(const QString&)>& onError,
                  QPointer<QMessageBox>* openBox = nullptr);

// The sensor panel's picture: a green disc with a white check mark, 34 × 34.
QPixmap SensorPicture();

}  // namespace kordan
