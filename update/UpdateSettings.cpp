/*
 * Moves the persistent update settings between a TUpdateStatus and the site's INI file.
 * ReadUpdateSettings and WriteUpdateSettings do the transfer and let exceptions through; the Load
 * and Save forms wrap them and turn a std::exception into a recorded error and false. The key
 * names must stay the same in both directions, and DownloadedVersion is written here but not read
 * back.
 */
#include "update/UpdateSettings.h"

#include "Common/source/IniVariant.h"
#include "Common/source/ZentaIniFile.h"
#include "Common/source/v16/ProgramEvents.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

std::string Combine(const std::string& a, const std::string& b) {
  // A rooted b replaces a entirely, and an empty a adds no delimiter, so the result stays
  // relative.
  if (!b.empty() && b[0] == PathDelim) return b;
  if (a.empty()) return b;
  return IncludeTrailingPathDelimiter(a) + b;
}

std::string CheckedDataFolder(const std::string& DataFolder) {
  // Delimiters are normalised before the trailing one is cut, so a folder ending in '\' is handled
  // like one ending in '/'.
  std::string dir = ExcludeTrailingPathDelimiter(NormalizePathDelimiters(Trim(DataFolder)));
  if (dir.empty()) throw EZentaException("The data folder of the site is not known");
  return dir;
}

}  // namespace

std::string UpdateSettingsPath(const std::string& DataFolder) {
  return Combine(Combine(CheckedDataFolder(DataFolder), "ZentaSys"), "ZentaInformation.ini");
}

// Values are set one at a time, so if a read raises midway, the fields before it have already
// changed.
void ReadUpdateSettings(TUpdateStatus& Status, const std::string& DataFolder) {
  const char* s = UpdateSettingsSection;
  TZentaIniFile ini(UpdateSettingsPath(DataFolder));
  Status.SetFamilyCode(ini.ReadString(s, "ProgramFamily", ""));
  Status.SetDownloadTime(ini.ReadDateTime(s, "DownloadSchedule", NullDate));
  Status.SetInstallTime(ini.ReadDateTime(s, "InstallSchedule", NullDate));
  Status.SetInstallAfterDownload(ini.ReadBool(s, "InstallAfterDownload", false));
  Status.SetMAGDate(ini.ReadDateTime(s, "MAGTarihi", NullDate));
  Status.SetInstallLoginInfo(ini.ReadString(s, "LoginInfo", ""));
  Status.SetDownloadPath(
      ini.ReadString(s, "MediaPath", CheckedDataFolder(DataFolder) + PathDelim + "CLIENT"));
}

void WriteUpdateSettings(const TUpdateStatus& Status, const std::string& DataFolder) {
  const char* s = UpdateSettingsSection;
  TZentaIniFile ini(UpdateSettingsPath(DataFolder));
  ini.WriteString(s, "ProgramFamily", Status.FamilyCode());
  ini.WriteDateTime(s, "DownloadSchedule", Status.DownloadTime());
  ini.WriteDateTime(s, "InstallSchedule", Status.InstallTime());
  IniWriteBoolText(ini, s, "InstallAfterDownload", Status.InstallAfterDownload(), "True");
  ini.WriteDateTime(s, "MAGTarihi", Status.MAGDate());
  ini.WriteString(s, "LoginInfo", Status.InstallLoginInfo());
  ini.WriteString(s, "MediaPath", Status.DownloadPath());
  // In other states the key is not touched, so saving settings during a download does not record a
  // version that is not complete yet.
  if (Status.State() == TUpdateState::DownloadComplete)
    ini.WriteString(s, "DownloadedVersion", Status.Version());
  // Comes after all the writes so that one update carries the whole set.
  ini.UpdateFile();
}

void RecordUpdateError(TUpdateStatus& Status, int32_t ErrorCode, uint32_t EventId,
                       const std::string& Message) {
  Status.SetErrorCode(ErrorCode);
  Status.SetErrorText(Message);
  ReportProgramEvent(EventId, Message, 2, 3);
}

bool LoadUpdateSettings(TUpdateStatus& Status, const std::string& DataFolder) {
  try {
    ReadUpdateSettings(Status, DataFolder);
    return true;
  } catch (const std::exception& e) {
    // The same number serves as status error code and event id, which ties the log entry to the
    // status.
    RecordUpdateError(Status, UpdateLoadErrorCode, UpdateLoadErrorCode, e.what());
    return false;
  }
}

bool SaveUpdateSettings(TUpdateStatus& Status, const std::string& DataFolder) {
  try {
    WriteUpdateSettings(Status, DataFolder);
    return true;
  } catch (const std::exception& e) {
    RecordUpdateError(Status, UpdateSaveErrorCode, UpdateSaveErrorCode, e.what());
    return false;
  }
}

}  // namespace zenta
