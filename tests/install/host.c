/* A host built against an installed tree with `cc host.c $(pkg-config --cflags --libs gsmmodem)`: it
 * includes only the public header and links only the installed library. */
#include <gsm_api.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "host: %s failed\n", what);
    ++failures;
  }
}

static void GSM_CALL on_sms(int32_t MemType, int32_t MessID) {
  printf("host: sms %d %d\n", (int)MemType, (int)MessID);
}

static void GSM_CALL on_ring(const char* Data, int32_t DataLen) {
  printf("host: ring %.*s\n", (int)DataLen, Data);
}

int main(void) {
  char pin[5];
  char latin[16];
  int32_t state = 0;

  check(Gsm_PINEncode(1, 2, 3, 4) == 0x01020304u, "Gsm_PINEncode");
  check(Gsm_PINDecode(0x01020304u, pin) == GSM_OK && strcmp(pin, "1234") == 0, "Gsm_PINDecode");
  check(Gsm_TranslitToLat("\xCF\xF0\xE8\xE2\xE5\xF2", latin, sizeof latin - 1) == GSM_OK &&
            strcmp(latin, "Privet") == 0,
        "Gsm_TranslitToLat");
  check(Gsm_IsModemReady() == GSM_ERR_FINAL_NOTINIT, "Gsm_IsModemReady without a core");
  check(Gsm_GetLogState(&state) == GSM_ERR_FINAL_NOTINIT && state == GSM_LOG_NONE, "Gsm_GetLogState");
  (void)on_sms;
  (void)on_ring;

  if (failures == 0) puts("host: ok");
  return failures == 0 ? 0 : 1;
}
