// TCustomIniFile: the one section/key/value interface of the settings stores
// (an INI file in memory, a registry key), so that typed value helpers and
// the class filer work on either. A section holds keys; a key holds a text,
// and typed reads and writes go through that text unless a store keeps
// typed values itself.
//
// The typed defaults here are the plain ones: integers as decimal text (read
// also as hexadecimal with "0x" or "$"), Booleans as "1"/"0" (read as an
// integer), floats and dates in the locale's form, binary data as
// hexadecimal text. An unreadable text gives the caller's default.
//
// Lists given to ReadSection, ReadSections and ReadSectionValues are cleared
// first.
//
// Thread-safety: an object must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"

namespace zenta {

class TCustomIniFile {
 public:
  explicit TCustomIniFile(std::string FileName = {}) : FFileName(std::move(FileName)) {}
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile&) = delete;
  TCustomIniFile& operator=(const TCustomIniFile&) = delete;

  // The file, or for a registry store the key path.
  const std::string& FileName() const { return FFileName; }

  virtual std::string ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) = 0;
  virtual void WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) = 0;
  virtual int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                              int32_t Default);
  virtual void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  virtual bool ReadBool(const std::string& Section, const std::string& Ident, bool Default);
  virtual void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
  virtual double ReadFloat(const std::string& Section, const std::string& Name, double Default);
  virtual void WriteFloat(const std::string& Section, const std::string& Name, double Value);
  virtual TDateTime ReadDate(const std::string& Section, const std::string& Name,
                             TDateTime Default);
  virtual TDateTime ReadDateTime(const std::string& Section, const std::string& Name,
                                 TDateTime Default);
  virtual TDateTime ReadTime(const std::string& Section, const std::string& Name,
                             TDateTime Default);
  virtual void WriteDate(const std::string& Section, const std::string& Name, TDateTime Value);
  virtual void WriteDateTime(const std::string& Section, const std::string& Name, TDateTime Value);
  virtual void WriteTime(const std::string& Section, const std::string& Name, TDateTime Value);
  // Replaces Value with the stored bytes; returns their number (0 when the
  // key is missing or unreadable).
  virtual size_t ReadBinaryStream(const std::string& Section, const std::string& Name,
                                  std::vector<uint8_t>& Value);
  virtual void WriteBinaryStream(const std::string& Section, const std::string& Name,
                                 const std::vector<uint8_t>& Value);

  virtual void ReadSection(const std::string& Section, std::vector<std::string>& Strings) = 0;
  virtual void ReadSections(std::vector<std::string>& Strings) = 0;
  virtual void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) = 0;
  virtual void EraseSection(const std::string& Section) = 0;
  virtual void DeleteKey(const std::string& Section, const std::string& Ident) = 0;
  // Defaults: the section has keys; the key is among ReadSection's names.
  virtual bool SectionExists(const std::string& Section);
  virtual bool ValueExists(const std::string& Section, const std::string& Ident);
  // Carries the content to its file or key.
  virtual void UpdateFile() = 0;

 protected:
  void SetFileName(std::string FileName) { FFileName = std::move(FileName); }

 private:
  std::string FFileName;
};

}  // namespace zenta
