/*
 * Converts a tagged value to the type a caller asks for. FType says how to read FData: booleans
 * have their own slot, the integer types share an int64_t, Currency is an int64_t in
 * ten-thousandths, and Double and Date share a double. AsInteger builds on AsInt64, while
 * AsBoolean and CurrencyValue fall back on AsDouble for numbers. Empty reads as zero, false or
 * empty text, whereas Null converts only to text; conversions that cannot be done raise
 * EConvertError.
 */
#include "platform/core/Variant.h"

#include <cmath>

#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {
// Being noreturn, it lets a switch case end with this call without falling into the next case.
[[noreturn]] void CannotConvert(const Variant& v, const char* to) {
  throw EConvertError("Could not convert variant of type (" + v.TypeName() + ") into type (" + to +
                      ")");
}
}  // namespace

bool Variant::IsOrdinal() const {
  return FType == TVarType::Boolean || FType == TVarType::Integer || FType == TVarType::Cardinal ||
         FType == TVarType::Int64;
}

// Currency counts as a float here although it is stored as a scaled integer.
bool Variant::IsFloat() const {
  return FType == TVarType::Double || FType == TVarType::Currency || FType == TVarType::Date;
}

std::string Variant::TypeName() const {
  switch (FType) {
    case TVarType::Empty:
      return "Empty";
    case TVarType::Null:
      return "Null";
    case TVarType::Boolean:
      return "Boolean";
    case TVarType::Integer:
      return "Integer";
    case TVarType::Cardinal:
      return "LongWord";
    case TVarType::Int64:
      return "Int64";
    case TVarType::Double:
      return "Double";
    case TVarType::Currency:
      return "Currency";
    case TVarType::Date:
      return "Date";
    case TVarType::String:
      return "String";
    case TVarType::Object:
      return "Object";
  }
  return "Unknown";
}

int64_t Variant::AsInt64() const {
  switch (FType) {
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
      // True is -1 as a number, here and in AsDouble, and boolean words in text follow the same
      // rule below.
      return std::get<bool>(FData) ? -1 : 0;
    case TVarType::Integer:
    case TVarType::Cardinal:
    case TVarType::Int64:
      return std::get<int64_t>(FData);
    case TVarType::Currency:
      // A stored 15000 means 1.5 and gives 2; llround rounds halves away from zero.
      return static_cast<int64_t>(std::llround(std::get<int64_t>(FData) / 10000.0));
    case TVarType::Double:
    case TVarType::Date: {
      double d = std::get<double>(FData);
      // The limit lies just below the int64_t maximum of about 9.22e18, because llround has no
      // defined result beyond it. NaN and infinities are refused too.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e18) CannotConvert(*this, "Int64");
      return static_cast<int64_t>(
          std::llround(d));  // banker's rounding is not worth the surprise here
    }
    case TVarType::String: {
      const std::string& s = std::get<std::string>(FData);
      int64_t v;
      // Whole numbers are tried first because a double cannot hold every integer above 2^53:
      // "9007199254740993" would lose its last digit. Then "2.5" gives 3, and boolean words come
      // last. A float out of range falls through to the error.
      if (TryStrToInt64(Trim(s), v)) return v;
      double d;
      if (TryStrToFloat(s, d) && std::fabs(d) < 9.2e18)
        return static_cast<int64_t>(std::llround(d));
      bool b;
      if (TryStrToBool(s, b)) return b ? -1 : 0;
      CannotConvert(*this, "Int64");
    }
    case TVarType::Null:
    case TVarType::Object:
      CannotConvert(*this, "Int64");
  }
  return 0;
}

// 4294967295 gives -1, while 4294967296 and anything below -2147483648 raise.
int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  // Values up to the 32-bit unsigned range keep their bits, as a cast would.
  if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) CannotConvert(*this, "Integer");
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

double Variant::AsDouble() const {
  switch (FType) {
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
      return std::get<bool>(FData) ? -1 : 0;
    case TVarType::Integer:
    case TVarType::Cardinal:
    case TVarType::Int64:
      return static_cast<double>(std::get<int64_t>(FData));
    case TVarType::Currency:
      return std::get<int64_t>(FData) / 10000.0;
    case TVarType::Double:
    case TVarType::Date:
      return std::get<double>(FData);
    case TVarType::String: {
      double d;
      if (TryStrToFloat(std::get<std::string>(FData), d)) return d;
      CannotConvert(*this, "Double");
    }
    // Null and Object end up here.
    default:
      CannotConvert(*this, "Double");
  }
}

// Text must be something TryStrToBool accepts; it is not tried as a number. Numbers are true when
// nonzero before any rounding, so 0.4 is true although AsInteger gives 0.
bool Variant::AsBoolean() const {
  switch (FType) {
    case TVarType::Empty:
      return false;
    case TVarType::Boolean:
      return std::get<bool>(FData);
    case TVarType::String: {
      bool b;
      if (TryStrToBool(std::get<std::string>(FData), b)) return b;
      CannotConvert(*this, "Boolean");
    }
    case TVarType::Null:
    case TVarType::Object:
      CannotConvert(*this, "Boolean");
    default:
      return AsDouble() != 0;
  }
}

// Empty and Null both give empty text, so the result cannot tell them apart. Only an object is
// refused.
std::string Variant::AsString() const {
  switch (FType) {
    case TVarType::Empty:
    case TVarType::Null:
      return {};
    case TVarType::Boolean:
      return BoolToStr(std::get<bool>(FData), true);
    case TVarType::Integer:
    case TVarType::Cardinal:
    case TVarType::Int64:
      return std::to_string(std::get<int64_t>(FData));
    case TVarType::Currency:
      return FloatToStr(std::get<int64_t>(FData) / 10000.0);
    case TVarType::Double:
      return FloatToStr(std::get<double>(FData));
    case TVarType::Date:
      return DateTimeToStr(std::get<double>(FData));
    case TVarType::String:
      return std::get<std::string>(FData);
    case TVarType::Object:
      CannotConvert(*this, "String");
  }
  return {};
}

// Does not raise on other types, so null means either no object held or a null one.
TObject* Variant::AsObject() const {
  return FType == TVarType::Object ? std::get<TObject*>(FData) : nullptr;
}

// A Currency returns its raw count without passing through a double. Other values are scaled and
// rounded: 1.23456 gives 12346.
int64_t Variant::CurrencyValue() const {
  if (FType == TVarType::Currency) return std::get<int64_t>(FData);
  return static_cast<int64_t>(std::llround(AsDouble() * 10000.0));
}

// Types must match before values are compared, so an Integer 1 differs from an Int64 1 although
// both are stored as int64_t. Two NaN doubles are unequal.
bool operator==(const Variant& a, const Variant& b) {
  return a.FType == b.FType && a.FData == b.FData;
}

}  // namespace zenta
