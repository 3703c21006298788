// A host that initialises the library, opens the modem on the port given as its argument and returns from
// main without Gsm_Finalization, as the monitoring program does. Its exit status says how far it came.
#include <glib.h>

#include <cstdlib>

#include "gsm/modem/gsm_api.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (Gsm_Initialization(nullptr, nullptr) != GSM_OK) return 3;
  if (Gsm_Open(std::atoi(argv[1]), 0) != GSM_OK) return 4;
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (Gsm_IsModemReady() != GSM_OK) {
    if (g_get_monotonic_time() > deadline) return 5;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  return 0;
}
