/*
 * Turns the bytes of a text file into UTF-8 lines and back. DecodeTextLines settles the encoding
 * in a fixed order: a byte order mark wins, then the encoding asked for, and with None a UTF-8
 * check decides between UTF-8 and Windows-1254. It reports the result through found, which a
 * caller can hand to EncodeTextLines to write the same kind of file. Both directions of the code
 * page rest on Cp1254ToUnicode, which encoding searches backwards. The functions share no mutable
 * state.
 */
#include "Common/source/IniText.h"

#include <cstdint>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

bool StartsWith(std::string_view bytes, std::string_view mark) {
  // substr cuts the count to what is there, so input shorter than the mark compares unequal
  // without a length test.
  return bytes.substr(0, mark.size()) == mark;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The bound i + 1 drops an odd last byte instead of reading past the end. Big-endian bytes 01 1E
  // give hi 01 and lo 1E, so U+011E.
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

// Code points of Windows-1254 bytes 80..9F (0 where the byte is undefined:
// it maps to the C1 control of the same value), and of the six Turkish
// letters that differ from Latin-1.
constexpr char16_t Cp1254High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0,      0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0,      0x0178};

// No two bytes share a code point, which lets Utf8ToAnsi invert this by search. An undefined byte
// such as 81 becomes U+0081 and so survives a round trip.
char16_t Cp1254ToUnicode(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return Cp1254High[b - 0x80] ? Cp1254High[b - 0x80] : b;
  switch (b) {
    case 0xD0:
      return 0x011E;  // Ğ
    case 0xDD:
      return 0x0130;  // İ
    case 0xDE:
      return 0x015E;  // Ş
    case 0xF0:
      return 0x011F;  // ğ
    case 0xFD:
      return 0x0131;  // ı
    case 0xFE:
      return 0x015F;  // ş
    default:
      return b;
  }
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three bytes are enough because the code page has nothing above U+FFFF: 20AC becomes E2 82
    // AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the UTF-8 sequence at text[i] (advancing i), or -1 for
// bytes that are not well-formed UTF-8.
int32_t NextCodePoint(std::string_view text, size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0)
    n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    n = 4, cp = c & 0x07;
  else
    return -1;
  if (text.size() - i < n) return -1;
  for (size_t k = 1; k < n; ++k) {
    auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3F);
  }
  // Indexed by sequence length, this is the smallest code point that needs that many bytes. It
  // rejects overlong forms: C0 80 decodes to 0, below 0x80. On failure i stays put, so a caller
  // must stop there or loop forever.
  static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += n;
  return static_cast<int32_t>(cp);
}

}  // namespace

std::string AnsiToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) AppendUtf8(out, Cp1254ToUnicode(static_cast<unsigned char>(ch)));
  return out;
}

// On false, out holds just the part converted so far and must be discarded.
bool Utf8ToAnsi(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    int32_t cp = NextCodePoint(text, i);
    if (cp < 0) return false;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    int byte = -1;
    // U+011F is found at byte F0, while U+00F0 has no byte, since F0 already stands for U+011F;
    // the whole conversion then fails.
    for (int b = 0x80; b < 0x100 && byte < 0; ++b)
      if (Cp1254ToUnicode(static_cast<unsigned char>(b)) == cp) byte = b;
    if (byte < 0) return false;
    out += static_cast<char>(byte);
  }
  return true;
}

bool IsUtf8Text(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();)
    if (NextCodePoint(bytes, i) < 0) return false;
  return true;
}

std::vector<std::string> DecodeTextLines(std::string_view bytes, TIniEncoding encoding,
                                         TIniEncoding* found) {
  std::string text;
  TIniEncoding read = encoding;
  // Marks are tested before the requested encoding, so a marked file is read correctly even when
  // the caller asked for another one. The mark itself is cut off and never reaches the first line.
  if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    text = bytes.substr(3);
    read = TIniEncoding::UTF8;
  } else if (StartsWith(bytes, "\xFF\xFE")) {
    text = DecodeUtf16(bytes.substr(2), false);
    read = TIniEncoding::UTF16LE;
  } else if (StartsWith(bytes, "\xFE\xFF")) {
    text = DecodeUtf16(bytes.substr(2), true);
    read = TIniEncoding::UTF16BE;
  } else if (encoding == TIniEncoding::UTF16LE) {
    text = DecodeUtf16(bytes, false);
  } else if (encoding == TIniEncoding::UTF16BE) {
    text = DecodeUtf16(bytes, true);
  } else if (encoding == TIniEncoding::Ansi ||
             (encoding == TIniEncoding::None && !IsUtf8Text(bytes))) {
    text = AnsiToUtf8(bytes);
    read = TIniEncoding::Ansi;
  } else {
    // Unmarked text keeps the requested value in read: None stays None and is written back without
    // a mark, while UTF8 gains one on writing.
    text = bytes;
  }
  if (found) *found = read;

  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF counts as one line end, and a lone CR or LF also ends a line. "a\r\n\r\nb" gives "a",
    // "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A line end at the very end of the text adds no empty last line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string EncodeTextLines(const std::vector<std::string>& lines, TIniEncoding encoding) {
  std::string out;
  switch (encoding) {
    case TIniEncoding::None:
    case TIniEncoding::UTF8: {
      // The 3 leaves room for the mark, and each line needs one more byte for its '\n'.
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
    case TIniEncoding::Ansi: {
      std::string text;
      for (const std::string& l : lines) {
        text += l;
        text += '\n';
      }
      // The code-page bytes must not read back as UTF-8 text of their own
      // (as "Ã§" would, C3 A7): then the file goes in UTF-8 with its mark.
      bool ascii = true;
      for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      // Plain ASCII has to be settled first: it is also valid UTF-8, so the test below would give
      // each such file a mark.
      if (ascii) {
        out = std::move(text);
      } else if (!Utf8ToAnsi(text, out) || IsUtf8Text(out)) {
        out = "\xEF\xBB\xBF" + text;
      }
      break;
    }
    case TIniEncoding::UTF16LE:
    case TIniEncoding::UTF16BE: {
      bool be = encoding == TIniEncoding::UTF16BE;
      // The mark is written each time, so DecodeTextLines recognises the byte order whatever
      // encoding its caller names.
      out = be ? "\xFE\xFF" : "\xFF\xFE";
      // The '\n' is joined before conversion because it too must become a two-byte unit, 0A 00 in
      // little-endian order.
      for (const std::string& l : lines) AppendUtf16(out, l + "\n", be);
      break;
    }
  }
  return out;
}

}  // namespace zenta
