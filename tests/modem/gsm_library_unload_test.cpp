// Unloading the library with a core still alive: the host never called Gsm_Finalization, as the monitoring
// program does not. This test loads the library itself, so that its dlclose is the last reference.
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "gsm/modem/gsm_api.h"
#include "tests/support/gsm_library.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/service_until.h"

namespace gsm {
namespace {

template <typename Fn>
Fn Symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

TEST(LibraryUnload, DestroysACoreTheHostLeftBehind) {
  test::ScriptedModem modem(3);
  test::ModemIdentity identity;
  identity.Model = "Unload-" + std::to_string(::getpid()) + "-" + std::to_string(g_get_monotonic_time());
  modem.SetIdentity(identity);
  const size_t threads = test::ThreadCount();

  void* handle = ::dlopen(test::GsmLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  ASSERT_EQ(Symbol<decltype(&Gsm_Initialization)>(handle, "Gsm_Initialization")(nullptr, nullptr), GSM_OK);
  ASSERT_EQ(Symbol<decltype(&Gsm_LogDLL)>(handle, "Gsm_LogDLL")(1), GSM_OK);
  ASSERT_EQ(Symbol<decltype(&Gsm_Open)>(handle, "Gsm_Open")(3, 0), GSM_OK);
  const auto ready = Symbol<decltype(&Gsm_IsModemReady)>(handle, "Gsm_IsModemReady");
  test::ServiceUntil([&] { return ready() == GSM_OK; });
  ASSERT_EQ(ready(), GSM_OK);
  EXPECT_GT(test::ThreadCount(), threads);

  ASSERT_EQ(::dlclose(handle), 0);
  EXPECT_EQ(test::ThreadCount(), threads) << "the port's threads ended";
  EXPECT_NE(test::ReadHostLog().find(identity.Model), std::string::npos) << "the log wrote its pending text";

  handle = ::dlopen(test::GsmLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Symbol<decltype(&Gsm_IsModemReady)>(handle, "Gsm_IsModemReady")(), GSM_ERR_FINAL_NOTINIT)
      << "a fresh load starts without a core";
  ::dlclose(handle);
}

// At process exit the library's own objects go before its unload routine runs; a core still alive then must
// be torn down first, while everything its port threads use is still there.
TEST(LibraryUnload, AHostThatExitsWithACoreAliveEndsCleanly) {
  test::ScriptedModem modem(3);
  const char* argv[] = {GSM_EXIT_HOST_PATH, "3", nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                           &out, &err, &status, &error))
      << (error != nullptr ? error->message : "");
  const std::string errors = err != nullptr ? err : "";
  g_free(out);
  g_free(err);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "status " << status << "\n" << errors;
}

}  // namespace
}  // namespace gsm
