/*
 * Runs an HTTP server inside a service module and moves its settings between the install switches,
 * the stored parameters and the server. The constructor binds the service events to virtual
 * handlers, so a descendant changes a step by overriding it. Installation puts switch values into
 * the fields and saves them; ServiceStart later copies the fields into the server and activates it
 * last. Pause and continue only toggle activity, while stop also drops the bindings. The rest
 * registers the help text and a startup procedure that adjusts format settings and Boolean words,
 * comparing against a mutex-guarded copy of the formats last seen.
 */
#include "service/WebServiceBase.h"

#include <mutex>

#include "Common/source/IniClassFiler.h"
#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/HelpRegistry.h"
#include "Common/source/v16/NamedConsts.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

// The static is built once, on the first call, and the same object is returned from then on, so
// callers may keep the reference.
const TTypeInfo& TypeInfoEventLogTypes() {
  static const TTypeInfo info = [] {
    TTypeInfo t;
    t.Kind = TTypeKind::tkInteger;
    t.OrdType = TOrdType::otULong;
    t.Name = "TEventLogTypes";
    return t;
  }();
  return info;
}

TWebService::TWebService(TComponent* owner) : TServiceFlex(owner) {
  DisplayName = "WebService";
  UseVirtAccount = true;
  SaveSettings = true;
  // The lambdas hold a plain this and call virtual methods, so an event fired after construction
  // reaches a descendant's override. The events must not be fired once the module is gone.
  OnCreate = TEvent<TObject*>([this](TObject* s) { ServiceCreate(s); }, "ServiceCreate");
  BeforeInstall =
      TServiceEvent([this](TService* s) { ServiceBeforeInstall(s); }, "ServiceBeforeInstall");
  OnStart = TStartEvent([this](TService* s, bool& b) { ServiceStart(s, b); }, "ServiceStart");
  OnStop = TStartEvent([this](TService* s, bool& b) { ServiceStop(s, b); }, "ServiceStop");
  OnPause = TStartEvent([this](TService* s, bool& b) { ServicePause(s, b); }, "ServicePause");
  OnContinue =
      TStartEvent([this](TService* s, bool& b) { ServiceContinue(s, b); }, "ServiceContinue");
  OnWriteUserDefProps = TServiceFlexUserDefinedProps(
      [this](TServiceFlexBase* s, TClassFiler* f) { ServiceWriteUserDefProps(s, f); },
      "ServiceWriteUserDefProps");
  OnReadUserDefProps = TServiceFlexUserDefinedProps(
      [this](TServiceFlexBase* s, TClassFiler* f) { ServiceReadUserDefProps(s, f); },
      "ServiceReadUserDefProps");
  // Virtual dispatch inside a constructor stops at the class being built, so this runs
  // TWebService's own SetOnLive even if a descendant overrides it.
  SetOnLive(true);
}

// The base call comes first because it contains the naming step; the create handler then sees the
// module under its final name.
void TWebService::Loaded() {
  TServiceFlex::Loaded();
  OnCreate(this);
}

void TWebService::MakeServer() {
  FServer = new THTTPServerComponent(this);
  UnsaveList()->AddComponent(FServer);
}

void TWebService::ServiceCreate(TObject*) {
  if (!FServer) MakeServer();
}

// Parses each switch into its field, then saves the whole module in one go; a setter called after
// SaveParameters would miss the stored settings. A number, Boolean or mask that does not parse
// leaves its field alone: with /Port=abc, FPort keeps its value.
void TWebService::ServiceBeforeInstall(TService*) {
  SetIniFileName(ExpandConst("{param:INI}"));
  int32_t port;
  if (TryStrToInt(ExpandConst("{param:Port}"), port)) SetPort(port);
  bool onLive;
  if (TryStrToBool(ExpandConst("{param:OnLive}"), onLive)) SetOnLive(onLive);
  // A plus sign can separate the flags on the command line: "a+b" reaches the parser as "a,b".
  std::string logs = StringReplace(ExpandConst("{param:Logs}"), "+", ",", true);
  uint32_t mask;
  if (TryStrToIntegerFlags(TypeInfoEventLogTypes(), logs, mask, "evc")) SetActiveEventLogs(mask);
  SaveParameters(nullptr);
}

void TWebService::ServiceStart(TService*, bool& started) {
  // Covers a module whose OnCreate was replaced, or whose ServiceCreate override made no server.
  if (!FServer) MakeServer();
  THttpServer& server = FServer->Server;
  if (server.Active() || !started) return;
  // The settings below are assigned while the server is inactive, which the early return above
  // ensures. Old bindings go first, so that this start binds from the current port and address.
  server.ClearBindings();
  server.DefaultPort = static_cast<uint16_t>(FPort);  // the low 16 bits
  // Zero and negative values select the default: -5 gives d, 250 stays 250. The cast to unsigned
  // therefore never sees a negative v.
  auto orDefault = [](int32_t v, int32_t d) { return static_cast<unsigned>(v > 0 ? v : d); };
  server.ThreadPoolSize = orDefault(FThreadPoolSize, 0);
  server.PinThreads = FPinPoolThreads;
  server.MaxConnections = orDefault(FMaxConnection, DefaultMaxConnection);
  server.MaxConnectionsPerClient =
      orDefault(FMaxConnectionsPerClient, DefaultMaxConnectionsPerClient);
  server.ReadTimeout = orDefault(FReadTimeout, DefaultReadTimeout);
  server.RequestDeadline = orDefault(FRequestDeadline, DefaultRequestDeadline);
  server.MaxRequestSize = orDefault(FMaxRequestSize, DefaultMaxRequestSize);
  server.RequestBodyBudget = orDefault(FRequestBodyBudget, DefaultRequestBodyBudget);
  server.BindAddress = Trim(FBindAddress);
  server.AllowedClients = FAllowedClients;
  server.SetActive(true);
}

// Clearing the bindings is what separates stop from pause: the next start binds afresh and can
// pick up a changed port or address.
void TWebService::ServiceStop(TService*, bool&) {
  if (!FServer) return;
  FServer->Server.SetActive(false);
  FServer->Server.ClearBindings();
}

// The flag is inverted: paused = true deactivates the server, false makes it active. EAbort is the
// silent exception and ends here; other exceptions pass on to the caller.
void TWebService::ServicePause(TService*, bool& paused) {
  if (!FServer) return;
  try {
    FServer->Server.SetActive(!paused);
  } catch (const EAbort&) {
  }
}

void TWebService::ServiceContinue(TService*, bool& continued) {
  if (!FServer) return;
  try {
    FServer->Server.SetActive(continued);  // the bound port is kept from the start
  } catch (const EAbort&) {
  }
}

// ActiveEventLogs is not among the described properties, so the normal walk does not carry it;
// this handler and ServiceReadUserDefProps must keep using the same section, key and prefix.
// Filers of another type are ignored.
void TWebService::ServiceWriteUserDefProps(TServiceFlexBase*, TClassFiler* filer) {
  auto* ini = dynamic_cast<TClassINIFiler*>(filer);
  if (!ini) return;
  ini->WriteString("Parameters", "ActiveEventLogs",
                   IntegerFlagsToStr(TypeInfoEventLogTypes(), FActiveEventLogs, "evc"));
}

void TWebService::ServiceReadUserDefProps(TServiceFlexBase*, TClassFiler* filer) {
  auto* ini = dynamic_cast<TClassINIFiler*>(filer);
  if (!ini) return;
  std::string text = ini->ReadString("Parameters", "ActiveEventLogs", "");
  uint32_t mask;
  // A missing entry reads as empty and, like text that does not parse, keeps the present mask.
  if (!text.empty() && TryStrToIntegerFlags(TypeInfoEventLogTypes(), text, mask, "evc"))
    SetActiveEventLogs(mask);
}

// ---------------------------------------------------------------- module set-up

namespace {

void WebServiceHelp(int kind, std::ostream& out) {
  if (kind != hkSummary) return;
  WriteHelpLine(out, "/?|/h|/help|/yardim", ": Bu yardım ekranlarının açılmasını sağlar");
  out << "\n";
  WriteHelpLine(out, "/INI=<FileName>", ":Database.ini dosyasının yerini gösterir");
  WriteHelpLine(out, "/HostName=...", ":Web adresini gösterir.");
  WriteHelpLine(out, "/Port=<number>",
                ":Web servisinde iletişim için hangi portun kullanılacağını gösterir.");
  out << "\n";
  WriteHelpLine(
      out, "/OnLive={Yes|No}",
      ":Zenta etki alanlarındaki bir sunucuda No değeri servisi test platformuna bağlar.");
  WriteHelpLine(out, "/Logs=<mask>", ":Logunun tutulmasını istediğiniz seviye ");
}

std::mutex gFormatCopyMutex;
// The formats as the last run left them, the baseline for noticing a changed separator.
TFormatSettings gFormatCopy;  // guarded by gFormatCopyMutex

// Keeps the date and time formats in step with changed separators, then
// extends the Boolean word lists.
void BooleanWordsProc() {
  {
    std::lock_guard lock(gFormatCopyMutex);
    TFormatSettings cur = GetFormatSettings();
    // Rewrites a format only if it still equals the copy, so one that was changed itself is kept.
    // With "dd/mm/yyyy" in both and the separator now ".", it becomes "dd.mm.yyyy".
    auto follow = [](std::string& format, const std::string& copyFormat, char oldSep, char newSep) {
      if (format == copyFormat)
        format = StringReplace(format, std::string(1, oldSep), std::string(1, newSep), true);
    };
    if (cur.DateSeparator != gFormatCopy.DateSeparator) {
      follow(cur.ShortDateFormat, gFormatCopy.ShortDateFormat, gFormatCopy.DateSeparator,
             cur.DateSeparator);
      follow(cur.LongDateFormat, gFormatCopy.LongDateFormat, gFormatCopy.DateSeparator,
             cur.DateSeparator);
    }
    if (cur.TimeSeparator != gFormatCopy.TimeSeparator) {
      follow(cur.ShortTimeFormat, gFormatCopy.ShortTimeFormat, gFormatCopy.TimeSeparator,
             cur.TimeSeparator);
      follow(cur.LongTimeFormat, gFormatCopy.LongTimeFormat, gFormatCopy.TimeSeparator,
             cur.TimeSeparator);
    }
    SetFormatSettings(cur);
    // Stored after the rewriting, so the next run compares with the adjusted formats.
    gFormatCopy = cur;
  }
  std::vector<std::string> t = TrueBoolStrs(), f = FalseBoolStrs();
  // Slot 0 must exist before it is overwritten below; an empty list would have none.
  if (t.empty()) t.emplace_back();
  if (f.empty()) f.emplace_back();
  t[0] = "True";
  f[0] = "False";
  for (int pass = 0; pass < 2; ++pass) {  // fixed texts, then the resource texts
    t.insert(t.end(), {"True", "OK", "YES", "1"});
    f.insert(f.end(), {"False", "CANCEL", "NO", "0"});
  }
  SetBoolStrs(std::move(t), std::move(f));
}

}  // namespace

void InitializeWebServiceBase() {
  RegisterHelpProc(&WebServiceHelp);
  {
    // The copy is taken before the first run, which would otherwise compare with
    // default-constructed settings. The block releases the mutex before BooleanWordsProc locks it
    // again; std::mutex is not recursive.
    std::lock_guard lock(gFormatCopyMutex);
    gFormatCopy = GetFormatSettings();
  }
  BooleanWordsProc();
  RegisterStartupProc(&BooleanWordsProc, nullptr, 119);
}

void FinalizeWebServiceBase() { UnregisterHelpProc(&WebServiceHelp); }

}  // namespace zenta
