/*
 * Converts registry values between a typed variant and the Windows byte layout, and guards the
 * typed reads. FType decides which alternative FData holds: FromRawBytes sets up that pairing, and
 * ToRawBytes and the As methods rely on it when they call std::get. A type added to one switch
 * therefore needs the same alternative in the other.
 */
#include "platform/store/RegValue.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// Writes the low byte first and always adds a terminator: "A" becomes 41 00 00 00, and an empty
// string becomes 00 00.
void AppendUtf16(TRegValue::Bytes& out, std::string_view s) {
  for (char16_t c : Utf8ToUtf16(s)) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

std::u16string ReadUtf16(std::span<const uint8_t> data) {
  std::u16string s;
  s.reserve(data.size() / 2);
  // Testing i + 1 drops an odd last byte instead of reading past the end.
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return s;
}

template <typename T>
void AppendLittleEndian(TRegValue::Bytes& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <typename T>
T ReadLittleEndian(std::span<const uint8_t> data) {
  T v = 0;
  // The cast comes before the shift because a byte promotes only to int, too narrow for the shifts
  // of a 64-bit value. The caller must have checked that data holds sizeof(T) bytes.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(data[i]) << (8 * i);
  return v;
}

}  // namespace

bool TRegValue::FromRawBytes(uint32_t type, std::span<const uint8_t> data, TRegValue& out) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = ReadUtf16(data);
      // Only one NUL goes, so embedded ones survive, and data stored without a terminator is kept
      // whole.
      if (!s.empty() && s.back() == u'\0') s.pop_back();
      out = TRegValue(type, Utf16ToUtf8(s));
      return true;
    }
    case REG_MULTI_SZ: {
      std::u16string s = ReadUtf16(data);
      Strings items;
      size_t start = 0;
      while (start < s.size()) {
        size_t end = s.find(u'\0', start);
        if (end == start) break;  // the empty string that closes the list
        // Accepts a last string without a terminator; start then passes s.size() and ends the
        // loop.
        if (end == std::u16string::npos) end = s.size();
        items.push_back(Utf16ToUtf8(std::u16string_view(s).substr(start, end - start)));
        start = end + 1;
      }
      out = TRegValue(type, std::move(items));
      return true;
    }
    case REG_DWORD:
      if (data.size() != 4) return false;
      out = TRegValue(type, ReadLittleEndian<uint32_t>(data));
      return true;
    case REG_QWORD:
      if (data.size() != 8) return false;
      out = TRegValue(type, ReadLittleEndian<uint64_t>(data));
      return true;
    default:
      // Types without a case of their own stay as raw bytes, so REG_DWORD_BIG_ENDIAN is not
      // byte-swapped.
      out = TRegValue(type, Bytes(data.begin(), data.end()));
      return true;
  }
}

void TRegValue::TypeMismatch(const char* wanted) const {
  throw ERegistryException(
      Format("Registry value of type %s read as %s", RegTypeName(FType), wanted));
}

const std::string& TRegValue::AsString() const {
  if (!IsString()) TypeMismatch("a string");
  return std::get<std::string>(FData);
}

const TRegValue::Strings& TRegValue::AsMultiString() const {
  if (!IsMultiString()) TypeMismatch("a multi-string");
  return std::get<Strings>(FData);
}

uint32_t TRegValue::AsDWord() const {
  if (FType != REG_DWORD) TypeMismatch("a DWORD");
  return std::get<uint32_t>(FData);
}

uint64_t TRegValue::AsQWord() const {
  // Widens a DWORD to 64 bits; the value itself keeps its type.
  if (FType == REG_DWORD) return std::get<uint32_t>(FData);
  if (FType != REG_QWORD) TypeMismatch("a QWORD");
  return std::get<uint64_t>(FData);
}

// Tests the held alternative rather than a list of types, so unnamed type numbers are readable
// too.
const TRegValue::Bytes& TRegValue::AsBytes() const {
  if (!IsBytes()) TypeMismatch("bytes");
  return std::get<Bytes>(FData);
}

TRegValue::Bytes TRegValue::ToRawBytes() const {
  Bytes out;
  switch (FType) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      AppendUtf16(out, std::get<std::string>(FData));
      break;
    case REG_MULTI_SZ:
      // Each item brings its own terminator and the extra NUL closes the list: "a", "b" gives 61
      // 00 00 00 62 00 00 00 00 00, and an empty list gives 00 00.
      for (const auto& item : std::get<Strings>(FData)) AppendUtf16(out, item);
      out.push_back(0);
      out.push_back(0);
      break;
    case REG_DWORD:
      AppendLittleEndian(out, std::get<uint32_t>(FData));
      break;
    case REG_QWORD:
      AppendLittleEndian(out, std::get<uint64_t>(FData));
      break;
    default:
      out = std::get<Bytes>(FData);
      break;
  }
  return out;
}

}  // namespace zenta
