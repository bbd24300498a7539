// Data format templates: how data values are turned into text.
//
// TFormatSettingsTemplate holds a full locale format record and publishes six
// of its fields; TDataConverterTemplate holds format patterns per kind of
// value and the text of an empty value. Each property reads from the
// Defaults template (recursively) until it is changed locally, and only
// locally changed properties are stored.
//
// InitializeDataFormatTemplates (after InitializeTemplates) registers the
// templates "Default" and "Database" of TFormatSettingsTemplate and the type
// of TDataConverterTemplate, and links the two process-wide variables to the
// two templates. Whenever a property of the "Default" template changes, its
// format record becomes the process's data format settings
// (SetFormatSettings: what IniWriteVariant and the other value-to-text
// helpers use); a change of the "Database" template sets the database format
// settings. A new format template starts from the locale of the process
// environment (LC_ALL, LC_NUMERIC, LC_TIME, LANG): the locale a thread of
// this platform formats with.
//
// Thread-safety: the templates belong to the main thread; the two format
// records they publish may be read from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "Common/source/v16/Templates.h"
#include "platform/core/LocaleFormat.h"

namespace zenta {

class TFormatSettingsTemplate : public TTemplatedPersistent {
  ZENTA_CLASS(TFormatSettingsTemplate, TTemplatedPersistent)
 public:
  explicit TFormatSettingsTemplate(TPersistent* owner = nullptr);

  TFormatSettingsTemplate* Defaults() const { return FDefaults; }
  void SetDefaults(TFormatSettingsTemplate* value);

  char ThousandSeparator() const;
  void SetThousandSeparator(char value);
  char DecimalSeparator() const;
  void SetDecimalSeparator(char value);
  uint8_t CurrencyDecimals() const;
  void SetCurrencyDecimals(uint8_t value);
  char DateSeparator() const;
  void SetDateSeparator(char value);
  char TimeSeparator() const;
  void SetTimeSeparator(char value);
  char ListSeparator() const;
  void SetListSeparator(char value);

  // The local record with the six published fields as the properties read.
  TFormatSettings FormatSettings() const;

  static void DescribeProperties(TPropertyBuilder<TFormatSettingsTemplate>& p);

 protected:
  void PropChanged(int propIndex) override;

 private:
  bool FromDefaults(const char* propName) const;
  template <typename T>
  void Store(T& field, T value, const char* propName);

  TFormatSettingsTemplate* FDefaults = nullptr;
  TFormatSettings FValues;
};

class TDataConverterTemplate;

enum class TDataTypes {
  dtEmpty,
  dtBoolean,
  dtByteBool,
  dtWordBool,
  dtLongBool,
  dtYesNo,
  dtOKCancel,
  dtLogic,
  dtShortint,
  dtSmallint,
  dtLongint,
  dtByte,
  dtWord,
  dtInteger,
  dtCardinal,
  dtReal,
  dtSingle,
  dtDouble,
  dtExtended,
  dtComp,
  dtCurrency,
  dtChar,
  dtShortString,
  dtDate,
  dtTime,
  dtBits,
  dtDuration,
  dtString,
  dtDateTime
};
ZENTA_ENUM(TDataTypes, dtEmpty, dtBoolean, dtByteBool, dtWordBool, dtLongBool, dtYesNo, dtOKCancel,
           dtLogic, dtShortint, dtSmallint, dtLongint, dtByte, dtWord, dtInteger, dtCardinal,
           dtReal, dtSingle, dtDouble, dtExtended, dtComp, dtCurrency, dtChar, dtShortString,
           dtDate, dtTime, dtBits, dtDuration, dtString, dtDateTime)

class TDataConverterTemplate : public TTemplatedPersistent {
  ZENTA_CLASS(TDataConverterTemplate, TTemplatedPersistent)
 public:
  explicit TDataConverterTemplate(TPersistent* owner = nullptr);

  TDataConverterTemplate* Defaults() const { return FDefaults; }
  void SetDefaults(TDataConverterTemplate* value);

  std::string EmptyValueText() const {
    return Get(&TDataConverterTemplate::FEmptyValueText, "EmptyValueText");
  }
  void SetEmptyValueText(const std::string& v) { Set(FEmptyValueText, v, "EmptyValueText"); }
  std::string FloatFormat() const {
    return Get(&TDataConverterTemplate::FFloatFormat, "FloatFormat");
  }
  void SetFloatFormat(const std::string& v) { Set(FFloatFormat, v, "FloatFormat"); }
  std::string CurrencyFormat() const {
    return Get(&TDataConverterTemplate::FCurrencyFormat, "CurrencyFormat");
  }
  void SetCurrencyFormat(const std::string& v) { Set(FCurrencyFormat, v, "CurrencyFormat"); }
  std::string IntFormat() const { return Get(&TDataConverterTemplate::FIntFormat, "IntFormat"); }
  void SetIntFormat(const std::string& v) { Set(FIntFormat, v, "IntFormat"); }
  std::string TimeFormat() const { return Get(&TDataConverterTemplate::FTimeFormat, "TimeFormat"); }
  void SetTimeFormat(const std::string& v) { Set(FTimeFormat, v, "TimeFormat"); }
  std::string DateTimeFormat() const {
    return Get(&TDataConverterTemplate::FDateTimeFormat, "DateTimeFormat");
  }
  void SetDateTimeFormat(const std::string& v) { Set(FDateTimeFormat, v, "DateTimeFormat"); }
  std::string DateFormat() const { return Get(&TDataConverterTemplate::FDateFormat, "DateFormat"); }
  void SetDateFormat(const std::string& v) { Set(FDateFormat, v, "DateFormat"); }

  // Classification of the data types.
  static bool IsTypeOrdinal(TDataTypes t);   // dtShortint .. dtCardinal
  static bool IsTypeFloat(TDataTypes t);     // dtReal .. dtCurrency
  static bool IsTypeNumeric(TDataTypes t);   // either
  static bool IsTypeString(TDataTypes t);    // dtChar, dtShortString, dtString
  static bool IsTypeDateTime(TDataTypes t);  // dtDate, dtTime, dtDateTime

  static void DescribeProperties(TPropertyBuilder<TDataConverterTemplate>& p);

 private:
  std::string Get(std::string TDataConverterTemplate::*field, const char* propName) const;
  void Set(std::string& field, const std::string& value, const char* propName);

  TDataConverterTemplate* FDefaults = nullptr;
  std::string FEmptyValueText;
  std::string FFloatFormat = "#,##0.#";
  std::string FCurrencyFormat = "#,##0.00";
  std::string FIntFormat = "#0";
  std::string FTimeFormat = "hh:nn:ss";
  std::string FDateTimeFormat = "dd/mm/yyyy hh:nn:ss";
  std::string FDateFormat = "dd/mm/yyyy";
};

// The format record used where numbers and amounts of registered named
// values become text. Starts as the environment locale's record.
TFormatSettings GetDatabaseFormatSettings();
void SetDatabaseFormatSettings(const TFormatSettings& settings);

// The templates "Default" and "Database"; null outside Initialize/Finalize.
TFormatSettingsTemplate* DefaultFormatTemplate();
TFormatSettingsTemplate* DatabaseFormatTemplate();

// Idempotent; Initialize makes the process's template manager when missing.
void InitializeDataFormatTemplates();
void FinalizeDataFormatTemplates();

}  // namespace zenta
