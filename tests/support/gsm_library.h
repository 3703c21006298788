#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gsm/modem/gsm_api.h"

namespace gsm::test {

// The real libgsmmodem.so, loaded with dlopen as a host loads it, and its 34 functions looked up by name.
// The library stays loaded for the process (its state carries over between tests, as in a host), so
// every test finalises what it initialised.
struct GsmLibrary {
  static const GsmLibrary& Get();

  void* Handle = nullptr;
#define GSM_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
#include "tests/support/gsm_library_functions.inc"
#undef GSM_LIBRARY_FUNCTION
};

// The path of the library file the tests load.
const char* GsmLibraryPath();

// The names of the symbols that the library file's dynamic symbol table defines (functions and data,
// global or weak), read from the ELF file itself.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path);

// The library file's DT_SONAME, empty when it has none.
std::string SharedObjectName(const std::string& path);

// How many threads this process runs, to see the port's threads start and end.
size_t ThreadCount();

// The log the library writes, named after the host program: this test executable, which has no extension.
std::string ReadHostLog();

}  // namespace gsm::test
