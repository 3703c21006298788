#include "gsm/platform/format.h"

#include <fmt/args.h>
#include <fmt/printf.h>
#include <cctype>
#include <cstring>

#include "gsm/platform/exception.h"

namespace gsm {
namespace {

// Delphi takes the conversion letter without regard to case and prints %x in upper case; fmt's printf
// knows only the lower-case letters, so the format is brought to that form first.
std::string ToPrintfDirectives(std::string_view format) {
  std::string out(format);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '%') continue;
    size_t j = i + 1;
    if (j < out.size() && out[j] == '%') {
      i = j;
      continue;
    }
    while (j < out.size() && out[j] != '\0' && std::strchr("-+ #0123456789.*:", out[j]) != nullptr)
      ++j;
    if (j >= out.size()) break;
    char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(out[j])));
    out[j] = kind == 'x' ? 'X' : kind;
    i = j;
  }
  return out;
}

}  // namespace

std::string Format(std::string_view format, const FormatArgs& args) {
  fmt::dynamic_format_arg_store<fmt::printf_context> store;
  for (const FormatArg& arg : args.Items()) {
    std::visit([&store](const auto& value) { store.push_back(value); }, arg);
  }
  try {
    return fmt::vsprintf(fmt::string_view(ToPrintfDirectives(format)), store);
  } catch (const fmt::format_error& e) {
    throw Exception(std::string("Format '") + std::string(format) +
                    "' invalid or incompatible with argument: " + e.what());
  }
}

}  // namespace gsm
