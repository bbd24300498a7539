// printf-style formatting of the system's message texts ("%s", "%d", "%-20s",
// "%x", "%.2f", "%%"). Arguments are type-checked at run time: a mismatch
// raises EConvertError ("Format '%s' invalid or incompatible with argument"),
// as does a missing argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zenta {

// Carries one formatting argument as a tagged value, so that the formatter can check its kind at
// run time. Text is held as a view of the caller's characters and must outlive the formatting
// call; a single character is stored inside the object instead. The variadic template at the end
// wraps its arguments in a temporary vector that lives until the call returns.
class FormatArg {
 public:
  enum class Kind { Int, UInt, Float, Str };
  FormatArg(const char* s) : FKind(Kind::Str), FStr(s ? s : "") {}
  FormatArg(std::string_view s) : FKind(Kind::Str), FStr(s) {}
  FormatArg(const std::string& s) : FKind(Kind::Str), FStr(s) {}
  FormatArg(char c) : FKind(Kind::Str), FOwned(1, c) { FStr = FOwned; }
  // Without this a bool would silently convert to a number; now it fails to compile.
  FormatArg(bool) = delete;
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>,
                                         int> = 0>
  FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      FKind = Kind::Int;
      FInt = v;
    } else {
      FKind = Kind::UInt;
      FUInt = v;
    }
  }
  FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  FormatArg(const FormatArg& o)
      : FKind(o.FKind), FInt(o.FInt), FUInt(o.FUInt), FFloat(o.FFloat), FOwned(o.FOwned) {
    // A copied view would still point into the other object's FOwned, so it is aimed at this
    // object's own copy.
    FStr = o.FOwned.empty() ? o.FStr : std::string_view(FOwned);
  }

  Kind kind() const { return FKind; }
  // An unsigned value above the int64_t maximum wraps to a negative one here.
  int64_t AsInt() const { return FKind == Kind::UInt ? static_cast<int64_t>(FUInt) : FInt; }
  uint64_t AsUInt() const { return FKind == Kind::Int ? static_cast<uint64_t>(FInt) : FUInt; }
  double AsFloat() const { return FFloat; }
  std::string_view AsStr() const { return FStr; }

 private:
  Kind FKind = Kind::Int;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string_view FStr;
  std::string FOwned;
};

std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  return FormatV(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace zenta
