/*
 * Keeps typed values in the registry as INI text. The write methods turn a value into text, pass
 * it through Stored for the optional quotes and hand it to WriteString; the read methods fetch the
 * string and give Default when it does not parse. ReadDate and ReadTime both go through
 * ReadDateTime and keep one half of its result.
 */
#include "Common/source/ZentaRegIniFile.h"

#include "Common/source/IniValueText.h"
#include "platform/core/Exceptions.h"

namespace zenta {

// Applied at write time, so changing FWithQuote affects later writes and leaves texts already
// stored as they are.
std::string TZentaRegIniFile::Stored(const std::string& Text) const {
  return FWithQuote ? QuoteIniText(Text) : Text;
}

bool TZentaRegIniFile::ReadBool(const std::string& Section, const std::string& Name, bool Default) {
  std::string text;
  try {
    text = ReadString(Section, Name, "");
  } catch (const ERegistryException&) {
    // Integers written by WriteBool of the registry base are DWORDs.
    TRegValue v;
    // Looks at the real type of a value that ReadString refused: a failed query gives Default, a
    // DWORD of 2 gives true, and another type passes the original exception on.
    if (!QueryValue(Section, Name, v)) return Default;
    if (v.Type() == REG_DWORD) return v.AsDWord() != 0;
    throw;
  }
  bool value;
  return TryIniTextToBool(text, value) ? value : Default;
}

double TZentaRegIniFile::ReadFloat(const std::string& Section, const std::string& Name,
                                   double Default) {
  double v;
  return TryIniTextToFloat(ReadString(Section, Name, ""), v) ? v : Default;
}

TDateTime TZentaRegIniFile::ReadDateTime(const std::string& Section, const std::string& Name,
                                         TDateTime Default) {
  TDateTime v;
  return TryIniTextToDateTime(ReadString(Section, Name, ""), v) ? v : Default;
}

TDateTime TZentaRegIniFile::ReadDate(const std::string& Section, const std::string& Name,
                                     TDateTime Default) {
  // Default is cut as well: a Default of 2024-01-31 14:05 comes back as 2024-01-31 00:00.
  return DateOf(ReadDateTime(Section, Name, Default));
}

TDateTime TZentaRegIniFile::ReadTime(const std::string& Section, const std::string& Name,
                                     TDateTime Default) {
  return TimeOf(ReadDateTime(Section, Name, Default));
}

void TZentaRegIniFile::WriteDate(const std::string& Section, const std::string& Name,
                                 TDateTime Value) {
  WriteString(Section, Name, Stored(IniDateText(Value)));
}

void TZentaRegIniFile::WriteDateTime(const std::string& Section, const std::string& Name,
                                     TDateTime Value) {
  WriteString(Section, Name, Stored(IniDateTimeText(Value)));
}

void TZentaRegIniFile::WriteFloat(const std::string& Section, const std::string& Name,
                                  double Value) {
  WriteString(Section, Name, Stored(IniFloatText(Value)));
}

void TZentaRegIniFile::WriteTime(const std::string& Section, const std::string& Name,
                                 TDateTime Value) {
  WriteString(Section, Name, Stored(IniTimeText(Value)));
}

}  // namespace zenta
