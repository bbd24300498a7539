// Variant: the one value type through which published properties, defined
// properties, named constants and INI values are read and written. A value
// type, copyable, no shared state; safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/DateTime.h"

namespace zenta {

class TObject;

enum class TVarType : uint8_t {
  Empty,  // Unassigned
  Null,
  Boolean,
  Integer,   // 32-bit signed
  Cardinal,  // 32-bit unsigned
  Int64,
  Double,
  Currency,  // fixed point, ten-thousandths in an int64
  Date,      // TDateTime
  String,    // UTF-8
  Object,    // TObject*, not owned
};

class Variant {
 public:
  Variant() = default;
  Variant(bool v) : FType(TVarType::Boolean), FData(v) {}
  Variant(int32_t v) : FType(TVarType::Integer), FData(static_cast<int64_t>(v)) {}
  Variant(uint32_t v) : FType(TVarType::Cardinal), FData(static_cast<int64_t>(v)) {}
  Variant(int64_t v) : FType(TVarType::Int64), FData(v) {}
  Variant(double v) : FType(TVarType::Double), FData(v) {}
  Variant(const char* v) : FType(TVarType::String), FData(std::string(v)) {}
  Variant(std::string v) : FType(TVarType::String), FData(std::move(v)) {}
  Variant(std::string_view v) : FType(TVarType::String), FData(std::string(v)) {}
  Variant(TObject* v) : FType(TVarType::Object), FData(v) {}

  static Variant Null() {
    Variant v;
    v.FType = TVarType::Null;
    return v;
  }
  static Variant FromDate(TDateTime d) {
    Variant v(d);
    v.FType = TVarType::Date;
    return v;
  }
  static Variant FromCurrency(int64_t tenThousandths) {
    Variant v(tenThousandths);
    v.FType = TVarType::Currency;
    return v;
  }

  TVarType Type() const { return FType; }
  bool IsEmpty() const { return FType == TVarType::Empty; }
  bool IsNull() const { return FType == TVarType::Null; }
  bool IsOrdinal() const;  // Boolean, Integer, Cardinal, Int64
  bool IsFloat() const;    // Double, Currency, Date

  // Conversions follow the platform: Empty reads as 0/""/false; a string is
  // parsed (integers as decimal or hex, floats with the locale, Booleans by
  // the word lists). Impossible conversions raise EVariantError-like
  // EConvertError ("Could not convert variant of type (%s) into type (%s)").
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;   // VarToStr: Null and Empty give ""
  TObject* AsObject() const;      // nullptr unless Object
  int64_t CurrencyValue() const;  // ten-thousandths (Currency, or converted)

  // The platform's name of the type ("Integer", "String", "Date", ...).
  std::string TypeName() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  TVarType FType = TVarType::Empty;
  std::variant<std::monostate, bool, int64_t, double, std::string, TObject*> FData;
};

}  // namespace zenta
