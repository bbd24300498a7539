#include "service/ClientServiceMain.h"

#include <cctype>

#include "Common/source/ZentaIniFile.h"
#include "Common/source/v16/ConstExpander.h"
#include "platform/core/SysUtils.h"
#include "service/MachineIdentifier.h"
#include "update/ZentaClientWebData.h"
#include "webservice/CheckInPassPhrase.h"

namespace zenta {

TSiteText LastConnectError;

TZentaDesktopClientWService::TZentaDesktopClientWService(TComponent* owner) : TWebService(owner) {
  SetName("ZentaDesktopClientWService");
  DisplayName = "Zenta Kullanıcı Servisi";
  Description = "Zenta Yazılımevi Uygulamalarının Sunucu ile bağlantılarını yönetir.";
  OnCreate = nullptr;
  OnComponentIsWritable =
      TServiceFlexComponentIsWritable([this](TServiceFlexBase* s, TClassFiler* f, TComponent* c,
                                             bool& w) { ServiceComponentIsWritable(s, f, c, w); },
                                      "ServiceComponentIsWritable");
  FCheckTimer = new TTimer(this);
  FCheckTimer->SetName("CheckTimer");
  FCheckTimer->SetEnabled(false);
  FCheckTimer->SetInterval(10000);
  FCheckTimer->SetOnTimer(
      TEvent<TObject*>([this](TObject* s) { CheckTimerTimer(s); }, "CheckTimerTimer"));
  SetPort(8090);
}

std::string TZentaDesktopClientWService::HostID() const {
  std::lock_guard lock(FSettingsMutex);
  return FHostID;
}

void TZentaDesktopClientWService::SetHostID(std::string v) {
  std::lock_guard lock(FSettingsMutex);
  FHostID = std::move(v);
}

std::string TZentaDesktopClientWService::DBServer() const {
  std::lock_guard lock(FSettingsMutex);
  return FDBServer;
}

void TZentaDesktopClientWService::SetDBServer(std::string v) {
  std::lock_guard lock(FSettingsMutex);
  FDBServer = std::move(v);
}

void TZentaDesktopClientWService::SetOnLive(bool v) {
  TWebService::SetOnLive(v);
  if (TZentaClientWebData* engine = ZentaClientWebData()) engine->SetOnLive(OnLive());
}

void TZentaDesktopClientWService::LoadParameters(TBasePropertyBag* properties) {
  TZentaClientWebData* engine = ZentaClientWebData();
  if (!properties && engine)
    engine->SetCatalogueSettings(TCatalogueSettings::FromRegistry(
        "SYSTEM\\CurrentControlSet\\Services\\" + Name() + "\\Parameters"));
  inherited::LoadParameters(properties);
}

bool TZentaDesktopClientWService::ServiceConnect() {
  std::lock_guard lock(FConnectMutex);
  return ConnectLocked();
}

bool TZentaDesktopClientWService::ConnectLocked() {
  std::string errorText;
  const std::string exeFolder = ExtractFilePath(ModuleFileName());
  // Expanded before the check, so that a name with constants is found.
  const std::string iniFileName =
      IniFileName().empty() ? std::string() : ExpandConst(IniFileName());
  const std::string ownFile = exeFolder + Name() + ".INI";
  std::string f;
  if (!iniFileName.empty() && FileExists(NormalizePathDelimiters(iniFileName)))
    f = iniFileName;
  else if (FileExists(ownFile))
    f = ownFile;
  else
    f = exeFolder + "DATABASE.INI";
  f = ExpandConst(f);

  // A failed attempt still resets these two to the module's own settings.
  ServiceDBServer.Store(DBServer());
  ServiceHostID.Store(HostID());

  if (Trim(f).empty() || !FileExists(NormalizePathDelimiters(f))) {
    // Every file looked for is named once: the configured one, the one named
    // after the service, then the shared one beside the executable.
    if (!iniFileName.empty()) errorText += iniFileName + " dosyası bulunamadı.(R)\r\n";
    errorText += ownFile + " dosyası bulunamadı.(R)\r\n";
    f = ExcludeTrailingPathDelimiter(exeFolder) + PathDelim + "DATABASE.INI";
    if (FileExists(f))
      errorText.clear();
    else
      errorText += f + " dosyası bulunamadı.(P)\r\n";
  }
  // Written once per change, so a retry every 10 s does not fill the log.
  if (!FCheckTimer->Enabled() && errorText != LastConnectError.Load()) {
    LogMessage(errorText, EVENTLOG_ERROR_TYPE);
    LastConnectError.Store(errorText);
  }
  if (!errorText.empty()) return false;

  LogMessage("Connection Info from " + f, EVENTLOG_INFORMATION_TYPE);
  TZentaIniFile ini(f);
  if (ServiceDBServer.Load().empty())
    ServiceDBServer.Store(ini.ReadString("Roots", "SQL_Server", ""));
  if (ServiceHostID.Load().empty()) ServiceHostID.Store(ini.ReadString("Roots", "HostID", ""));
  std::string veriDizini = ini.ReadString("Roots", "VeriDizini", "");
  // A relative folder would resolve against the service's working folder
  // "/"; it is taken from the configuration file's folder instead. A Windows
  // drive path is left as it is.
  const bool drivePath = veriDizini.size() >= 2 && veriDizini[1] == ':' &&
                         std::isalpha(static_cast<unsigned char>(veriDizini[0]));
  if (!veriDizini.empty() && !IsPathDelimiter(veriDizini[0]) && !drivePath)
    veriDizini = ExtractFilePath(NormalizePathDelimiters(f)) + veriDizini;
  const std::string dataFolder = ExcludeTrailingPathDelimiter(veriDizini);
  DataFolder.Store(dataFolder);
  EventLogView.store(ini.ReadBool("Roots", "EventLogView", true));
  // Hashed at the first check-in: hashing loads OpenSSL, some megabytes
  // resident that a site nobody checks in with never needs. Without
  // OpenSSL no check-in can be answered; that check-in logs why.
  ServiceMachineID.StoreMade(&MachineIdentifierOf,
                             MachineIdSource(dataFolder + PathDelim + "ZentaPar"));

  TZentaClientWebData* engine = ZentaClientWebData();
  if (engine) {
    engine->SetOnLive(OnLive());
    if (Trim(ServiceHostID.Load()).empty()) engine->Start();
  }
  return true;
}

void TZentaDesktopClientWService::ServiceStart(TService* sender, bool& started) {
  LoadCheckInPassPhrase(Name());
  TWebService::ServiceStart(sender, started);
  std::lock_guard lock(FConnectMutex);
  FCheckTimer->SetEnabled(false);
  if (!ConnectLocked()) FCheckTimer->SetEnabled(true);
}

void TZentaDesktopClientWService::CheckTimerTimer(TObject*) {
  std::lock_guard lock(FConnectMutex);
  // A stop or pause that came while this tick waited for the lock wins.
  if (!FCheckTimer->Enabled()) return;
  FCheckTimer->SetEnabled(false);
  if (!ConnectLocked()) FCheckTimer->SetEnabled(true);
}

void TZentaDesktopClientWService::ServiceStop(TService* sender, bool& stopped) {
  TWebService::ServiceStop(sender, stopped);
  std::lock_guard lock(FConnectMutex);
  FCheckTimer->SetEnabled(false);
  if (TZentaClientWebData* engine = ZentaClientWebData()) engine->Stop();
}

void TZentaDesktopClientWService::ServicePause(TService* sender, bool& paused) {
  if (paused) {
    std::lock_guard lock(FConnectMutex);
    FCheckTimer->SetEnabled(false);
    if (TZentaClientWebData* engine = ZentaClientWebData()) engine->Stop();
  }
  TWebService::ServicePause(sender, paused);
}

void TZentaDesktopClientWService::ServiceContinue(TService* sender, bool& continued) {
  TWebService::ServiceContinue(sender, continued);
  std::lock_guard lock(FConnectMutex);
  if (!ConnectLocked()) FCheckTimer->SetEnabled(true);
}

void TZentaDesktopClientWService::ServiceComponentIsWritable(TServiceFlexBase*, TClassFiler*,
                                                             TComponent* component,
                                                             bool& isWritable) {
  isWritable = isWritable && component != FCheckTimer;
}

}  // namespace zenta
