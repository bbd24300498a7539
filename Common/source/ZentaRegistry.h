// TZentaRegistry and the registry reads through one text path:
//
//   [reg:][\\machine\]root[_32|_64|_WOW]\key[\value]
//
// Root names are the short and long names (HKLM, HKEY_LOCAL_MACHINE, ...),
// letter case ignored; an unknown name gives root 0, which no key opens
// under. The suffix selects a registry view and travels as bits of the root
// value: 0x200 the 32-bit view, 0x100 the 64-bit view, 0x300 the 32-bit view
// where the registry reached has one. The emulated local registry is always
// one of 64-bit Windows (it keeps a 32-bit view), so _WOW selects the 32-bit
// view locally. A named machine is never reachable: opening a path that
// names one fails, and the reads answer false.
//
// Thread-safety: a TZentaRegistry must not be used by two threads at once;
// the free functions are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Common/source/Registry.h"

namespace zenta {

constexpr HKEY RootView32 = 0x200;
constexpr HKEY RootView64 = 0x100;
constexpr HKEY RootViewWow = 0x300;

class TZentaRegistry : public TRegistry {
 public:
  explicit TZentaRegistry(uint32_t Access = KEY_ALL_ACCESS) : TRegistry(Access) {}

  // Applies a root with view bits: the root without them becomes RootKey and
  // the view flags of Access follow the bits.
  void SetRootKeyEx(HKEY Root);
  HKEY RootKeyEx() const { return FRootKeyEx; }
  bool IsWin64() const { return FIsWin64; }
  // Applies RootKeyEx again with the new answer.
  void SetIsWin64(bool Value);
  const std::string& RemoteMachine() const { return FRemoteMachine; }
  // Connects to a named machine (never reachable here: false, nothing
  // changes); an empty name is the local registry.
  bool ConnectMachine(const std::string& Machine);

 private:
  HKEY FRootKeyEx = HKEY_CURRENT_USER;
  std::string FRemoteMachine;
  bool FIsWin64 = true;
};

struct TRegistryPath {
  std::string Machine;  // empty for the local registry
  HKEY Root = 0;        // with view bits; 0 for an unknown root name
  std::string Key;      // below the root
};

// Splits a path as above (the value name, when wanted, is split off first
// by the caller). Never fails: an unknown root gives Root 0.
TRegistryPath ParseRegistryPath(std::string_view Path);
// Splits "key\value" at the last '\' (an empty value name for a path that
// ends with '\'; the whole path is the key when it has no '\').
void SplitRegistryValuePath(std::string_view Path, std::string& KeyPath, std::string& ValueName);

// Opens the key a path names (read-only, or for access creating it when
// CanCreate) with an access mask of 0 plus the view bits. The caller owns the
// result, which is never null; Opened tells whether the key is open.
std::unique_ptr<TZentaRegistry> OpenRegistryPath(std::string_view Path, bool ReadOnly,
                                                 bool CanCreate, bool& Opened);
bool RegKeyExists(std::string_view Path);
// The value named by the path's last part, when it exists with that type.
// Value is unchanged on false. Never raises.
bool RegReadString(std::string_view Path, std::string& Value);
bool RegReadInteger(std::string_view Path, int32_t& Value);

}  // namespace zenta
