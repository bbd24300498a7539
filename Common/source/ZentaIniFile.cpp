/*
 * Keeps an INI file in memory, with layered lookup on reading and a locked, optionally merging
 * save. LoadFile fills the content and the constructor then takes a copy in FOriginalValues, the
 * base that later changes are measured against. ReadString asks the master file, the section of
 * the remote client, the plain section and the inherited file in turn, and the typed readers
 * convert its text. Writes change memory only, until UpdateFile stores them and renews the base.
 * Loading and saving both wait on a file that is in use, for a time set by FOpenTimeOut.
 */
#include "Common/source/ZentaIniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Common/source/IniFileIO.h"
#include "Common/source/IniValueText.h"
#include "Common/source/v16/HostServices.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

namespace {

using Clock = std::chrono::steady_clock;

// Pause between two tries while the file is in use by another.
constexpr auto RetryDelay = std::chrono::milliseconds(5);

// Fractions are cut off, so 2.9 seconds count as 2. The steady clock keeps the wait independent of
// changes to the system time.
int64_t WholeSecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

[[noreturn]] void RaiseFileOpenError(const std::string& fileName, uint32_t code) {
  throw EFOpenError("Cannot open file \"" + fileName + "\". " + IniFileErrorText(code) + ".");
}

}  // namespace

// The order matters: the copy in FOriginalValues must be taken after the load, or every loaded
// value would look like a change of this object. The load is called with its class name, so it
// runs this class's version even during construction.
TZentaIniFile::TZentaIniFile(const std::string& FileName, TIniEncoding Encoding, bool CaseSensitive)
    : TMemIniFile(std::string(), Encoding, CaseSensitive), FOriginalValues(CaseSensitive) {
  TZentaIniFile::LoadFile(FileName);
  SetFileName(FileName);
  FOriginalValues = Content();
}

void TZentaIniFile::LoadFile(const std::string& FileName) {
  const std::string path = NormalizePathDelimiters(FileName);
  struct stat st;
  // Only a missing file loads as empty; a folder or device there is an
  // error, and so is a file that cannot be looked at (a folder on the way
  // that refuses access): its settings must not silently become defaults.
  if (path.empty()) return;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    RaiseFileOpenError(FileName, Win32ErrorFromErrno(errno));
  }
  Clock::time_point start = Clock::now();
  std::string bytes;
  uint32_t err;
  for (;;) {
    err = TryReadLocked(path, bytes);
    if (err == win32::ERROR_SUCCESS) break;
    // The file can vanish between the check above and this read; that counts as missing too. These
    // early returns leave the content held so far as it is.
    if (err == win32::ERROR_FILE_NOT_FOUND || err == win32::ERROR_PATH_NOT_FOUND) return;
    if (err != win32::ERROR_SHARING_VIOLATION) RaiseFileOpenError(FileName, err);
    std::this_thread::sleep_for(RetryDelay);
    // Only a sharing violation gets here. A timeout of 0 or less allows one try and one pause;
    // with a timeout of 2 the loop ends once 3 whole seconds have passed, since 2 is not greater
    // than 2.
    if (FOpenTimeOut <= 0 || WholeSecondsSince(start) > FOpenTimeOut) break;
  }
  if (err != win32::ERROR_SUCCESS) RaiseFileOpenError(FileName, err);
  TIniEncoding found;
  SetStrings(DecodeTextLines(bytes, Encoding(), &found));
  SetFileEncoding(found);
  SetModified(false);
}

// The cached section name was worked out under the old setting, so it is dropped.
void TZentaIniFile::SetWithRemoteSession(bool Value) {
  FWithRemoteSession = Value;
  FLastSection.clear();
  FLastRemoteSection.clear();
}

// In a remote session, section "Options" for client "PC1" becomes "PC1\Options"; without a client
// name it stays as given. The last answer is cached, so repeated access to one section asks for
// the client name once. The reference returned may point into that cache and changes with the next
// call for another section.
const std::string& TZentaIniFile::ResolveSection(const std::string& Section) {
  // During a merge, names are taken literally and the cache is left alone.
  if (FMerging) return Section;
  if (Section == FLastSection) return FLastRemoteSection;
  std::string resolved = Section;
  if (FWithRemoteSession && IsRemoteSession()) {
    std::string client = ClientComputerName();
    if (!client.empty()) resolved = client + "\\" + Section;
  }
  FLastSection = Section;
  FLastRemoteSection = std::move(resolved);
  return FLastRemoteSection;
}

std::string TZentaIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                      const std::string& Default) {
  // Passed as the default so that a missing key can be told from one stored with an empty value.
  const std::string marker(IniEmptyMarker);
  if (FMasterIni) {
    std::string v = FMasterIni->ReadString(Section, Ident, marker);
    if (v != marker) return v;
  }
  const std::string resolved = ResolveSection(Section);
  std::string v = TMemIniFile::ReadString(resolved, Ident, marker);
  // The client's section overrides single keys only; a key it lacks is taken from the plain
  // section.
  if (v == marker && resolved != Section && ValueExists(Section, Ident))
    v = TMemIniFile::ReadString(Section, Ident, marker);
  if (v == marker && FInheritedIni) v = FInheritedIni->ReadString(Section, Ident, marker);
  return v == marker ? Default : v;
}

// In a remote session the value goes to the client's section and the plain one keeps its own. A
// key that FMasterIni also has still reads as the master's value afterwards.
void TZentaIniFile::WriteString(const std::string& Section, const std::string& Ident,
                                const std::string& Value) {
  CheckIniText(Section, Ident, Value);
  // A key once kept commented out gives way to the real one.
  if (ValueExists(Section, ";" + Ident)) TMemIniFile::DeleteKey(Section, ";" + Ident);
  TMemIniFile::WriteString(ResolveSection(Section), Ident, Value);
}

void TZentaIniFile::ReadSection(const std::string& Section, std::vector<std::string>& Strings) {
  TMemIniFile::ReadSection(ResolveSection(Section), Strings);
  // The two sections are not combined: a single key in the client's section hides all plain ones
  // from the list, although ReadString still finds them. The master and inherited files are not
  // listed.
  if (Strings.empty()) TMemIniFile::ReadSection(Section, Strings);
}

void TZentaIniFile::ReadSectionValues(const std::string& Section,
                                      std::vector<std::string>& Strings) {
  TMemIniFile::ReadSectionValues(ResolveSection(Section), Strings);
  if (Strings.empty()) TMemIniFile::ReadSectionValues(Section, Strings);
}

// Going through ReadString gives the typed readers the same lookup order. Text that cannot be
// converted yields Default, not an error.
bool TZentaIniFile::ReadBool(const std::string& Section, const std::string& Name, bool Default) {
  bool v;
  return TryIniTextToBool(ReadString(Section, Name, ""), v) ? v : Default;
}

double TZentaIniFile::ReadFloat(const std::string& Section, const std::string& Name,
                                double Default) {
  double v;
  return TryIniTextToFloat(ReadString(Section, Name, ""), v) ? v : Default;
}

TDateTime TZentaIniFile::ReadDateTime(const std::string& Section, const std::string& Name,
                                      TDateTime Default) {
  TDateTime v;
  return TryIniTextToDateTime(ReadString(Section, Name, ""), v) ? v : Default;
}

TDateTime TZentaIniFile::ReadDate(const std::string& Section, const std::string& Name,
                                  TDateTime Default) {
  // The cut applies to Default as well, so a time of day passed in it is lost.
  return DateOf(ReadDateTime(Section, Name, Default));
}

TDateTime TZentaIniFile::ReadTime(const std::string& Section, const std::string& Name,
                                  TDateTime Default) {
  return TimeOf(ReadDateTime(Section, Name, Default));
}

void TZentaIniFile::WriteDate(const std::string& Section, const std::string& Name,
                              TDateTime Value) {
  WriteString(Section, Name, QuoteIniText(IniDateText(Value)));
}

void TZentaIniFile::WriteDateTime(const std::string& Section, const std::string& Name,
                                  TDateTime Value) {
  WriteString(Section, Name, QuoteIniText(IniDateTimeText(Value)));
}

void TZentaIniFile::WriteTime(const std::string& Section, const std::string& Name,
                              TDateTime Value) {
  WriteString(Section, Name, QuoteIniText(IniTimeText(Value)));
}

void TZentaIniFile::WriteFloat(const std::string& Section, const std::string& Name, double Value) {
  WriteString(Section, Name, IniFloatText(Value));
}

// Reads the file, merges and replaces it under one acquisition of the writer, so the merge works
// on the same content that it overwrites. Any failure to acquire raises before memory or the saved
// base is touched.
void TZentaIniFile::UpdateFile() {
  const std::string& fileName = FileName();
  const std::string path = NormalizePathDelimiters(fileName);
  Clock::time_point start = Clock::now();
  TIniFileWriter writer;
  // Lets a missing file or folder be created once; if the next try still reports it missing, the
  // error is raised below instead of looping.
  bool create = false;
  uint32_t err;
  for (;;) {
    err = writer.TryAcquire(path, create);
    if (err == win32::ERROR_SUCCESS) break;
    // Making the file or its folder is no waiting: try again at once.
    if (err == win32::ERROR_FILE_NOT_FOUND && !create) {
      create = true;
      continue;
    }
    if (err == win32::ERROR_PATH_NOT_FOUND && !create) {
      if (!ForceDirectories(ExtractFileDir(path)))
        RaiseFileOpenError(fileName, Win32ErrorFromErrno(errno));
      create = true;
      continue;
    }
    if (err != win32::ERROR_SHARING_VIOLATION) RaiseFileOpenError(fileName, err);
    std::this_thread::sleep_for(RetryDelay);
    if (FOpenTimeOut <= 0 || WholeSecondsSince(start) > FOpenTimeOut) break;
  }
  if (err != win32::ERROR_SUCCESS) RaiseFileOpenError(fileName, err);

  std::vector<std::string> lines;
  // The file keeps the encoding it has on disk now (a new file: the given one).
  const std::string onDisk = writer.ReadAll();
  TIniEncoding found = Encoding();
  // Uses the same case rule as this object, so that names match alike in both contents.
  TIniContent disk(CaseSensitive());
  disk.SetStrings(DecodeTextLines(onDisk, Encoding(), &found));
  if (onDisk.empty()) found = FileEncoding();
  // Without FSaveOnlyModified the memory content replaces the whole file, including what others
  // have written since the load. Otherwise the changes are merged into what is on disk now.
  if (!FSaveOnlyModified) {
    GetStrings(lines);
  } else {
    Merge(disk);
    lines = disk.GetStrings();
  }
  writer.Replace(EncodeTextLines(lines, found));
  SetFileEncoding(found);
  writer.Release();
  // Takes the merged lines into memory, so that values written by others become visible here. It
  // must come before the base is renewed below.
  if (FSaveOnlyModified) SetStrings(lines);
  SetModified(false);
  // What is on disk now is the base of the next update; comparing against
  // the content at construction would take values read back from the file
  // for changes of this object and write them over newer ones.
  FOriginalValues = Content();
}

}  // namespace zenta
