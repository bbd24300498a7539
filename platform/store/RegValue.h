// TRegValue: one registry value's type and data, kept in its natural form
// rather than as the raw bytes Windows stores: REG_SZ and REG_EXPAND_SZ as a
// UTF-8 string, REG_MULTI_SZ as a list of UTF-8 strings, REG_DWORD and
// REG_QWORD as integers, every other type (REG_BINARY, REG_NONE, ...) as bytes.
// ToRawBytes and FromRawBytes convert to and from the Windows layout
// (UTF-16LE with terminators, little-endian integers) where a caller needs it
// (.reg hex data, binary reads of a string value).
// A value type without shared state; safe to use from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/store/RegistryDefs.h"

namespace zenta {

class TRegValue {
 public:
  using Bytes = std::vector<uint8_t>;
  using Strings = std::vector<std::string>;

  TRegValue() = default;  // REG_NONE without data

  static TRegValue String(std::string_view s) { return TRegValue(REG_SZ, std::string(s)); }
  static TRegValue ExpandString(std::string_view s) {
    return TRegValue(REG_EXPAND_SZ, std::string(s));
  }
  static TRegValue MultiString(Strings items) { return TRegValue(REG_MULTI_SZ, std::move(items)); }
  static TRegValue DWord(uint32_t v) { return TRegValue(REG_DWORD, v); }
  static TRegValue QWord(uint64_t v) { return TRegValue(REG_QWORD, v); }
  static TRegValue Binary(Bytes bytes) { return TRegValue(REG_BINARY, std::move(bytes)); }
  // Any type from its Windows data layout. Fails (false, out unchanged) for a
  // REG_DWORD that is not 4 bytes or a REG_QWORD that is not 8. String data
  // loses one terminating NUL; an odd trailing byte is dropped; a multi-string
  // ends at its first empty string.
  static bool FromRawBytes(uint32_t type, std::span<const uint8_t> data, TRegValue& out);

  uint32_t Type() const { return FType; }
  bool IsString() const { return FType == REG_SZ || FType == REG_EXPAND_SZ; }
  bool IsMultiString() const { return FType == REG_MULTI_SZ; }
  bool IsInteger() const { return FType == REG_DWORD || FType == REG_QWORD; }
  bool IsBytes() const { return std::holds_alternative<Bytes>(FData); }

  // Typed reads; each raises ERegistryException when the type does not match.
  const std::string& AsString() const;   // REG_SZ, REG_EXPAND_SZ
  const Strings& AsMultiString() const;  // REG_MULTI_SZ
  uint32_t AsDWord() const;              // REG_DWORD
  uint64_t AsQWord() const;              // REG_QWORD or REG_DWORD
  const Bytes& AsBytes() const;          // every other type

  // The Windows data layout of this value.
  Bytes ToRawBytes() const;

  bool operator==(const TRegValue& other) const = default;

 private:
  using Data = std::variant<Bytes, std::string, Strings, uint32_t, uint64_t>;
  // Constructs the alternative in place: a variant taken by value sets off a
  // false maybe-uninitialized warning in GCC 12 with sanitizers.
  template <typename T>
  TRegValue(uint32_t type, T&& value) : FType(type), FData(std::forward<T>(value)) {}
  [[noreturn]] void TypeMismatch(const char* wanted) const;

  uint32_t FType = REG_NONE;
  Data FData;
};

// A value with its name, as enumerations give them ("" is the default value).
struct TRegNamedValue {
  std::string Name;
  TRegValue Value;
  bool operator==(const TRegNamedValue& other) const = default;
};

}  // namespace zenta
