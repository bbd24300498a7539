/*
 * Resolves registry paths to a base key and a remaining path, calls the store with them and
 * reports the outcome as a result or an exception. BaseKey picks the current key or the root, and
 * RootHandle supplies the root when the path is not relative. Check keeps the code of a store call
 * for LastError and turns it into a bool. Value and listing methods need a key opened by OpenKey;
 * without one they record ERROR_INVALID_HANDLE and do not call the store. The typed readers and
 * writers are built on ReadValue and WriteValue.
 */
#include "Common/source/Registry.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"
#include "platform/store/AccessDenial.h"

namespace zenta {

namespace {

// The value itself was read by then, so LastError holds ERROR_SUCCESS when this is raised.
[[noreturn]] void RaiseInvalidType(std::string_view name) {
  throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
}

[[noreturn]] void RaiseGetFailed(std::string_view name) {
  throw ERegistryException("Failed to get data for '" + std::string(name) + "'");
}

// Only the ends are stripped: "\A\B\" becomes "A\B". The result is a view into the caller's text,
// which must outlive it.
std::string_view StripSlashes(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

}  // namespace

TRegistry::TRegistry(uint32_t Access) : FAccess(Access) {}

// The current key was opened below the old root, so it is closed before the root changes.
void TRegistry::SetRootKey(HKEY Root) {
  CloseKey();
  FRootKey = Root;
}

std::string TRegistry::LastErrorMsg() const { return SysErrorMessage(FLastError); }

bool TRegistry::Check(uint32_t Code) {
  FLastError = Code;
  return Code == win32::ERROR_SUCCESS;
}

// For the local machine this cannot fail and leaves LastError alone; only a connection attempt
// goes through Check.
bool TRegistry::RootHandle(TRegKey& Root) {
  if (FMachine.empty()) {
    Root = TRegKey::Predefined(FRootKey);
    return true;
  }
  return Check(Store()->ConnectRegistry(FMachine, FRootKey, Root));
}

bool TRegistry::RegistryConnect(std::string_view MachineName) {
  CloseKey();
  // Set before RootHandle is called, because RootHandle reads it. A failed connection clears it
  // again, which returns to the local registry, but the key closed above stays closed.
  FMachine = std::string(MachineName);
  if (FMachine.empty()) return Check(win32::ERROR_SUCCESS);
  TRegKey root;
  if (RootHandle(root)) return true;
  FMachine.clear();
  return false;
}

// Changes Key in place, so callers must test for the leading '\' beforehand. The root returned
// here is the local one; callers with a path that is not relative replace it through RootHandle.
TRegKey TRegistry::BaseKey(std::string_view& Key) const {
  bool absolute = !Key.empty() && Key.front() == '\\';
  Key = StripSlashes(Key);
  if (!absolute && FHasCurrentKey) return FCurrentKey;
  return TRegKey::Predefined(FRootKey);
}

bool TRegistry::OpenKey(std::string_view Key, bool CanCreate) {
  bool relative = !(!Key.empty() && Key.front() == '\\') && FHasCurrentKey;
  std::string_view path = Key;
  TRegKey base = BaseKey(path);
  if (!relative && !RootHandle(base)) return false;
  TRegKey result;
  auto store = Store();
  uint32_t code = CanCreate ? store->CreateKey(base, path, FAccess, result)
                            : store->OpenKey(base, path, FAccess, result);
  if (!Check(code)) return false;
  // With "A" open, "B" gives "A\B", an empty path keeps "A", and "\B" gives "B".
  std::string full = relative && !FCurrentPath.empty() && !path.empty()
                         ? FCurrentPath + "\\" + std::string(path)
                     : relative ? FCurrentPath
                                : std::string(path);
  // Reached only after success, so a failed open leaves the former key current.
  FCurrentKey = result;
  FHasCurrentKey = true;
  FCurrentPath = std::move(full);
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view Key) {
  uint32_t saved = FAccess;
  // OpenKey takes its rights from FAccess, so the field is swapped for the call and put back
  // whichever result it returns.
  FAccess = KEY_READ | (saved & KEY_WOW64_RES);
  bool opened = OpenKey(Key, false);
  FAccess = saved;
  return opened;
}

void TRegistry::CloseKey() {
  FHasCurrentKey = false;
  FCurrentKey = TRegKey{};
  FCurrentPath.clear();
}

// The new key's handle is dropped: the current key and its path stay as they were.
bool TRegistry::CreateKey(std::string_view Key) {
  bool relative = !(!Key.empty() && Key.front() == '\\') && FHasCurrentKey;
  TRegKey base = BaseKey(Key);
  if (!relative && !RootHandle(base)) return false;
  TRegKey result;
  return Check(Store()->CreateKey(base, Key, FAccess, result));
}

bool TRegistry::DeleteKey(std::string_view Key) {
  bool relative = !(!Key.empty() && Key.front() == '\\') && FHasCurrentKey;
  TRegKey base = BaseKey(Key);
  if (!relative && !RootHandle(base)) return false;
  // An empty path, which "\" also becomes once stripped, would name the base key itself, so it is
  // refused.
  if (Key.empty()) return Check(win32::ERROR_INVALID_PARAMETER);
  return Check(Store()->DeleteTree(base, Key, FAccess & KEY_WOW64_RES));
}

bool TRegistry::KeyExists(std::string_view Key) {
  bool relative = !(!Key.empty() && Key.front() == '\\') && FHasCurrentKey;
  TRegKey base = BaseKey(Key);
  if (!relative && !RootHandle(base)) return false;
  TRegKey result;
  return Check(Store()->OpenKey(base, Key, KEY_READ | (FAccess & KEY_WOW64_RES), result));
}

bool TRegistry::ReadValue(std::string_view Name, TRegValue& Value) {
  if (!FHasCurrentKey) return Check(win32::ERROR_INVALID_HANDLE);
  return Check(Store()->QueryValue(FCurrentKey, Name, Value));
}

bool TRegistry::ValueExists(std::string_view Name) {
  TRegValue v;
  return ReadValue(Name, v);
}

bool TRegistry::DeleteValue(std::string_view Name) {
  if (!FHasCurrentKey) return Check(win32::ERROR_INVALID_HANDLE);
  return Check(Store()->DeleteValue(FCurrentKey, Name));
}

uint32_t TRegistry::GetDataType(std::string_view Name) {
  TRegValue v;
  return ReadValue(Name, v) ? v.Type() : REG_NONE;
}

// Any failed read gives "", not just a missing value; LastError tells this from a stored empty
// string.
std::string TRegistry::ReadString(std::string_view Name) {
  TRegValue v;
  if (!ReadValue(Name, v)) return {};
  if (!v.IsString()) RaiseInvalidType(Name);
  return v.AsString();
}

int32_t TRegistry::ReadInteger(std::string_view Name) {
  TRegValue v;
  if (!ReadValue(Name, v)) RaiseGetFailed(Name);
  if (v.Type() != REG_DWORD) RaiseInvalidType(Name);
  // The 32 bits are kept and read as signed, so 0xFFFFFFFF gives -1, matching what WriteInteger
  // stores for -1.
  return static_cast<int32_t>(v.AsDWord());
}

std::vector<uint8_t> TRegistry::ReadBinaryData(std::string_view Name) {
  TRegValue v;
  if (!ReadValue(Name, v)) RaiseGetFailed(Name);
  if (!v.IsBytes()) RaiseInvalidType(Name);
  return v.AsBytes();
}

void TRegistry::WriteValue(std::string_view Name, const TRegValue& Value) {
  uint32_t code =
      FHasCurrentKey ? Store()->SetValue(FCurrentKey, Name, Value) : win32::ERROR_INVALID_HANDLE;
  if (!Check(code)) {
    throw ERegistryException(
        WithAccessDenial("Failed to set data for '" + std::string(Name) + "'", code));
  }
}

void TRegistry::WriteString(std::string_view Name, std::string_view Value) {
  WriteValue(Name, TRegValue::String(Value));
}

void TRegistry::WriteExpandString(std::string_view Name, std::string_view Value) {
  WriteValue(Name, TRegValue::ExpandString(Value));
}

void TRegistry::WriteInteger(std::string_view Name, int32_t Value) {
  WriteValue(Name, TRegValue::DWord(static_cast<uint32_t>(Value)));
}

void TRegistry::WriteBinaryData(std::string_view Name, const std::vector<uint8_t>& Value) {
  WriteValue(Name, TRegValue::Binary(Value));
}

void TRegistry::GetKeyNames(std::vector<std::string>& Strings) {
  Strings.clear();
  if (!FHasCurrentKey) return void(Check(win32::ERROR_INVALID_HANDLE));
  // Cleared again so that a listing that fails halfway cannot leave a partial result.
  if (!Check(Store()->EnumKeys(FCurrentKey, Strings))) Strings.clear();
}

void TRegistry::GetValueNames(std::vector<std::string>& Strings) {
  Strings.clear();
  if (!FHasCurrentKey) return void(Check(win32::ERROR_INVALID_HANDLE));
  std::vector<TRegNamedValue> values;
  if (!Check(Store()->EnumValues(FCurrentKey, values))) return;
  for (auto& v : values) Strings.push_back(std::move(v.Name));
}

bool TRegistry::HasSubKeys() {
  if (!FHasCurrentKey) return Check(win32::ERROR_INVALID_HANDLE);
  TRegKeyInfo info;
  // False means either no subkeys or a failed query; LastError tells them apart.
  return Check(Store()->QueryInfoKey(FCurrentKey, info)) && info.SubKeys > 0;
}

}  // namespace zenta
