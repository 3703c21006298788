/*
 * Builds the four forms in order and routes the main window's about action to N2Click, which shows
 * the about box maximised and brings it to the front.
 */
#include "app/forms.h"

#include "app/form_helpers.h"

namespace kordan {

Forms::Forms(GsmLibrary& library, Form1Options options) {
  options.onAbout = [this] { N2Click(); };
  // Both values are copied before options is moved into Form1, since the moved-from fields can no
  // longer be relied on.
  const std::string databasePath = options.databasePath;
  auto onError = options.onError;
  form1 = std::make_unique<Form1>(library, std::move(options));
  oprog = std::make_unique<Oprog>();
  jurnal = std::make_unique<Jurnal>(databasePath, onError);
  period = std::make_unique<Period>(databasePath, onError);
}

void Forms::N2Click() {
  if (!oprog) return;
  ShowMaximised(*oprog);
  oprog->raise();
  oprog->activateWindow();
}

}  // namespace kordan
