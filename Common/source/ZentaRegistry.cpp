/*
 * Reads registry keys and values named by one text path. A value read splits off the value name,
 * parses the rest into machine, root and key, opens that key through a TZentaRegistry and checks
 * the value's type before handing it out. The view chosen by the root's suffix travels as bits of
 * the root until SetRootKeyEx turns it into access flags. The boolean Reg functions turn
 * exceptions into false.
 */
#include "Common/source/ZentaRegistry.h"

#include <exception>

#include "platform/core/SysUtils.h"

namespace zenta {

void TZentaRegistry::SetRootKeyEx(HKEY Root) {
  FRootKeyEx = Root;
  // Both view flags are cleared first, so a view chosen earlier cannot linger. A root of
  // HKEY_LOCAL_MACHINE | 0x300 then gets KEY_WOW64_32KEY when FIsWin64 is set and no view flag
  // when it is not.
  uint32_t access = Access() & ~KEY_WOW64_RES;
  HKEY view = Root & RootViewWow;
  SetRootKey(Root & ~RootViewWow);
  if (view == RootView32)
    access |= KEY_WOW64_32KEY;
  else if (view == RootView64)
    access |= KEY_WOW64_64KEY;
  else if (view == RootViewWow && FIsWin64)
    access |= KEY_WOW64_32KEY;
  SetAccess(access);
}

void TZentaRegistry::SetIsWin64(bool Value) {
  FIsWin64 = Value;
  // FRootKeyEx still holds the view bits that RootKey has lost, so the view can be worked out
  // again.
  SetRootKeyEx(FRootKeyEx);
}

bool TZentaRegistry::ConnectMachine(const std::string& Machine) {
  if (Machine.empty()) {
    FRemoteMachine.clear();
    FIsWin64 = true;
    return RegistryConnect("");
  }
  // The connection is tried on a separate object, so that a failed one leaves FRemoteMachine and
  // FIsWin64 unchanged.
  TRegistry probe(KEY_QUERY_VALUE);
  probe.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!probe.RegistryConnect(Machine)) {
    Check(probe.LastError());
    return false;
  }
  FRemoteMachine = Machine;
  SetIsWin64(probe.KeyExists("SOFTWARE\\WOW6432Node"));
  return RegistryConnect(Machine);
}

// Example: "reg:\\srv\HKLM_64\Software\X" gives Machine "srv", Root HKLM | 0x100 and Key
// "Software\X".
TRegistryPath ParseRegistryPath(std::string_view Path) {
  TRegistryPath result;
  std::string_view s = Path;
  if (StartsText("reg:", s)) s.remove_prefix(4);
  if (s.substr(0, 2) == "\\\\") {
    std::string_view rest = s.substr(2);
    size_t end = rest.find('\\');
    result.Machine = std::string(rest.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  size_t end = s.size() > 2 ? s.find('\\', 2) : std::string_view::npos;
  std::string_view rootName = s.substr(0, end);
  result.Key = end == std::string_view::npos ? std::string() : std::string(s.substr(end + 1));
  HKEY view = 0;
  if (EndsText("_WOW", rootName))
    view = RootViewWow, rootName.remove_suffix(4);
  else if (EndsText("_32", rootName))
    view = RootView32, rootName.remove_suffix(3);
  else if (EndsText("_64", rootName))
    view = RootView64, rootName.remove_suffix(3);
  HKEY root = RootKeyFromName(rootName);
  // View bits are dropped for an unknown name, so callers can test Root against 0 even when the
  // path had a suffix.
  result.Root = root == 0 ? 0 : root | view;
  return result;
}

void SplitRegistryValuePath(std::string_view Path, std::string& KeyPath, std::string& ValueName) {
  size_t last = Path.rfind('\\');
  if (last == std::string_view::npos) {
    KeyPath = std::string(Path);
    ValueName.clear();
    return;
  }
  KeyPath = std::string(Path.substr(0, last));
  ValueName = std::string(Path.substr(last + 1));
}

std::unique_ptr<TZentaRegistry> OpenRegistryPath(std::string_view Path, bool ReadOnly,
                                                 bool CanCreate, bool& Opened) {
  TRegistryPath parsed = ParseRegistryPath(Path);
  auto reg = std::make_unique<TZentaRegistry>(parsed.Root & RootViewWow);
  // Must come before ConnectMachine, which applies the stored FRootKeyEx again through SetIsWin64.
  reg->SetRootKeyEx(parsed.Root);
  Opened = false;
  if (!parsed.Machine.empty() && !reg->ConnectMachine(parsed.Machine)) return reg;
  Opened = ReadOnly ? reg->OpenKeyReadOnly(parsed.Key) : reg->OpenKey(parsed.Key, CanCreate);
  return reg;
}

bool RegKeyExists(std::string_view Path) {
  try {
    bool opened;
    OpenRegistryPath(Path, true, false, opened);
    return opened;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Opens the key of a value path read-only and reads the value into value.
bool ReadPathValue(std::string_view path, TRegValue& value) {
  // The value name goes first, since ParseRegistryPath would take it as part of the key.
  std::string keyPath, name;
  SplitRegistryValuePath(path, keyPath, name);
  bool opened;
  std::unique_ptr<TZentaRegistry> reg = OpenRegistryPath(keyPath, true, false, opened);
  return opened && reg->ReadValue(name, value);
}

}  // namespace

bool RegReadString(std::string_view Path, std::string& Value) {
  try {
    TRegValue v;
    if (!ReadPathValue(Path, v) || !v.IsString()) return false;
    Value = v.AsString();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RegReadInteger(std::string_view Path, int32_t& Value) {
  try {
    TRegValue v;
    if (!ReadPathValue(Path, v) || v.Type() != REG_DWORD) return false;
    // The 32 bits are reinterpreted as signed: 0xFFFFFFFF reads as -1.
    Value = static_cast<int32_t>(v.AsDWord());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zenta
