/*
 * Turns the bytes of a .reg file into key sections with typed values, going on past bad lines. The
 * input is decoded to UTF-8 and split into lines, and a parser then walks them by index. A section
 * line sets the current key, and the value lines after it are added to that key, so order matters.
 * Helpers report problems through an error text, and the parser keeps only the first, with its
 * line number. A section or value enters the result only after all its checks have passed.
 */
#include "platform/store/RegFile.h"

#include "platform/core/SysUtils.h"
#include "platform/store/RegPath.h"

namespace zenta {

namespace {

// The file's text as UTF-8, whatever encoding it came in.
std::string DecodeText(std::string_view bytes) {
  // Units are put together low byte first: after the FF FE mark, 41 00 becomes 0x0041, "A". An odd
  // byte at the end is dropped.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return Utf16ToUtf8(units);
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

// The views point into text, which has to outlive them. A final line break adds no empty line:
// "a\n" gives one line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Gives -1 for a character that is not a hex digit, so callers test the sign before using the
// result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text with \\ and \" escapes starting at s[0] == '"'; on success
// pos is just past the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out, std::string& error) {
  out.clear();
  // pos means something only on success. On failure out may hold part of the text, so callers have
  // to discard it.
  for (pos = 1; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"')) {
        error = "invalid escape in quoted text (only \\\\ and \\\" are allowed)";
        return false;
      }
      // Steps onto the escaped character, so an escaped quote is stored here and not taken for the
      // closing one.
      c = s[++pos];
    }
    out.push_back(c);
  }
  error = "missing closing quote";
  return false;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  // No data at all is valid and gives a value of zero bytes.
  if (Trim(s).empty()) return true;
  auto items = SplitString(s, ',');
  for (size_t n = 0; n < items.size(); ++n) {
    std::string item = Trim(items[n]);
    // Only the last item may be empty, and only after another one: "01,02," is two bytes, while a
    // gap as in "01,,02" is an error.
    if (item.empty() && n + 1 == items.size() && n > 0) break;  // a trailing comma
    bool ok = !item.empty() && item.size() <= 2 && HexDigit(item[0]) >= 0 &&
              (item.size() == 1 || HexDigit(item[1]) >= 0);
    if (!ok) {
      error = "invalid byte \"" + item.substr(0, 20) + "\" in hex data";
      return false;
    }
    // A single digit is a whole byte: "a" gives 10, and "1f" gives 1 * 16 + 15 = 31.
    int v = HexDigit(item[0]);
    if (item.size() == 2) v = v * 16 + HexDigit(item[1]);
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Holds the state of one parse. FLines has views into FText, so FText has to be declared, and
// thereby initialised, first; copying or moving a parser could leave the views pointing at the old
// text.
class TParser {
 public:
  explicit TParser(std::string_view bytes) : FText(DecodeText(bytes)), FLines(SplitLines(FText)) {}

  TRegFile Run() {
    size_t i = 0;
    while (i < FLines.size() && Trim(FLines[i]).empty()) ++i;
    if (i >= FLines.size() || Trim(FLines[i]) != RegFileHeader) {
      Fail(static_cast<int>(i + 1), "missing header \"" + std::string(RegFileHeader) + "\"");
      // Without the header this is most likely not a .reg file; keep reading anyway.
      if (i < FLines.size() && !StartsWith(Trim(FLines[i]), "[")) ++i;
    } else {
      ++i;
    }
    // Line takes i by reference because a hex value can use up several lines; the loop then goes
    // on after the last one used.
    for (; i < FLines.size(); ++i) Line(i);
    return std::move(FResult);
  }

 private:
  static bool StartsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

  void Fail(int line, std::string message) {
    // Later errors are dropped, since they often follow from the first.
    if (!FResult.Error) FResult.Error = TRegFileError{line, std::move(message)};
  }

  void Line(size_t& i) {
    int lineNo = static_cast<int>(i + 1);
    std::string line = Trim(FLines[i]);
    if (line.empty() || line[0] == ';') return;
    if (line[0] == '[') return Section(lineNo, line);
    if (line[0] == '"' || line[0] == '@') return Value(i, line);
    Fail(lineNo, "unexpected text \"" + line.substr(0, 40) + "\"");
  }

  void Section(int lineNo, const std::string& line) {
    // Cleared before any check, so that values below a bad section line are refused and not added
    // to the section before it.
    FCurrent = nullptr;
    if (line.back() != ']') return Fail(lineNo, "missing ']' after the key name");
    std::string_view path(line);
    // The line starts with '[' and ends with ']', so it has at least two characters and the length
    // cannot wrap. "[]" gives an empty path, which then fails as an unknown root.
    path = path.substr(1, path.size() - 2);
    TRegFileKey key;
    key.Line = lineNo;
    if (!path.empty() && path[0] == '-') {
      key.Delete = true;
      path.remove_prefix(1);
    }
    // Without a backslash the whole path is the root's name and SubKey stays empty.
    size_t slash = path.find('\\');
    key.Root = RootKeyFromName(path.substr(0, slash));
    if (!IsStoredRoot(key.Root))
      return Fail(lineNo, "unknown root key \"" + std::string(path.substr(0, slash)) + "\"");
    if (slash != std::string_view::npos) key.SubKey = std::string(path.substr(slash + 1));
    std::vector<std::string> parts;
    if (SplitKeyPath(key.SubKey, parts) != 0)
      return Fail(lineNo, "invalid key name \"" + std::string(path) + "\"");
    if (HasControlCharacter(key.SubKey)) return Fail(lineNo, "control character in the key name");
    if (parts.size() > MaxKeyDepth)
      return Fail(lineNo,
                  "key more than " + std::to_string(MaxKeyDepth) + " levels below its root");
    FResult.Keys.push_back(std::move(key));
    // Taken after the push_back, which may move the vector's elements and make earlier pointers
    // into it invalid.
    FCurrent = &FResult.Keys.back();
  }

  void Value(size_t& i, const std::string& line) {
    int lineNo = static_cast<int>(i + 1);
    TRegFileValue v;
    v.Line = lineNo;
    // Already right for "@", which is one character long; for a quoted name ReadQuoted moves it
    // past the closing quote.
    size_t pos = 1;
    std::string error;
    if (line[0] == '"' && !ReadQuoted(line, pos, v.Name, error)) return Fail(lineNo, error);
    if (HasControlCharacter(v.Name)) return Fail(lineNo, "control character in the value name");
    std::string_view rest = std::string_view(line).substr(pos);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '=') return Fail(lineNo, "missing '=' after the value name");
    std::string data = Trim(rest.substr(1));
    // The name and '=' are checked before the section, so a line with several faults is reported
    // for its syntax first.
    if (!FCurrent) return Fail(lineNo, "value outside a key section");
    if (FCurrent->Delete) return Fail(lineNo, "value under a key that is being deleted");

    if (data == "-") {
      v.Delete = true;
    } else if (!data.empty() && data[0] == '"') {
      std::string text;
      // pos is reused and now counts within data, so comparing it with data.size() below finds
      // anything after the closing quote.
      if (!ReadQuoted(data, pos, text, error)) return Fail(lineNo, error);
      if (pos != data.size()) return Fail(lineNo, "text after the closing quote");
      v.Value = TRegValue::String(text);
    } else if (StartsText("dword:", data)) {
      std::string digits = data.substr(6);
      uint32_t n = 0;
      // Eight hex digits are exactly 32 bits, so n cannot overflow below. Fewer are fine:
      // "dword:1f" gives 31.
      if (digits.empty() || digits.size() > 8) return Fail(lineNo, "invalid dword value");
      for (char c : digits) {
        if (HexDigit(c) < 0) return Fail(lineNo, "invalid dword value");
        n = n * 16 + static_cast<uint32_t>(HexDigit(c));
      }
      v.Value = TRegValue::DWord(n);
    } else if (StartsText("hex", data)) {
      // Continuation lines end with a backslash.
      while (!data.empty() && data.back() == '\\' && i + 1 < FLines.size()) {
        // The backslash goes and the next line is joined on trimmed: "hex:01,\" followed by "  02"
        // becomes "hex:01,02". Joining comes before parsing, so even a bad value uses up its
        // continuation lines and they are not read as lines of their own. Errors name the line
        // where the value began.
        data.pop_back();
        data += Trim(FLines[++i]);
      }
      if (!HexValue(data, v.Value, error)) return Fail(lineNo, error);
    } else {
      return Fail(lineNo, "unknown value format \"" + data.substr(0, 20) + "\"");
    }
    // Reached only when the data was accepted or the value is a deletion, so a bad value leaves no
    // entry behind.
    FCurrent->Values.push_back(std::move(v));
  }

  static bool HexValue(const std::string& data, TRegValue& value, std::string& error) {
    uint32_t type = REG_BINARY;
    size_t colon = data.find(':');
    if (colon == std::string::npos) {
      error = "missing ':' after hex";
      return false;
    }
    // data starts with "hex", so the colon is at index 3 or later and the length cannot go
    // negative. Plain "hex:" leaves spec empty and the type REG_BINARY.
    std::string_view spec = std::string_view(data).substr(3, colon - 3);
    if (!spec.empty()) {
      // Ten characters are two parentheses and up to eight digits, which just fit the 32-bit type.
      // "(b)" gives type 11, while "()" is too short.
      if (spec.size() < 3 || spec.front() != '(' || spec.back() != ')' || spec.size() > 10) {
        error = "invalid hex type \"" + std::string(spec) + "\"";
        return false;
      }
      type = 0;
      for (char c : spec.substr(1, spec.size() - 2)) {
        if (HexDigit(c) < 0) {
          error = "invalid hex type \"" + std::string(spec) + "\"";
          return false;
        }
        type = type * 16 + static_cast<uint32_t>(HexDigit(c));
      }
    }
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(std::string_view(data).substr(colon + 1), bytes, error)) return false;
    // Bytes that do not fit the type are refused here; the message gives the type's name and the
    // byte count.
    if (!TRegValue::FromRawBytes(type, bytes, value)) {
      error = RegTypeName(type) + " data of " + std::to_string(bytes.size()) + " bytes";
      return false;
    }
    return true;
  }

  std::string FText;
  std::vector<std::string_view> FLines;
  TRegFile FResult;
  TRegFileKey* FCurrent = nullptr;  // points into FResult.Keys; reset on each section
};

}  // namespace

// The parser is a temporary; its result owns its strings, so nothing returned refers to the parser
// or to bytes.
TRegFile ParseRegFile(std::string_view bytes) { return TParser(bytes).Run(); }

}  // namespace zenta
