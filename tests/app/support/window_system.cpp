/*
 * Sends a click or a close to a widget's top-level window through Qt's window-system layer, the
 * way a user's input would arrive.
 */
#include "tests/app/support/window_system.h"

#include <qpa/qwindowsysteminterface.h>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace kordan::test {

void ClickThroughWindowSystem(QWidget& widget, std::optional<QPoint> at) {
  QWidget* window = widget.window();
  // The click targets the window handle, so the point is mapped from the widget's coordinates to
  // the window's.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget.mapTo(window, at.value_or(widget.rect().center())));
}

void CloseThroughWindowSystem(QWidget& window) {
  QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
      window.windowHandle());
}

}  // namespace kordan::test
