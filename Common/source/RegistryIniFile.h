// TRegistryIniFile: the INI interface on one registry key, which plays the
// part of the file. A section is a subkey (made on first write), a key a
// value name. Strings are REG_SZ; WriteInteger stores REG_DWORD unless the
// value already exists as REG_SZ (then its decimal text); ReadInteger reads
// REG_DWORD, or REG_SZ as decimal text (the default when unreadable);
// reading a string from a value of another type raises
// ERegistryException. ReadSections lists subkeys, ReadSection value names,
// ReadSectionValues "name=text" lines where a string is its text, a
// REG_DWORD "dword:" and eight lower-case hexadecimal digits, and any other
// type "hex:" and its raw bytes as lower-case hexadecimal pairs separated by
// commas (the .reg notation). SectionExists tells whether the subkey exists.
// EraseSection deletes the subkey with everything below it (the key itself,
// section "", is never erased), DeleteKey the value; UpdateFile does nothing (every write is stored
// at once).
//
// The key is opened directly under the given root: nothing is made under
// HKEY_CURRENT_USER on the way. Read-only opens with KEY_READ (plus the view
// flags of Access); otherwise the key is created when missing. When the key
// cannot be opened, reads give their defaults and writes raise
// ERegistryException.
//
// Thread-safety: an object must not be used by two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/source/CustomIniFile.h"
#include "platform/store/RegistryStore.h"

namespace zenta {

class TRegistryIniFile : public TCustomIniFile {
 public:
  TRegistryIniFile(HKEY Root, const std::string& FileName, uint32_t Access = KEY_ALL_ACCESS,
                   bool ReadOnly = false);

  HKEY RootKey() const { return FRoot; }
  bool Opened() const { return FOpened; }
  uint32_t LastError() const { return FLastError; }
  // The type of a value, REG_NONE when it (or its section) does not exist.
  uint32_t ValueType(const std::string& Section, const std::string& Ident);

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                      int32_t Default) override;
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) override;
  size_t ReadBinaryStream(const std::string& Section, const std::string& Name,
                          std::vector<uint8_t>& Value) override;
  void WriteBinaryStream(const std::string& Section, const std::string& Name,
                         const std::vector<uint8_t>& Value) override;
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) override;
  void ReadSections(std::vector<std::string>& Strings) override;
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) override;
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;
  bool SectionExists(const std::string& Section) override;
  bool ValueExists(const std::string& Section, const std::string& Ident) override;
  void UpdateFile() override {}

 protected:
  // The value, or false when it or its section is missing.
  bool QueryValue(const std::string& Section, const std::string& Ident, TRegValue& Value);
  void SetValue(const std::string& Section, const std::string& Ident, const TRegValue& Value);

 private:
  bool OpenSection(const std::string& Section, TRegKey& Key);

  HKEY FRoot;
  uint32_t FAccess;
  TRegKey FKey;
  bool FOpened = false;
  uint32_t FLastError = 0;
};

}  // namespace zenta
