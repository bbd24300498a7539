// TMemIniFile: an INI file held in memory as a TIniContent (see there for the
// line rules and the case rule). The constructor loads the file when
// FileName names one (no locks, no retries); UpdateFile writes the whole
// content back, replacing the file atomically. Without a byte-order mark and
// without a given encoding the file is read as UTF-8, the Linux counterpart
// of the system's ANSI code page (see IniText.h).
//
// Reads of a missing key give the caller's default; writes replace a value
// in place or append the key to its section (the section is made at the end
// when needed). SectionExists tells whether the section is present, and
// ValueExists whether the key is, both in the section exactly as named.
// ReadSectionValues gives every line of the section, lines without "="
// included.
//
// Thread-safety: an object must not be used by two threads at once.
#pragma once

#include <string>
#include <vector>

#include "Common/source/CustomIniFile.h"
#include "Common/source/IniContent.h"
#include "Common/source/IniText.h"

namespace zenta {

class TMemIniFile : public TCustomIniFile {
 public:
  explicit TMemIniFile(std::string FileName = {}, TIniEncoding Encoding = TIniEncoding::None,
                       bool CaseSensitive = false);

  // The encoding given (None: as IniText.h reads a file without a mark).
  TIniEncoding Encoding() const { return FEncoding; }
  // The encoding the file was read in, which writing keeps (see IniText.h).
  TIniEncoding FileEncoding() const { return FFileEncoding; }
  bool CaseSensitive() const { return FContent.CaseSensitive(); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

  void Clear();
  void GetStrings(std::vector<std::string>& List) const { List = FContent.GetStrings(); }
  // Replaces the whole content by the lines (see the line rules).
  void SetStrings(const std::vector<std::string>& List) { FContent.SetStrings(List); }

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) override;
  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value) override;
  void ReadSection(const std::string& Section, std::vector<std::string>& Strings) override;
  void ReadSections(std::vector<std::string>& Strings) override;
  void ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) override;
  void EraseSection(const std::string& Section) override;
  void DeleteKey(const std::string& Section, const std::string& Ident) override;
  bool SectionExists(const std::string& Section) override;
  bool ValueExists(const std::string& Section, const std::string& Ident) override;
  void UpdateFile() override;

  // Refuses (EIniFileException, naming the section and key) a section name,
  // key or value with a line break: written out it would end its line and
  // could add sections and keys of its own when the file is read again. So
  // is a key that would not read back as itself: one holding "=" (the key
  // would end at the "=") or starting with "[" once leading blanks are left
  // out (a section line). A key starting with ";" is allowed: it writes the
  // key commented out, as the file format means it.
  // WriteString calls it before anything changes.
  static void CheckIniText(const std::string& Section, const std::string& Ident,
                           const std::string& Value);

 protected:
  const TIniContent& Content() const { return FContent; }
  TIniContent& Content() { return FContent; }
  using TCustomIniFile::SetFileName;
  void SetFileEncoding(TIniEncoding Value) { FFileEncoding = Value; }

 private:
  TIniEncoding FEncoding;
  TIniEncoding FFileEncoding;
  TIniContent FContent;
  bool FModified = false;
};

}  // namespace zenta
