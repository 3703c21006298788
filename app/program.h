// Kordan's run: binds the modem library, builds the forms, opens the main window and runs the event loop.
#pragma once

#include <functional>

#include "app/form1.h"

namespace kordan {

class GsmLibrary;

// Runs the program on its command line and answers its exit code. started, when given, runs once at the
// first turn of the event loop: start-up is done and the program waits for its timers, the first poll
// 30 s on. The program passes none; the start-up benchmark measures up to it.
int RunProgram(int argc, char** argv, const std::function<void()>& started = {});

// The program's forms on the running application: builds them, shows the main window and runs the event
// loop until a way out (the main window closed, "Закрыть все", SIGTERM or SIGINT) ends it; answers the
// loop's exit code. Throws DatabaseError when a form cannot open the database.
int RunForms(GsmLibrary& library, const Form1Options& options, const std::function<void()>& started = {});

}  // namespace kordan
