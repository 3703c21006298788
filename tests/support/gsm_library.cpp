/*
 * Loads the library under test once per process and looks up each of its exported functions by
 * name. It also reads a shared object's ELF file directly, with no loader involved. A file is read
 * whole into memory, and FindSection locates a section header together with the string table it
 * links to. Symbol names or the DT_SONAME are then read from those tables. Every read is
 * bounds-checked against the file and throws when it would fall outside.
 */
#include "tests/support/gsm_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gsm::test {
namespace {

std::string ReadFile(const std::string& path) {
  // Opening at the end lets tellg give the file size, so the buffer can be sized before reading
  // from the start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string file(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(file.data(), static_cast<std::streamsize>(file.size())))
    throw std::runtime_error("cannot read " + path);
  return file;
}

template <typename T>
T At(const std::string& file, size_t offset) {
  if (offset + sizeof(T) > file.size()) throw std::runtime_error("ELF file cut short");
  T value;
  // Copying with memcpy avoids unaligned access. Values come in the host's byte order, which
  // matches native 64-bit ELF files.
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

std::string StringAt(const std::string& file, size_t offset) {
  if (offset >= file.size()) throw std::runtime_error("ELF string outside the file");
  // The name runs to its NUL. c_str guarantees a terminator at the end of the buffer, even for a
  // table that is cut short.
  return std::string(file.c_str() + offset);
}

// The section of a type, with the section its sh_link names (the string table of a symbol or dynamic
// section).
struct Sections {
  Elf64_Shdr Section;
  Elf64_Shdr Linked;
};

Sections FindSection(const std::string& file, uint32_t type) {
  const auto header = At<Elf64_Ehdr>(file, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error("not a 64-bit ELF file");
  // Only the first section of the requested type counts, and a file without one throws.
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const auto section = At<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
    if (section.sh_type != type) continue;
    const auto linked = At<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
    return {section, linked};
  }
  throw std::runtime_error("ELF section missing");
}

}  // namespace

const GsmLibrary& GsmLibrary::Get() {
  // The static is made once, and this is safe across threads. If the lambda throws, the next call
  // tries again.
  static const GsmLibrary library = [] {
    GsmLibrary lib;
    // RTLD_NOW binds every symbol at load time, and RTLD_LOCAL keeps the library's symbols out of
    // the global lookup scope, as a host loading a plug-in would.
    lib.Handle = ::dlopen(GsmLibraryPath(), RTLD_NOW | RTLD_LOCAL);
    if (lib.Handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
// The macro expands once for each name in the list, filling the member of the same name and
// throwing at the first export that is missing.
#define GSM_LIBRARY_FUNCTION(name)                                            \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib.Handle, #name)); \
  if (lib.name == nullptr) throw std::runtime_error(std::string("missing export ") + #name);
#include "tests/support/gsm_library_functions.inc"
#undef GSM_LIBRARY_FUNCTION
    return lib;
  }();
  return library;
}

const char* GsmLibraryPath() {
  return GSM_LIBRARY_PATH;
}

std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
  const std::string file = ReadFile(path);
  const Sections dynsym = FindSection(file, SHT_DYNSYM);
  std::vector<std::string> names;
  for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= dynsym.Section.sh_size; offset += sizeof(Elf64_Sym)) {
    const auto symbol = At<Elf64_Sym>(file, dynsym.Section.sh_offset + offset);
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    // Undefined entries (the null entry at index 0 and the imports) and local bindings are
    // skipped, which leaves what the file exports.
    if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
    names.push_back(StringAt(file, dynsym.Linked.sh_offset + symbol.st_name));
  }
  return names;
}

std::string SharedObjectName(const std::string& path) {
  const std::string file = ReadFile(path);
  const Sections dynamic = FindSection(file, SHT_DYNAMIC);
  for (size_t offset = 0; offset + sizeof(Elf64_Dyn) <= dynamic.Section.sh_size;
       offset += sizeof(Elf64_Dyn)) {
    const auto entry = At<Elf64_Dyn>(file, dynamic.Section.sh_offset + offset);
    // The d_val of DT_SONAME is an offset into the string table that the dynamic section links to.
    if (entry.d_tag == DT_SONAME) return StringAt(file, dynamic.Linked.sh_offset + entry.d_un.d_val);
  }
  return {};
}

size_t ThreadCount() {
  size_t count = 0;
  // Each entry in /proc/self/task is one thread, and the check on the first character skips "."
  // and "..". The count is 0 when the directory cannot be opened.
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

std::string ReadHostLog() {
  char exe[4096];
  // readlink writes no NUL, so the string is built from the returned length. For example,
  // /build/gsm_tests gives /build/gsm_tests.log.
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return {};
  std::ifstream in(std::string(exe, static_cast<size_t>(length)) + ".log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace gsm::test
