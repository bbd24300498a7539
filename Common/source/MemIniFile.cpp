/*
 * Keeps an INI file as lines in memory: the constructor reads and decodes the file, the methods
 * work on FContent, and UpdateFile encodes and writes everything back. Changes reach the disk only
 * through UpdateFile, which writes whether or not FModified is set. The flag merely records that
 * something may have changed since the last write.
 */
#include "Common/source/MemIniFile.h"

#include "Common/source/IniFileIO.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

TMemIniFile::TMemIniFile(std::string FileName, TIniEncoding Encoding, bool CaseSensitive)
    : TCustomIniFile(std::move(FileName)),
      FEncoding(Encoding),
      FFileEncoding(Encoding),
      FContent(CaseSensitive) {
  // The this-> matters: the bare name is the constructor parameter, whose text has already been
  // moved into the base class.
  const std::string path = NormalizePathDelimiters(this->FileName());
  if (path.empty()) return;
  std::string bytes;
  uint32_t code = TryReadUnlocked(path, bytes);
  // A missing file or folder is a normal start with empty content; other errors throw, so that an
  // unreadable file is not taken for an empty one and later overwritten.
  if (code == win32::ERROR_FILE_NOT_FOUND || code == win32::ERROR_PATH_NOT_FOUND) return;
  if (code != win32::ERROR_SUCCESS)
    throw EFOpenError("Cannot open file \"" + this->FileName() + "\". " + IniFileErrorText(code) +
                      ".");
  // FFileEncoding receives the encoding actually found, for UpdateFile to write in; FEncoding
  // keeps what the caller asked for.
  FContent.SetStrings(DecodeTextLines(bytes, FEncoding, &FFileEncoding));
}

void TMemIniFile::Clear() {
  FContent.Clear();
  FModified = true;
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) {
  const std::string* v = FContent.Find(Section, Ident);
  // A key present with an empty value gives the empty text, not the default.
  return v ? *v : Default;
}

void TMemIniFile::CheckIniText(const std::string& Section, const std::string& Ident,
                               const std::string& Value) {
  auto breaks = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  // Section, key and value are checked in this order, and the first fault found names the error.
  // The key's "=" and "[" are looked at only when there is no line break.
  const char* what = breaks(Section) ? "section name" : breaks(Ident) ? "key" : nullptr;
  if (!what && breaks(Value)) what = "value";
  std::string reason = " holds a line break, which an INI file cannot keep";
  if (!what) {
    // Leading blanks do not hide a bracket: "  [a" is refused, while "a[0]" is allowed.
    size_t first = Ident.find_first_not_of(" \t");
    if (Ident.find('=') != std::string::npos)
      what = "key", reason = " holds \"=\", which would end the key when the file is read";
    else if (first != std::string::npos && Ident[first] == '[')
      what = "key", reason = " starts with \"[\", which would be read as a section";
  }
  if (!what) return;
  std::string shownSection = Section, shownIdent = Ident;
  // Line breaks become blanks, which keeps the error message on one line.
  for (std::string* s : {&shownSection, &shownIdent})
    for (char& c : *s)
      if (c == '\r' || c == '\n') c = ' ';
  throw EIniFileException("Cannot write [" + shownSection + "]" + shownIdent + ": the " + what +
                          reason);
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident,
                              const std::string& Value) {
  // Must come first: a refused text then leaves both the content and FModified as they were.
  CheckIniText(Section, Ident, Value);
  FContent.Write(Section, Ident, Value);
  FModified = true;
}

void TMemIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  Strings = FContent.KeyNames(Section);
}

void TMemIniFile::ReadSections(std::vector<std::string>& Strings) {
  Strings = FContent.SectionNames();
}

void TMemIniFile::ReadSectionValues(const std::string& Section, std::vector<std::string>& Strings) {
  Strings = FContent.SectionLines(Section);
}

void TMemIniFile::EraseSection(const std::string& Section) {
  // Unlike Clear and WriteString, which set the flag even when nothing differs, the erasing
  // methods set it only when the content reports a removal.
  if (FContent.EraseSection(Section)) FModified = true;
}

void TMemIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  if (FContent.DeleteKey(Section, Ident)) FModified = true;
}

bool TMemIniFile::SectionExists(const std::string& Section) { return FContent.HasSection(Section); }

bool TMemIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  return FContent.HasKey(Section, Ident);
}

void TMemIniFile::UpdateFile() {
  ReplaceFileContent(NormalizePathDelimiters(FileName()),
                     EncodeTextLines(FContent.GetStrings(), FFileEncoding));
  // Cleared only after the write has returned, so an exception leaves the changes marked as
  // unsaved.
  FModified = false;
}

}  // namespace zenta
