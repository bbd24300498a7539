/*
 * Builds typed reads and writes on a store's own ReadString and WriteString, so a store has to
 * supply just text access and key listing. Reads fetch the text with an empty default and then
 * parse it, which lets a missing key and an unparsable text end alike in the caller's default. The
 * existence checks work from the key list of ReadSection.
 */
#include "Common/source/CustomIniFile.h"

#include "Common/source/LocaleDateText.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int32_t TCustomIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                    int32_t Default) {
  return StrToIntDef(ReadString(Section, Ident, ""), Default);
}

void TCustomIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                                  int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

bool TCustomIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) {
  // Any non-zero integer counts as true, so "2" reads as true, while a word such as "yes" is no
  // integer and gives Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& Section, const std::string& Name,
                                 double Default) {
  double v;
  // v is read only after a successful parse, as it has no initial value.
  return TryStrToFloat(ReadString(Section, Name, ""), v) ? v : Default;
}

void TCustomIniFile::WriteFloat(const std::string& Section, const std::string& Name, double Value) {
  WriteString(Section, Name, FloatToStr(Value));
}

TDateTime TCustomIniFile::ReadDate(const std::string& Section, const std::string& Name,
                                   TDateTime Default) {
  TDateTime v;
  // Only a parsed value loses its time part; Default is returned as given.
  return TryLocaleTextToDateTime(ReadString(Section, Name, ""), v) ? DateOf(v) : Default;
}

TDateTime TCustomIniFile::ReadDateTime(const std::string& Section, const std::string& Name,
                                       TDateTime Default) {
  TDateTime v;
  return TryLocaleTextToDateTime(ReadString(Section, Name, ""), v) ? v : Default;
}

TDateTime TCustomIniFile::ReadTime(const std::string& Section, const std::string& Name,
                                   TDateTime Default) {
  TDateTime v;
  return TryLocaleTextToDateTime(ReadString(Section, Name, ""), v) ? TimeOf(v) : Default;
}

void TCustomIniFile::WriteDate(const std::string& Section, const std::string& Name,
                               TDateTime Value) {
  // The format is taken from the settings at the time of the call, so the stored text follows the
  // current locale.
  WriteString(Section, Name, FormatDateTime(GetFormatSettings().ShortDateFormat, Value));
}

void TCustomIniFile::WriteDateTime(const std::string& Section, const std::string& Name,
                                   TDateTime Value) {
  WriteString(Section, Name, DateTimeToStr(Value));
}

void TCustomIniFile::WriteTime(const std::string& Section, const std::string& Name,
                               TDateTime Value) {
  WriteString(Section, Name, FormatDateTime(GetFormatSettings().LongTimeFormat, Value));
}

size_t TCustomIniFile::ReadBinaryStream(const std::string& Section, const std::string& Name,
                                        std::vector<uint8_t>& Value) {
  std::string text = ReadString(Section, Name, "");
  Value.clear();
  // Digits are taken in pairs, high half first. "4A6F7" gives 0x4A and 0x6F and drops the odd last
  // digit; "4AxF10" stops at the bad pair and keeps one byte. Writing i + 1 on the left avoids an
  // unsigned underflow for empty text.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    Value.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return Value.size();
}

void TCustomIniFile::WriteBinaryStream(const std::string& Section, const std::string& Name,
                                       const std::vector<uint8_t>& Value) {
  static const char* hex = "0123456789ABCDEF";
  std::string text;
  text.reserve(Value.size() * 2);
  for (uint8_t b : Value) {
    // The high half comes first, as ReadBinaryStream expects: 0x3C becomes "3C".
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  WriteString(Section, Name, text);
}

bool TCustomIniFile::SectionExists(const std::string& Section) {
  std::vector<std::string> keys;
  ReadSection(Section, keys);
  // A section that is present but has no keys therefore counts as missing.
  return !keys.empty();
}

bool TCustomIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  std::vector<std::string> keys;
  ReadSection(Section, keys);
  // Names are compared without regard to case.
  for (const std::string& k : keys)
    if (SameText(k, Ident)) return true;
  return false;
}

}  // namespace zenta
