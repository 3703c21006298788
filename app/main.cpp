// Kordan: binds the modem library, builds the forms (only the main window is shown) and runs the event loop.
#include "app/program.h"

int main(int argc, char** argv) {
  return kordan::RunProgram(argc, argv);
}
