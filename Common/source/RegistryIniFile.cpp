/*
 * Maps INI sections and keys onto subkeys and values of one registry key that the constructor
 * opens and the object keeps in FKey. Reads go through OpenSection and mostly QueryValue, which
 * open the subkey anew for each call and report failure as false, so callers can fall back to a
 * default or an empty list. Writes meet in SetValue, which creates the subkey when needed and
 * raises on failure. FOpened guards both paths: when the constructor could not open the key,
 * FLastError keeps the code of that attempt.
 */
#include "Common/source/RegistryIniFile.h"

#include <cstdio>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/AccessDenial.h"

namespace zenta {

namespace {

// The high half of a byte comes first: 0x0A and 0xFF give "0a,ff". No bytes give an empty text.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

std::string SectionValueText(const TRegValue& v) {
  if (v.IsString()) return v.AsString();
  if (v.Type() == REG_DWORD) {
    // Six characters of prefix, eight digits and the closing zero take 15 of the 16 bytes; 255
    // gives "dword:000000ff".
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", v.AsDWord());
    return text;
  }
  return "hex:" + HexBytes(v.ToRawBytes());
}

}  // namespace

TRegistryIniFile::TRegistryIniFile(HKEY Root, const std::string& FileName, uint32_t Access,
                                   bool ReadOnly)
    : TCustomIniFile(FileName),
      FRoot(Root),
      FAccess(ReadOnly ? KEY_READ | (Access & KEY_WOW64_RES) : Access) {
  auto store = RegistryStore();
  TRegKey root = TRegKey::Predefined(Root);
  // Read-only mode must not make a missing key, so it opens; otherwise CreateKey opens the key or
  // makes it.
  FLastError = ReadOnly ? store->OpenKey(root, FileName, FAccess, FKey)
                        : store->CreateKey(root, FileName, FAccess, FKey);
  FOpened = FLastError == win32::ERROR_SUCCESS;
}

bool TRegistryIniFile::OpenSection(const std::string& Section, TRegKey& Key) {
  if (!FOpened) return false;
  FLastError = RegistryStore()->OpenKey(FKey, Section, KEY_READ, Key);
  return FLastError == win32::ERROR_SUCCESS;
}

// False covers every failure, such as refused access, and not only a missing section or value;
// FLastError holds the code unless the key was never opened.
bool TRegistryIniFile::QueryValue(const std::string& Section, const std::string& Ident,
                                  TRegValue& Value) {
  TRegKey key;
  if (!OpenSection(Section, key)) return false;
  FLastError = RegistryStore()->QueryValue(key, Ident, Value);
  return FLastError == win32::ERROR_SUCCESS;
}

void TRegistryIniFile::SetValue(const std::string& Section, const std::string& Ident,
                                const TRegValue& Value) {
  TRegKey key;
  auto store = RegistryStore();
  // When the key never opened, the constructor's code is kept so that the exception below can
  // report it.
  FLastError = FOpened ? store->CreateKey(FKey, Section, FAccess, key) : FLastError;
  if (FOpened && FLastError == win32::ERROR_SUCCESS)
    FLastError = store->SetValue(key, Ident, Value);
  if (!FOpened || FLastError != win32::ERROR_SUCCESS)
    throw ERegistryException(
        WithAccessDenial("Failed to set data for '" + Ident + "'", FLastError));
}

uint32_t TRegistryIniFile::ValueType(const std::string& Section, const std::string& Ident) {
  TRegValue v;
  return QueryValue(Section, Ident, v) ? v.Type() : REG_NONE;
}

// Default stands in only for a value that cannot be read; one that exists with another type raises
// instead.
std::string TRegistryIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                         const std::string& Default) {
  TRegValue v;
  if (!QueryValue(Section, Ident, v)) return Default;
  if (!v.IsString()) throw ERegistryException("Invalid data type for '" + Ident + "'");
  return v.AsString();
}

void TRegistryIniFile::WriteString(const std::string& Section, const std::string& Ident,
                                   const std::string& Value) {
  SetValue(Section, Ident, TRegValue::String(Value));
}

int32_t TRegistryIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                      int32_t Default) {
  TRegValue v;
  if (!QueryValue(Section, Ident, v)) return Default;
  // Text that is not a number gives Default without raising, while a value that is neither text
  // nor REG_DWORD raises.
  if (v.IsString()) return StrToIntDef(v.AsString(), Default);
  if (v.Type() != REG_DWORD) throw ERegistryException("Invalid data type for '" + Ident + "'");
  return static_cast<int32_t>(v.AsDWord());
}

void TRegistryIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                                    int32_t Value) {
  // A value kept as text stays text, because ReadString would raise on a REG_DWORD. A missing
  // value has type REG_NONE and so becomes a REG_DWORD.
  if (ValueType(Section, Ident) == REG_SZ)
    SetValue(Section, Ident, TRegValue::String(IntToStr(Value)));
  else
    SetValue(Section, Ident, TRegValue::DWord(static_cast<uint32_t>(Value)));
}

// Accepts a value of any type, taking the raw bytes of those that are not binary. A result of 0
// does not tell a missing value from an empty one.
size_t TRegistryIniFile::ReadBinaryStream(const std::string& Section, const std::string& Name,
                                          std::vector<uint8_t>& Value) {
  Value.clear();
  TRegValue v;
  if (!QueryValue(Section, Name, v)) return 0;
  Value = v.IsBytes() ? v.AsBytes() : v.ToRawBytes();
  return Value.size();
}

void TRegistryIniFile::WriteBinaryStream(const std::string& Section, const std::string& Name,
                                         const std::vector<uint8_t>& Value) {
  SetValue(Section, Name, TRegValue::Binary(Value));
}

void TRegistryIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  Strings.clear();
  TRegKey key;
  std::vector<TRegNamedValue> values;
  if (!OpenSection(Section, key) || RegistryStore()->EnumValues(key, values) != 0) return;
  for (auto& v : values) Strings.push_back(std::move(v.Name));
}

void TRegistryIniFile::ReadSections(std::vector<std::string>& Strings) {
  Strings.clear();
  // Drops whatever a failed listing may have added.
  if (FOpened && RegistryStore()->EnumKeys(FKey, Strings) != 0) Strings.clear();
}

void TRegistryIniFile::ReadSectionValues(const std::string& Section,
                                         std::vector<std::string>& Strings) {
  Strings.clear();
  TRegKey key;
  std::vector<TRegNamedValue> values;
  if (!OpenSection(Section, key) || RegistryStore()->EnumValues(key, values) != 0) return;
  for (const auto& v : values) Strings.push_back(v.Name + "=" + SectionValueText(v.Value));
}

void TRegistryIniFile::EraseSection(const std::string& Section) {
  // An empty section name would address the key itself, so nothing is deleted.
  if (!FOpened || Section.empty()) return;
  FLastError = RegistryStore()->DeleteTree(FKey, Section);
  // A section that is already gone counts as erased; any other failure raises.
  if (FLastError != win32::ERROR_SUCCESS && FLastError != win32::ERROR_FILE_NOT_FOUND)
    throw ERegistryException("Unable to delete key '" + Section + "'");
}

// Never raises for a store code. If the section cannot be opened, FLastError keeps its earlier
// value; otherwise it takes the result of the deletion.
void TRegistryIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  TRegKey key;
  if (!FOpened) return;
  auto store = RegistryStore();
  if (store->OpenKey(FKey, Section, FAccess, key) == win32::ERROR_SUCCESS)
    FLastError = store->DeleteValue(key, Ident);
}

// Tests whether the subkey opens for reading, so one that refuses access also counts as absent.
bool TRegistryIniFile::SectionExists(const std::string& Section) {
  TRegKey key;
  return OpenSection(Section, key);
}

bool TRegistryIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  TRegValue v;
  return QueryValue(Section, Ident, v);
}

}  // namespace zenta
