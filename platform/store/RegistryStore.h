// The registry store: keys and typed values under the predefined roots, with
// the semantics of the Windows registry functions (RegOpenKeyEx,
// RegCreateKeyEx, RegDeleteKeyEx, RegDeleteTree, RegEnumKeyEx, RegEnumValue,
// RegQueryValueEx, RegSetValueEx, RegDeleteValue, RegConnectRegistry).
// Every operation returns a Win32 error code (win32::ERROR_SUCCESS on
// success) and never throws; out-parameters are left unchanged on failure.
//
// Semantics shared by every implementation:
// - Key paths are '\'-separated below a root, compared without regard to ASCII
//   letter case and kept in the case they were created with. One trailing '\'
//   is ignored; an empty component or a name longer than 255 characters gives
//   ERROR_INVALID_PARAMETER, as does creating a key more than MaxKeyDepth (512)
//   levels below its root. Key and value names with a control character
//   (see HasControlCharacter) are never created: ERROR_INVALID_PARAMETER.
// - Views: a key opened relative to a predefined root with KEY_WOW64_32KEY in
//   its access mask lies in the 32-bit view, where HKLM\SOFTWARE\... is
//   HKLM\SOFTWARE\WOW6432Node\... and HKCR\... is HKCR\WOW6432Node\...; all
//   other keys (HKLM\SYSTEM, HKCU, ...) are shared by both views. A key opened
//   relative to an open key lies below that key whatever view flags are given
//   (the flags only choose the view when the parent is a root). Both flags at
//   once give ERROR_INVALID_PARAMETER.
// - The hive keys directly below HKEY_LOCAL_MACHINE and HKEY_USERS (SOFTWARE,
//   SYSTEM, ...) are fixed: creating another one, deleting one or writing a
//   value straight into those two roots gives ERROR_ACCESS_DENIED.
// - A handle whose key was deleted (by any process) gives ERROR_KEY_DELETED.
// - Missing keys and values give ERROR_FILE_NOT_FOUND; a handle lacking the
//   needed right (KEY_QUERY_VALUE, KEY_SET_VALUE, KEY_CREATE_SUB_KEY,
//   KEY_ENUMERATE_SUB_KEYS) gives ERROR_ACCESS_DENIED, as does a store file the
//   process may not write. A damaged store file gives ERROR_REGISTRY_CORRUPT
//   (LastSqliteFailure() in SqliteDb.h names the file and the damage).
// - Subkeys enumerate in case-insensitive name order, values in the order they
//   were first written.
//
// Implementations are safe for concurrent use from several threads and, where
// they persist, from several processes; every change is atomic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/RegValue.h"
#include "platform/store/RegistryDefs.h"

namespace zenta {

// An open key: a plain value that holds no resources, so "closing" is
// dropping it. Only the store that made it can interpret Id.
struct TRegKey {
  HKEY Root = 0;
  int64_t Id = 0;       // the store's identity of the key; 0 for the root itself
  std::string Path;     // below the root, in stored letter case ("SOFTWARE\WOW6432Node\X")
  uint32_t Access = 0;  // granted rights, view flags removed

  // The handle of a predefined root with all rights (an unknown root fails
  // with ERROR_INVALID_HANDLE when used).
  static TRegKey Predefined(HKEY root) { return TRegKey{root, 0, "", KEY_ALL_ACCESS}; }
  bool IsPredefined() const { return Id == 0; }
  // "HKEY_LOCAL_MACHINE\SOFTWARE\X".
  std::string FullPath() const;
};

struct TRegKeyInfo {
  uint32_t SubKeys = 0;
  uint32_t Values = 0;
  uint32_t MaxSubKeyLen = 0;  // in UTF-16 characters, as Windows counts
  uint32_t MaxValueNameLen = 0;
};

class IRegistryStore {
 public:
  virtual ~IRegistryStore() = default;

  // An empty machine name gives the predefined root. Any other name
  // ("\\host", "host") gives ERROR_BAD_NETPATH: remote registries are never
  // reachable here.
  virtual uint32_t ConnectRegistry(std::string_view machineName, HKEY root, TRegKey& result) = 0;
  // Opens parent\subKey (an empty subKey opens parent again with the new rights).
  virtual uint32_t OpenKey(const TRegKey& parent, std::string_view subKey, uint32_t access,
                           TRegKey& result) = 0;
  // Opens parent\subKey, creating the missing keys along the path; *created
  // (when given) tells whether the last key was new. Creating needs
  // KEY_CREATE_SUB_KEY on parent.
  virtual uint32_t CreateKey(const TRegKey& parent, std::string_view subKey, uint32_t access,
                             TRegKey& result, bool* created = nullptr) = 0;
  // Deletes parent\subKey (parent itself for an empty subKey) with its
  // values; a key that has subkeys is refused with ERROR_ACCESS_DENIED.
  // viewFlags chooses the view as for OpenKey.
  virtual uint32_t DeleteKey(const TRegKey& parent, std::string_view subKey,
                             uint32_t viewFlags = 0) = 0;
  // Deletes parent\subKey with everything below it; for an empty subKey
  // only parent's subkeys and values go and parent stays.
  virtual uint32_t DeleteTree(const TRegKey& parent, std::string_view subKey,
                              uint32_t viewFlags = 0) = 0;
  virtual uint32_t EnumKeys(const TRegKey& key, std::vector<std::string>& names) = 0;
  virtual uint32_t EnumValues(const TRegKey& key, std::vector<TRegNamedValue>& values) = 0;
  virtual uint32_t QueryInfoKey(const TRegKey& key, TRegKeyInfo& info) = 0;
  // name "" is the key's default value.
  virtual uint32_t QueryValue(const TRegKey& key, std::string_view name, TRegValue& value) = 0;
  virtual uint32_t SetValue(const TRegKey& key, std::string_view name, const TRegValue& value) = 0;
  virtual uint32_t DeleteValue(const TRegKey& key, std::string_view name) = 0;
  // Runs body so that the changes it makes through this store, from this
  // thread, are kept all together or not at all: a body result other than
  // ERROR_SUCCESS, or a failure of the store (which ends body at once),
  // undoes every one of them. Other writers wait until it ends. body may run
  // more than once (when another process held the store), so it acts only
  // through the store; an exception from body passes through after the undo.
  virtual uint32_t Atomically(const std::function<uint32_t()>& body) = 0;
};

// Visits key and every key below it, parents before their subkeys and
// subkeys in enumeration order, without recursion. visit gets each key, its
// path (path for key, then path + "\\" + subkey names) and its values; a
// result other than ERROR_SUCCESS ends the walk with that result. A subkey
// that another process deleted meanwhile is skipped. A key more than
// MaxKeyDepth levels below its root (only a store written before that limit
// holds one) ends the walk with ERROR_INVALID_PARAMETER. On failure
// *failedPath (when given) gets the path of the key where the walk ended.
using TRegTreeVisitor = std::function<uint32_t(const TRegKey& key, const std::string& path,
                                               const std::vector<TRegNamedValue>& values)>;
uint32_t WalkRegTree(IRegistryStore& store, const TRegKey& key, const std::string& path,
                     const TRegTreeVisitor& visit, std::string* failedPath = nullptr);

// The process-wide store: a TSqliteRegistryStore on <StateDirectory()>/registry.db.
// It notices a changed $ZENTA_STATE_DIR (tests point it at a fresh folder per
// test) and a fork (the child opens its own connection), and reopens at the
// new place on the next call. The result stays valid while the caller holds it.
std::shared_ptr<IRegistryStore> RegistryStore();
// Replaces the process-wide store (a test double or another file); nullptr
// returns to the default behaviour above.
void SetRegistryStore(std::shared_ptr<IRegistryStore> store);

}  // namespace zenta
