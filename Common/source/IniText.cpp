#include "Common/source/IniText.h"

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto lo = static_cast<unsigned char>(bytes[i + (bigEndian ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(bytes[i + (bigEndian ? 0 : 1)]);
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return Utf16ToUtf8(units);
}

void AppendUtf16(std::string& out, std::string_view text, bool bigEndian) {
  for (char16_t u : Utf8ToUtf16(text)) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
}

}  // namespace

std::vector<std::string> DecodeTextLines(std::string_view bytes, TIniEncoding encoding) {
  std::string text;
  if (StartsWith(bytes, "\xEF\xBB\xBF"))
    text = bytes.substr(3);
  else if (StartsWith(bytes, "\xFF\xFE"))
    text = DecodeUtf16(bytes.substr(2), false);
  else if (StartsWith(bytes, "\xFE\xFF"))
    text = DecodeUtf16(bytes.substr(2), true);
  else if (encoding == TIniEncoding::UTF16LE)
    text = DecodeUtf16(bytes, false);
  else if (encoding == TIniEncoding::UTF16BE)
    text = DecodeUtf16(bytes, true);
  else
    text = bytes;

  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string EncodeTextLines(const std::vector<std::string>& lines, TIniEncoding encoding) {
  std::string out;
  switch (encoding) {
    case TIniEncoding::None:
    case TIniEncoding::UTF8: {
      size_t total = 3;
      for (const std::string& l : lines) total += l.size() + 1;
      out.reserve(total);
      if (encoding == TIniEncoding::UTF8) out = "\xEF\xBB\xBF";
      for (const std::string& l : lines) {
        out += l;
        out += '\n';
      }
      break;
    }
    case TIniEncoding::UTF16LE:
    case TIniEncoding::UTF16BE: {
      bool be = encoding == TIniEncoding::UTF16BE;
      out = be ? "\xFE\xFF" : "\xFF\xFE";
      for (const std::string& l : lines) AppendUtf16(out, l + "\n", be);
      break;
    }
  }
  return out;
}

}  // namespace zenta
