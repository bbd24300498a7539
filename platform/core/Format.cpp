/*
 * Expands a percent-style template against a list of typed arguments in one left-to-right pass.
 * Literal text is copied, and each specifier takes the next argument, checks its kind, renders it
 * as text and passes it through the padding helper. A kind mismatch, an unknown type letter or a
 * template that ends too early throws from one shared helper, so no partial result is returned.
 * Surplus arguments are ignored.
 */
#include "platform/core/Format.h"

#include <cstdio>

#include "platform/core/Exceptions.h"

namespace zenta {

namespace {
// Being noreturn, it lets callers use it as the last branch of a check without giving their
// variables a value afterwards.
[[noreturn]] void Invalid(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Width counts bytes, so a two-byte UTF-8 letter uses two columns. Longer text is never cut here.
std::string Pad(std::string s, int width, bool left) {
  if (width > 0 && static_cast<int>(s.size()) < width) {
    std::string fill(static_cast<size_t>(width) - s.size(), ' ');
    s = left ? s + fill : fill + s;
  }
  return s;
}
}  // namespace

std::string FormatV(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= fmt.size()) Invalid(fmt);
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    // -1 means "not given", which keeps "%.0f" (no decimals) apart from "%f" (two decimals).
    int width = -1, prec = -1;
    if (fmt[i] == '-') {
      left = true;
      ++i;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
      width = (width < 0 ? 0 : width * 10) + (fmt[i++] - '0');
    if (i < fmt.size() && fmt[i] == '.') {
      prec = 0;
      ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') prec = prec * 10 + (fmt[i++] - '0');
    }
    // Must come before both reads below: the digits may have run to the end of the template, as in
    // "%5".
    if (i >= fmt.size() || next >= args.size()) Invalid(fmt);
    const FormatArg& a = args[next++];
    char type = fmt[i];
    std::string text;
    char buf[512];
    switch (type) {
      case 's':
      case 'S':
        if (a.kind() != FormatArg::Kind::Str) Invalid(fmt);
        text = std::string(a.AsStr());
        // For strings the precision is a maximum length in bytes: "%.3s" with "abcdef" gives
        // "abc".
        if (prec >= 0 && static_cast<int>(text.size()) > prec)
          text.resize(static_cast<size_t>(prec));
        break;
      case 'd':
      case 'D':
      case 'u':
      case 'U':
        if (a.kind() != FormatArg::Kind::Int && a.kind() != FormatArg::Kind::UInt) Invalid(fmt);
        // The u form keeps the low 32 bits, so -1 prints as 4294967295. The d form prints unsigned
        // arguments as unsigned, so values above the int64_t range don't turn negative.
        text = (type == 'u' || type == 'U')
                   ? std::to_string(a.AsUInt() & 0xFFFFFFFFull)
                   : (a.kind() == FormatArg::Kind::UInt ? std::to_string(a.AsUInt())
                                                        : std::to_string(a.AsInt()));
        // The sign is set aside so zeros go behind it: "%.5d" with -42 gives "-00042".
        if (prec > 0) {  // minimum digits, zero-filled
          bool neg = !text.empty() && text[0] == '-';
          std::string digits = neg ? text.substr(1) : text;
          while (static_cast<int>(digits.size()) < prec) digits.insert(digits.begin(), '0');
          text = (neg ? "-" : "") + digits;
        }
        break;
      case 'x':
      case 'X': {
        if (a.kind() != FormatArg::Kind::Int && a.kind() != FormatArg::Kind::UInt) Invalid(fmt);
        uint64_t v = a.AsUInt();
        // A signed value that fits 32 bits is shown as 32 bits: -1 gives FFFFFFFF, not sixteen F
        // digits.
        if (a.kind() == FormatArg::Kind::Int && a.AsInt() >= INT32_MIN && a.AsInt() <= INT32_MAX)
          v &= 0xFFFFFFFFull;
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        text = buf;
        while (prec > 0 && static_cast<int>(text.size()) < prec) text.insert(text.begin(), '0');
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'n':
      case 'N': {
        double v;
        if (a.kind() == FormatArg::Kind::Float)
          v = a.AsFloat();
        else if (a.kind() == FormatArg::Kind::Int)
          v = static_cast<double>(a.AsInt());
        else if (a.kind() == FormatArg::Kind::UInt)
          v = static_cast<double>(a.AsUInt());
        else
          Invalid(fmt);
        char spec[16];
        char t = (type == 'n' || type == 'N') ? 'f' : static_cast<char>(type | 0x20);
        // Builds the C format at run time, for example "%.2f" when no precision was given, or 15
        // significant digits for g.
        std::snprintf(spec, sizeof spec, "%%.%d%c", prec < 0 ? (t == 'g' ? 15 : 2) : prec, t);
        std::snprintf(buf, sizeof buf, spec, v);
        text = buf;
        break;
      }
      default:
        Invalid(fmt);
    }
    out += Pad(std::move(text), width, left);
  }
  return out;
}

}  // namespace zenta
