// INI files come from administrators, other processes and older sites: any
// bytes load without a crash, a hang or runaway memory, in every encoding,
// and what is written back reads back as the same content.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Common/source/IniContent.h"
#include "Common/source/IniText.h"
#include "Common/source/ZentaIniFile.h"
#include "platform/core/Exceptions.h"

namespace {
std::string gDir;
void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(gDir, ec);
}

std::vector<std::string> Parsed(std::string_view bytes, zenta::TIniEncoding encoding,
                                zenta::TIniEncoding* found = nullptr) {
  zenta::TIniContent content;
  content.SetStrings(zenta::DecodeTextLines(bytes, encoding, found));
  return content.GetStrings();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = (std::filesystem::temp_directory_path() / "zenta-inifuzz-XXXXXX").string();
  if (::mkdtemp(gDir.data()) == nullptr) std::abort();
  std::atexit(&RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using zenta::TIniEncoding;
  for (TIniEncoding e : {TIniEncoding::None, TIniEncoding::UTF8, TIniEncoding::UTF16LE,
                         TIniEncoding::UTF16BE, TIniEncoding::Ansi}) {
    TIniEncoding found = e;
    const std::vector<std::string> once = Parsed(bytes, e, &found);
    // Written out in the encoding it was read in and read again, the content
    // is the same; UTF-16 cannot carry bytes that are no UTF-8, so there it
    // holds from the first write.
    const std::vector<std::string> twice = Parsed(zenta::EncodeTextLines(once, found), e, &found);
    const bool utf16 = found == TIniEncoding::UTF16LE || found == TIniEncoding::UTF16BE;
    if (!utf16 && twice != once) __builtin_trap();
    if (Parsed(zenta::EncodeTextLines(twice, found), e) != twice) __builtin_trap();
  }

  // The file store: load, read everything, change a key and merge it back.
  const std::string path = gDir + "/fuzz.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    zenta::TZentaIniFile ini(path);
    ini.SetOpenTimeOut(0);
    std::vector<std::string> sections, values;
    ini.ReadSections(sections);
    for (const std::string& s : sections) ini.ReadSectionValues(s, values);
    // The merge writes and flushes a file: for every eighth input only, so
    // that the parsers above get most of the time.
    if (size % 8 != 0) return 0;
    const std::string section = sections.empty() ? std::string("S") : sections.front();
    ini.WriteString(section, "fuzz", "1");
    ini.UpdateFile();
    zenta::TZentaIniFile back(path);
    if (back.ReadString(section, "fuzz", "") != "1") __builtin_trap();
  } catch (const zenta::Exception&) {
  }
  return 0;
}
