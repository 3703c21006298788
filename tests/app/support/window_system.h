#pragma once

#include <QPoint>

#include <optional>

class QWidget;

namespace kordan::test {

// Input as the window system gives it to a shown window, as a user's: a window that a modal one blocks does
// not get it. A click at a point of the widget, by default its centre.
void ClickThroughWindowSystem(QWidget& widget, std::optional<QPoint> at = std::nullopt);
// The close button of the window's frame.
void CloseThroughWindowSystem(QWidget& window);

}  // namespace kordan::test
