// The about box "О программе".
#pragma once

#include <QWidget>

namespace kordan {

class Oprog final : public QWidget {
  Q_OBJECT

 public:
  explicit Oprog(QWidget* parent = nullptr);

  // "Закрыть": hides the form; the menu shows the same form again.
  void Label14Click() { close(); }
};

}  // namespace kordan
