// TWebService: a flexible service module that carries an HTTP server. The
// server hands every request to the web request handler; the host knows
// nothing of SOAP. Its settings (Port, IniFileName, OnLive, ...) come from
// the install command line, live under the service's registry parameters
// and are read back at every start.
//
// Which thread runs what: the install handler on the main thread; start,
// stop, pause and continue on the service's worker thread, one at a time;
// requests on the server's pool of threads.
//
// The server is made at the first start, owned by the module and kept to
// the end of the process. Its address and limits are stored settings
// applied at every start (a number of 0 or less: the default; see
// THttpServer): ThreadPoolSize (one thread per processor), PinPoolThreads
// (False; True: such a pool keeps one thread on each processor), MaxConnection
// (4096), MaxConnectionsPerClient (64), ReadTimeout (30 s), RequestDeadline
// (10 s), MaxRequestSize (256 KiB), RequestBodyBudget (32 MiB), BindAddress
// (every address) and AllowedClients (everyone). A bad address fails the
// start with an error naming it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/HttpServer.h"
#include "service/SvcMgrFlex.h"

namespace zenta {

class TClassFiler;

// Event-log kinds as a flag mask, stored as text with the prefix "evc"; no
// names are registered, so its only text is "".
const TTypeInfo& TypeInfoEventLogTypes();

// The component that holds the HTTP server, so that the module owns it.
class THTTPServerComponent : public TComponent {
  ZENTA_CLASS(THTTPServerComponent, TComponent)
 public:
  explicit THTTPServerComponent(TComponent* owner) : TComponent(owner) {}
  THttpServer Server;
};

class TWebService : public TServiceFlex {
  ZENTA_CLASS(TWebService, TServiceFlex)
 public:
  explicit TWebService(TComponent* owner);

  uint32_t ActiveEventLogs() const { return FActiveEventLogs; }
  virtual void SetActiveEventLogs(uint32_t v) { FActiveEventLogs = v; }
  const std::string& IniFileName() const { return FIniFileName; }
  virtual void SetIniFileName(std::string v) { FIniFileName = std::move(v); }
  bool OnLive() const { return FOnLive; }
  virtual void SetOnLive(bool v) { FOnLive = v; }
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t v) { FPort = v; }
  const std::string& HostName() const { return FHostName; }
  virtual void SetHostName(std::string v) { FHostName = std::move(v); }
  int32_t MaxConnection() const { return FMaxConnection; }
  virtual void SetMaxConnection(int32_t v) { FMaxConnection = v; }
  int32_t ThreadPoolSize() const { return FThreadPoolSize; }
  virtual void SetThreadPoolSize(int32_t v) { FThreadPoolSize = v; }
  bool PinPoolThreads() const { return FPinPoolThreads; }
  void SetPinPoolThreads(bool v) { FPinPoolThreads = v; }
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t v) { FReadTimeout = v; }
  int32_t MaxRequestSize() const { return FMaxRequestSize; }
  void SetMaxRequestSize(int32_t v) { FMaxRequestSize = v; }
  int32_t MaxConnectionsPerClient() const { return FMaxConnectionsPerClient; }
  void SetMaxConnectionsPerClient(int32_t v) { FMaxConnectionsPerClient = v; }
  int32_t RequestDeadline() const { return FRequestDeadline; }
  void SetRequestDeadline(int32_t v) { FRequestDeadline = v; }
  int32_t RequestBodyBudget() const { return FRequestBodyBudget; }
  void SetRequestBodyBudget(int32_t v) { FRequestBodyBudget = v; }
  const std::string& BindAddress() const { return FBindAddress; }
  void SetBindAddress(std::string v) { FBindAddress = std::move(v); }
  const std::string& AllowedClients() const { return FAllowedClients; }
  void SetAllowedClients(std::string v) { FAllowedClients = std::move(v); }

  // The server, nullptr until it is made.
  THttpServer* Server() const { return FServer ? &FServer->Server : nullptr; }

  // The handlers the module binds (a descendant overrides them).
  virtual void ServiceCreate(TObject* sender);
  virtual void ServiceBeforeInstall(TService* sender);
  virtual void ServiceStart(TService* sender, bool& started);
  virtual void ServiceStop(TService* sender, bool& stopped);
  virtual void ServicePause(TService* sender, bool& paused);
  virtual void ServiceContinue(TService* sender, bool& continued);
  virtual void ServiceWriteUserDefProps(TServiceFlexBase* sender, TClassFiler* filer);
  virtual void ServiceReadUserDefProps(TServiceFlexBase* sender, TClassFiler* filer);

  // Runs the create handler (OnCreate) once the module is loaded.
  void Loaded() override;

  static void DescribeProperties(TPropertyBuilder<TWebService>& p) {
    using W = TWebService;
    p.Prop("IniFileName", &W::IniFileName, &W::SetIniFileName);
    p.Prop("Port", &W::Port, &W::SetPort);
    p.Prop("HostName", &W::HostName, &W::SetHostName);
    p.Prop("ThreadPoolSize", &W::ThreadPoolSize, &W::SetThreadPoolSize);
    p.Prop("PinPoolThreads", &W::PinPoolThreads, &W::SetPinPoolThreads);
    p.Prop("MaxConnection", &W::MaxConnection, &W::SetMaxConnection);
    p.Prop("OnLive", &W::OnLive, &W::SetOnLive);
    p.Prop("ReadTimeout", &W::ReadTimeout, &W::SetReadTimeout);
    p.Prop("MaxRequestSize", &W::MaxRequestSize, &W::SetMaxRequestSize);
    p.Prop("MaxConnectionsPerClient", &W::MaxConnectionsPerClient, &W::SetMaxConnectionsPerClient);
    p.Prop("RequestDeadline", &W::RequestDeadline, &W::SetRequestDeadline);
    p.Prop("RequestBodyBudget", &W::RequestBodyBudget, &W::SetRequestBodyBudget);
    p.Prop("BindAddress", &W::BindAddress, &W::SetBindAddress);
    p.Prop("AllowedClients", &W::AllowedClients, &W::SetAllowedClients);
  }

  static constexpr int32_t DefaultReadTimeout = THttpServer::DefaultReadTimeout;
  static constexpr int32_t DefaultMaxRequestSize = THttpServer::DefaultMaxRequestSize;
  static constexpr int32_t DefaultMaxConnection = THttpServer::DefaultMaxConnections;
  static constexpr int32_t DefaultMaxConnectionsPerClient =
      THttpServer::DefaultMaxConnectionsPerClient;
  static constexpr int32_t DefaultRequestDeadline = THttpServer::DefaultRequestDeadline;
  static constexpr int32_t DefaultRequestBodyBudget = THttpServer::DefaultRequestBodyBudget;

 private:
  void MakeServer();

  int32_t FPort = 0;
  bool FOnLive = true;
  std::string FIniFileName;
  uint32_t FActiveEventLogs = 0;
  THTTPServerComponent* FServer = nullptr;
  std::string FHostName;
  int32_t FMaxConnection = DefaultMaxConnection;
  int32_t FThreadPoolSize = 0;
  bool FPinPoolThreads = false;
  int32_t FReadTimeout = DefaultReadTimeout;
  int32_t FMaxRequestSize = DefaultMaxRequestSize;
  int32_t FMaxConnectionsPerClient = DefaultMaxConnectionsPerClient;
  int32_t FRequestDeadline = DefaultRequestDeadline;
  int32_t FRequestBodyBudget = DefaultRequestBodyBudget;
  std::string FBindAddress;
  std::string FAllowedClients;
};

// Registers the host's help procedure and the Boolean-words startup
// procedure (which also runs once right away); Finalize removes the help.
void InitializeWebServiceBase();
void FinalizeWebServiceBase();

}  // namespace zenta
