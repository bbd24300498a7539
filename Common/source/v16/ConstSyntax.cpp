/*
 * Finds where a brace constant ends and uses that to walk text without looking inside nested
 * constants. SkipPastConst matches the braces; ConstPos and DecodeEscapes call it at an opening
 * brace and continue from the position it returns. An unclosed constant ends either walk at once.
 */
#include "Common/source/v16/ConstSyntax.h"

namespace zenta {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two bytes are enough for the largest code, FF: E9 becomes C3 A9.
void AppendCodePoint(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

size_t SkipPastConst(std::string_view r, size_t p) {
  constexpr size_t npos = std::string_view::npos;
  if (p + 1 >= r.size()) return npos;
  if (r[p + 1] == '{') return p + 2;
  int depth = 1;
  size_t lastOpen = npos;
  for (size_t i = p + 1; i < r.size(); ++i) {
    const char c = r[i];
    if (c == '{') {
      // In "{a{{b}" the second inner brace takes depth from 2 back to 1, so the one "}" closes the
      // constant and the result is 6.
      if (lastOpen != npos && i == lastOpen + 1) {
        --depth;
        lastOpen = npos;
      } else {
        ++depth;
        lastOpen = i;
      }
    } else if (c == '}') {
      if (depth == 1) return i + 1;
      --depth;
    }
  }
  return npos;
}

size_t ConstPos(char c, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // For '|' in "{a|b}|c" the result is 5.
    if (text[i] == c) return i;
    if (text[i] == '{') {
      i = SkipPastConst(text, i);
      if (i == std::string_view::npos) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

bool DecodeEscapes(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      AppendCodePoint(out, static_cast<unsigned>(hi * 16 + lo));
      // Decoded characters are not read again, so "%7b" gives a plain "{" that opens no constant.
      i += 3;
    } else if (c == '{') {
      const size_t end = SkipPastConst(text, i);
      if (end == std::string_view::npos) return false;
      out.append(text.substr(i, end - i));
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return true;
}

}  // namespace zenta
