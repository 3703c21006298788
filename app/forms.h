// The program's four forms, created in their order: the main window, the about box, the journal and the
// report period. Only the main window is shown; its menu item "О программе" shows the about box.
#pragma once

#include <memory>

#include "app/form1.h"
#include "app/jurnal.h"
#include "app/oprog.h"
#include "app/period.h"

namespace kordan {

struct Forms {
  // Throws DatabaseError when a form cannot open the database; the forms made before it go again.
  Forms(GsmLibrary& library, Form1Options options);

  // Shows the about box as an ordinary window, opened maximised.
  void N2Click();

  std::unique_ptr<Form1> form1;
  std::unique_ptr<Oprog> oprog;
  std::unique_ptr<Jurnal> jurnal;
  std::unique_ptr<Period> period;
};

}  // namespace kordan
