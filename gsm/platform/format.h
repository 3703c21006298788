#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace gsm {

// One argument of a Delphi-style format call. Integers keep their width and signedness, so "%u" of a
// negative 32-bit Integer prints as a Cardinal does.
using FormatArg = std::variant<int32_t, uint32_t, int64_t, uint64_t, double, char, std::string, const void*>;

// The "array of constants" of a format call; built implicitly from a braced list: {code, detail, text}.
class FormatArgs {
 public:
  FormatArgs() = default;

  template <typename... A>
  requires(sizeof...(A) > 0 &&
           !(sizeof...(A) == 1 && (std::same_as<std::remove_cvref_t<A>, FormatArgs> && ...)))
      FormatArgs(const A&... args) {  // NOLINT: implicit on purpose
    args_.reserve(sizeof...(A));
    (Push(args), ...);
  }

  const std::vector<FormatArg>& Items() const { return args_; }

 private:
  template <typename T>
  void Push(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, char>) {
      args_.emplace_back(value);
    } else if constexpr (std::is_same_v<V, bool>) {
      args_.emplace_back(static_cast<int32_t>(value));
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
      PushInteger(value);
    } else if constexpr (std::is_floating_point_v<V>) {
      args_.emplace_back(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      args_.emplace_back(std::string(std::string_view(value)));
    } else if constexpr (std::is_pointer_v<V>) {
      args_.emplace_back(static_cast<const void*>(value));
    } else {
      static_assert(sizeof(V) == 0, "unsupported format argument");
    }
  }

  template <typename T>
  void PushInteger(T value) {
    using I =
        typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    auto v = static_cast<I>(value);
    if constexpr (std::is_signed_v<I>) {
      if constexpr (sizeof(I) <= 4)
        args_.emplace_back(static_cast<int32_t>(v));
      else
        args_.emplace_back(static_cast<int64_t>(v));
    } else {
      if constexpr (sizeof(I) <= 4)
        args_.emplace_back(static_cast<uint32_t>(v));
      else
        args_.emplace_back(static_cast<uint64_t>(v));
    }
  }

  std::vector<FormatArg> args_;
};

// Delphi's Format: printf-style directives, hexadecimal in upper case. A directive that does not fit its
// argument, or a missing argument, raises gsm::Exception.
std::string Format(std::string_view format, const FormatArgs& args);

}  // namespace gsm
