// TRegistry: access to the registry store through one root key and one
// current key, in the manner of the platform's registry class: open or
// create a key (relative to the current key, or to the root when the path
// begins with '\' or no key is open), read and write typed values of the
// current key, list names, and keep the Win32 code of the last store call in
// LastError.
//
// Value reads: ReadString of a missing value gives "" and ReadInteger,
// ReadBinaryData and ReadFloat of one raise; a value of another type than
// asked for raises ERegistryException ("Invalid data type for 'X'"); writes
// that fail raise ERegistryException ("Failed to set data for 'X'").
// Access holds the rights and view flags (KEY_WOW64_32KEY, KEY_WOW64_64KEY)
// asked for when a key is opened. A named machine is never reachable here:
// RegistryConnect fails with ERROR_BAD_NETPATH.
//
// Thread-safety: an object must not be used by two threads at once; the
// store below is shared safely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/RegistryStore.h"

namespace zenta {

class TRegistry {
 public:
  explicit TRegistry(uint32_t Access = KEY_ALL_ACCESS);
  virtual ~TRegistry() = default;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the current key.
  void SetRootKey(HKEY Root);
  uint32_t Access() const { return FAccess; }
  void SetAccess(uint32_t Access) { FAccess = Access; }
  bool HasCurrentKey() const { return FHasCurrentKey; }
  const TRegKey& CurrentKey() const { return FCurrentKey; }
  // Below the root, without leading '\'.
  const std::string& CurrentPath() const { return FCurrentPath; }
  uint32_t LastError() const { return FLastError; }
  std::string LastErrorMsg() const;

  // Makes the registry of the named machine current ("\\host" or "host");
  // an empty name returns to the local one.
  bool RegistryConnect(std::string_view MachineName);
  bool OpenKey(std::string_view Key, bool CanCreate);
  // With KEY_READ plus the view flags of Access; Access itself is kept.
  bool OpenKeyReadOnly(std::string_view Key);
  void CloseKey();
  bool CreateKey(std::string_view Key);
  // Deletes the key with everything below it.
  bool DeleteKey(std::string_view Key);
  bool KeyExists(std::string_view Key);

  bool ValueExists(std::string_view Name);
  bool DeleteValue(std::string_view Name);
  // The value's type, REG_NONE when it does not exist.
  uint32_t GetDataType(std::string_view Name);
  // The raw value; false (LastError set) when it cannot be read.
  bool ReadValue(std::string_view Name, TRegValue& Value);
  std::string ReadString(std::string_view Name);
  int32_t ReadInteger(std::string_view Name);
  std::vector<uint8_t> ReadBinaryData(std::string_view Name);
  void WriteValue(std::string_view Name, const TRegValue& Value);
  void WriteString(std::string_view Name, std::string_view Value);
  void WriteExpandString(std::string_view Name, std::string_view Value);
  void WriteInteger(std::string_view Name, int32_t Value);
  void WriteBinaryData(std::string_view Name, const std::vector<uint8_t>& Value);
  void GetKeyNames(std::vector<std::string>& Strings);
  void GetValueNames(std::vector<std::string>& Strings);
  bool HasSubKeys();

 protected:
  std::shared_ptr<IRegistryStore> Store() const { return RegistryStore(); }
  // The key that a path is opened from (the current key or the root), and
  // the path with a leading '\' removed.
  TRegKey BaseKey(std::string_view& Key) const;
  bool Check(uint32_t Code);
  const std::string& Machine() const { return FMachine; }

 private:
  bool RootHandle(TRegKey& Root);

  HKEY FRootKey = HKEY_CURRENT_USER;
  uint32_t FAccess;
  TRegKey FCurrentKey;
  bool FHasCurrentKey = false;
  std::string FCurrentPath;
  uint32_t FLastError = 0;
  std::string FMachine;
};

}  // namespace zenta
