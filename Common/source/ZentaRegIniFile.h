// TZentaRegIniFile: the registry-backed INI store with the value texts of
// TZentaIniFile: dates, times, date-times and floats are stored as the same
// texts (REG_SZ), in double quotes only when WithQuote is set, and read back
// through the same rules. ReadBool also takes a REG_DWORD value (non-zero is
// true) and gives the default for a missing one.
//
// Thread-safety: an object must not be used by two threads at once.
#pragma once

#include <string>

#include "Common/source/RegistryIniFile.h"

namespace zenta {

class TZentaRegIniFile : public TRegistryIniFile {
 public:
  // Callers in this system pass KEY_ALL_ACCESS.
  TZentaRegIniFile(HKEY Root, const std::string& FileName, uint32_t AAccess = KEY_ALL_ACCESS,
                   bool ReadOnly = false)
      : TRegistryIniFile(Root, FileName, AAccess, ReadOnly) {}

  bool WithQuote() const { return FWithQuote; }
  void SetWithQuote(bool Value) { FWithQuote = Value; }

  bool ReadBool(const std::string& Section, const std::string& Name, bool Default) override;
  double ReadFloat(const std::string& Section, const std::string& Name, double Default) override;
  TDateTime ReadDate(const std::string& Section, const std::string& Name,
                     TDateTime Default) override;
  TDateTime ReadDateTime(const std::string& Section, const std::string& Name,
                         TDateTime Default) override;
  TDateTime ReadTime(const std::string& Section, const std::string& Name,
                     TDateTime Default) override;
  void WriteDate(const std::string& Section, const std::string& Name, TDateTime Value) override;
  void WriteDateTime(const std::string& Section, const std::string& Name, TDateTime Value) override;
  void WriteFloat(const std::string& Section, const std::string& Name, double Value) override;
  void WriteTime(const std::string& Section, const std::string& Name, TDateTime Value) override;

 private:
  std::string Stored(const std::string& Text) const;

  bool FWithQuote = false;
};

}  // namespace zenta
