#include "Common/source/MemIniFile.h"

#include <fstream>
#include <iterator>

#include "Common/source/IniFileIO.h"
#include "platform/core/SysUtils.h"

namespace zenta {

TMemIniFile::TMemIniFile(std::string FileName, TIniEncoding Encoding, bool CaseSensitive)
    : TCustomIniFile(std::move(FileName)), FEncoding(Encoding), FContent(CaseSensitive) {
  const std::string path = NormalizePathDelimiters(this->FileName());
  if (!path.empty() && FileExists(path)) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    FContent.SetStrings(DecodeTextLines(bytes, FEncoding));
  }
}

void TMemIniFile::Clear() {
  FContent.Clear();
  FModified = true;
}

std::string TMemIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                    const std::string& Default) {
  const std::string* v = FContent.Find(Section, Ident);
  return v ? *v : Default;
}

void TMemIniFile::WriteString(const std::string& Section, const std::string& Ident,
                              const std::string& Value) {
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
                     EncodeTextLines(FContent.GetStrings(), FEncoding));
  FModified = false;
}

}  // namespace zenta
