// The update settings store: the part of the engine's TUpdateStatus that
// survives a restart, in <DataFolder>/ZentaSys/ZentaInformation.ini,
// section [Update], shared with the desktop applications of the site and
// therefore always written through the merging TZentaIniFile.
//
//   ProgramFamily        FamilyCode            string, default ""
//   DownloadSchedule     DownloadTime          date-time, default the null date
//   InstallSchedule      InstallTime           date-time, default the null date
//   InstallAfterDownload InstallAfterDownload  "True"/"False", default false
//   MAGTarihi            MAGDate               date-time, default the null date
//   LoginInfo            InstallLoginInfo      string, default ""
//   MediaPath            DownloadPath          string, default <DataFolder>/CLIENT
//   DownloadedVersion    Version               written only in DownloadComplete
//
// A '\' in DataFolder counts as a path delimiter. An empty DataFolder is
// refused (the file would land relative to the working folder).
//
// Failures: LoadUpdateSettings and SaveUpdateSettings record any failure in
// the status (ErrorCode 33 or 36, ErrorText the message), report program
// event 33 or 36 (kind error, category 3) and answer false; the Read/Write
// forms raise instead.
//
// Thread-safety: the functions may run on any thread; the caller guards the
// status it hands in. Two processes saving at once are serialised by the
// file's writers' lock.
#pragma once

#include <string>

#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

constexpr const char* UpdateSettingsSection = "Update";
constexpr uint32_t UpdateLoadErrorCode = 33;
constexpr uint32_t UpdateSaveErrorCode = 36;

// <DataFolder>/ZentaSys/ZentaInformation.ini; a rooted part replaces what
// comes before it.
std::string UpdateSettingsPath(const std::string& DataFolder);

void ReadUpdateSettings(TUpdateStatus& Status, const std::string& DataFolder);
void WriteUpdateSettings(const TUpdateStatus& Status, const std::string& DataFolder);

bool LoadUpdateSettings(TUpdateStatus& Status, const std::string& DataFolder);
bool SaveUpdateSettings(TUpdateStatus& Status, const std::string& DataFolder);

// Records a failure in the status and reports it as a program event with
// the same id (kind error, category 3).
void RecordUpdateError(TUpdateStatus& Status, int32_t ErrorCode, uint32_t EventId,
                       const std::string& Message);

}  // namespace zenta
