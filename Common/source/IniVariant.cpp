/*
 * Reads and writes one variant through a store, guessing the type from the text on reading and
 * choosing the write call from the variant's type on writing. The registry stores are recognised
 * by dynamic_cast, because they can hold typed values where the others hold text. A read goes from
 * ReadString through unquoting to IniTextToVariant, with a separate path for registry values that
 * cannot be read as text.
 */
#include "Common/source/IniVariant.h"

#include <cmath>

#include "Common/source/IniValueText.h"
#include "Common/source/LocaleDateText.h"
#include "Common/source/ZentaRegIniFile.h"
#include "Common/source/v16/DateTimeText.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// The largest 64-bit integer divided by 10000, since a currency value is a 64-bit count of
// ten-thousandths.
constexpr double MaxCurrency = 922337203685477.5807;

bool Contains(const std::string& s, char c) { return s.find(c) != std::string::npos; }

}  // namespace

Variant IniTextToVariant(const std::string& Text) {
  TDateTime date;
  if ((Contains(Text, '-') || Contains(Text, ':')) && TryISOTextToDateTime(Text, date))
    return Variant::FromDate(date);
  TFormatSettings fs = GetFormatSettings();
  // Dates are tried before numbers: where '.' separates dates in day-month order, "1.2" becomes 1
  // February of the current year, not 1.2.
  if ((Contains(Text, fs.DateSeparator) || Contains(Text, fs.TimeSeparator)) &&
      TryLocaleTextToDateTime(Text, date, fs))
    return Variant::FromDate(date);
  int32_t i32;
  if (TryStrToInt(Text, i32)) return Variant(i32);
  int64_t i64;
  if (TryStrToInt64(Text, i64)) return Variant(i64);
  double d;
  // "12.5" is stored as 125000; digits beyond the fourth decimal are rounded away.
  if (TryStrToFloat(Text, d, fs) && std::fabs(d) <= MaxCurrency)
    return Variant::FromCurrency(std::llround(d * 10000.0));
  // Reached by floats beyond the currency range and by forms that the plain locale reader refuses.
  if (TryIniTextToFloat(Text, d)) return Variant(d);
  bool b;
  // Numbers are gone by now, so "1" has already become an integer and does not turn into true.
  if (TryStrToBool(Text, b)) return Variant(b);
  return Variant(Text);
}

Variant IniReadVariant(TCustomIniFile& Store, const std::string& Section, const std::string& Ident,
                       const Variant& Default) {
  std::string defaultText = Default.IsNull() ? std::string(IniEmptyMarker) : Default.AsString();
  try {
    std::string text = UnquoteIniText(Store.ReadString(Section, Ident, defaultText));
    // A stored text equal to the default's text also returns Default, which keeps its type: with a
    // Double default whose text is "5", a stored "5" stays a Double instead of becoming an
    // integer.
    if (text == defaultText) return Default;
    return IniTextToVariant(text);
  } catch (const ERegistryException&) {
    auto* reg = dynamic_cast<TRegistryIniFile*>(&Store);
    // Without a registry store there is no value type to ask for, so the error goes on to the
    // caller.
    if (reg == nullptr) throw;
    uint32_t type = reg->ValueType(Section, Ident);
    if (type == REG_NONE) return Default;
    if (type != REG_DWORD) throw;
    int32_t def = 0;
    try {
      def = Default.AsInteger();
    } catch (const EConvertError&) {
      // Null, an object or a text that is no number: 0.
    }
    return Variant(reg->ReadInteger(Section, Ident, def));
  }
}

void IniWriteVariant(TCustomIniFile& Store, const std::string& Section, const std::string& Ident,
                     const Variant& Value) {
  auto* reg = dynamic_cast<TZentaRegIniFile*>(&Store);
  if ((reg && reg->WithQuote()) || (!reg && Value.Type() == TVarType::String)) {
    Store.WriteString(Section, Ident, QuoteIniText(Value.AsString()));
    return;
  }
  // Here Empty and Null get no special treatment: the key is kept and receives their AsString
  // text.
  if (!reg) {
    Store.WriteString(Section, Ident, Value.AsString());
    return;
  }
  switch (Value.Type()) {
    case TVarType::Empty:
      Store.DeleteKey(Section, Ident);
      break;
    case TVarType::Null:
      Store.WriteString(Section, Ident, "");
      break;
    case TVarType::Boolean:
    case TVarType::Integer:
    case TVarType::Cardinal:
      Store.WriteInteger(Section, Ident, Value.AsInteger());
      break;
    case TVarType::Int64:
      // The upper half is cut off: 4294967297 is written as 1, and 4294967295 as -1.
      Store.WriteInteger(Section, Ident,
                         static_cast<int32_t>(static_cast<uint32_t>(Value.AsInt64() & 0xFFFFFFFF)));
      break;
    case TVarType::Double:
      Store.WriteFloat(Section, Ident, Value.AsDouble());
      break;
    case TVarType::Currency:
      Store.WriteFloat(Section, Ident, static_cast<double>(Value.CurrencyValue()) / 10000.0);
      break;
    case TVarType::Date:
      Store.WriteDateTime(Section, Ident, Value.AsDouble());
      break;
    default:
      Store.WriteString(Section, Ident, Value.AsString());
      break;
  }
}

void IniWriteBoolText(TCustomIniFile& Store, const std::string& Section, const std::string& Ident,
                      bool Value, const std::string& BoolText) {
  std::vector<std::string> trueWords = TrueBoolStrs(), falseWords = FalseBoolStrs();
  if (trueWords.empty()) trueWords = {"True"};
  if (falseWords.empty()) falseWords = {"False"};
  size_t index = 0;
  // On failure the index is left at the list's size, hence the reset to 0 below when neither list
  // has the word.
  auto find = [&BoolText](const std::vector<std::string>& words, size_t& at) {
    for (at = 0; at < words.size(); ++at)
      if (SameText(words[at], BoolText)) return true;
    return false;
  };
  if (!find(trueWords, index) && !find(falseWords, index)) index = 0;
  const std::vector<std::string>& words = Value ? trueWords : falseWords;
  // With true words yes, on and false words no, off, BoolText "off" gives index 1, so true writes
  // "on". The lists may differ in length; an index past the end falls back to the first word.
  Store.WriteString(Section, Ident, words[index < words.size() ? index : 0]);
}

}  // namespace zenta
