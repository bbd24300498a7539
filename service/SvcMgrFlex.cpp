/*
 * Adds command-line naming, account choice and stored parameters to service modules, and selects
 * between installing, uninstalling and dispatching them. A module settles its name while it loads,
 * before any mode runs, so the service database, the registry key and the descriptions use the
 * same name. Installing writes the naming switches into the service's command line, so the process
 * started later arrives at that name again. When SaveSettings is on, parameters are written after
 * installation and read back before the worker thread starts. The password helpers read a password
 * without echo and mask it in the command line text.
 */
#include "service/SvcMgrFlex.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "Common/source/ClassFiler.h"
#include "Common/source/IniClassFiler.h"
#include "Common/source/IniValueText.h"
#include "Common/source/PropertyBag.h"
#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/HelpRegistry.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventSource.h"

namespace zenta {

// ---------------------------------------------------------------- application

void TServiceApplicationFlex::Run() {
  // INSTALL wins when both mode switches are given; with neither, the call stays in dispatch mode.
  bool silent = FindSwitch("SILENT");
  if (FindSwitch("INSTALL")) {
    RegisterServices(true, silent);
    // Comes after registration because it opens each service by name in the service database.
    SetDescriptions();
  } else if (FindSwitch("UNINSTALL")) {
    RegisterServices(false, silent);
  } else {
    DispatchMode();
  }
}

// Stores the description of each owned module that has one. The first failure raises and leaves
// the remaining modules without a description.
void TServiceApplicationFlex::SetDescriptions() {
  svc::TScHandlePtr manager;
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* module = dynamic_cast<TServiceFlexBase*>(Components(i));
    if (!module || module->Description.empty()) continue;
    // The manager is opened at the first module with a description, so an application without
    // descriptions needs no access to it.
    if (!manager) {
      uint32_t err = svc::OpenSCManager("", svc::SC_MANAGER_ALL_ACCESS, manager);
      if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
    }
    svc::TScHandlePtr service;
    uint32_t err = svc::OpenService(*manager, module->Name(), svc::SERVICE_ALL_ACCESS, service);
    if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
    err = svc::SetServiceDescription(*service, module->Description);
    if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
  }
}

// ---------------------------------------------------------------- TServiceFlexBase

std::string TServiceFlexBase::SwitchValue(const char* name, bool* present) {
  std::string value;
  // An absent switch and an empty value both return an empty string; only present tells them
  // apart.
  bool found = FindSwitchValue(name, value, true, true);
  if (present) *present = found;
  return found ? value : std::string();
}

std::string TServiceFlexBase::UnquoteSwitch(const std::string& value) {
  return UnquoteIniText(value);
}

// Applies at most one naming switch, tried in the order NameSuffix, NamePrefix, ServiceName. For a
// module named Svc, suffix T1 gives Svc_T1, prefix H002 gives H002_Svc, and ServiceName replaces
// the name entirely. Without a switch both names stay as designed.
void TServiceFlexBase::Loaded() {
  TService::Loaded();
  std::string suffix, prefix, explicitName;
  std::string name = Name();
  if (std::string s = SwitchValue("NameSuffix"); !s.empty()) {
    suffix = s;
    name = name + "_" + suffix;
  } else if (std::string p = SwitchValue("NamePrefix"); !p.empty()) {
    prefix = p;
    name = prefix + "_" + name;
  } else if (std::string n = SwitchValue("ServiceName"); !n.empty()) {
    explicitName = n;
    name = explicitName;
  } else {
    return;
  }
  SetName(name);  // an invalid or duplicate name ends the creation here

  const std::string d = DisplayName;
  std::string formatted = d;
  try {
    // The display name may hold placeholders, the prefix as first argument and the suffix as
    // second; the one not given is empty.
    formatted = Format(d, prefix, suffix);
  } catch (const EConvertError&) {
    formatted = d;  // a display name with a stray '%' stays as it is
  }
  // An unchanged text means there was no placeholder, so the parts are attached instead. Display
  // name Stock becomes "H002 Stock" with prefix H002, "Stock T1" with suffix T1, and "Stock(Main)"
  // with service name Main.
  if (formatted != d) {
    DisplayName = formatted;
  } else if (!explicitName.empty()) {
    DisplayName = (prefix.empty() ? "" : prefix + " ") + d + "(" + explicitName + ")" +
                  (suffix.empty() ? "" : " " + suffix);
  } else {
    DisplayName = (prefix.empty() ? "" : prefix + " ") + d + (suffix.empty() ? "" : " " + suffix);
  }
}

void TServiceFlexBase::Install(svc::TScHandle& manager) {
  // The path is quoted when it holds a space, since otherwise it could be split there when the
  // service is started. The naming switches follow so that Loaded repeats the same renaming in the
  // service process.
  std::string cmd = ModuleFileName();
  if (cmd.find(' ') != std::string::npos) cmd = "\"" + cmd + "\"";
  for (const char* sw : {"NameSuffix", "NamePrefix", "ServiceName"})
    if (std::string v = SwitchValue(sw); !v.empty()) cmd += std::string(" /") + sw + ":" + v;

  if (std::string account = SwitchValue("ServiceStartName"); !account.empty()) {
    ServiceStartName = UnquoteSwitch(account);
    // The designed password belongs to the designed account and must not go along with another
    // one; a Password switch below can still supply a new one.
    Password.clear();
    UseVirtAccount = false;
  }
  bool hasPassword = false;
  std::string password = SwitchValue("Password", &hasPassword);
  // Tests presence rather than content, so an empty password given on purpose also replaces the
  // designed one and turns the virtual account off.
  if (hasPassword) {
    Password = UnquoteSwitch(password);
    if (Password == "-") Password = ReadPasswordFromInput();
    UseVirtAccount = false;
  }
  // Runs before the configuration is built, so the handler can still change the settings,
  // including those taken from switches.
  BeforeInstall(this);

  svc::TServiceConfig cfg = ServiceConfig(cmd);
  std::string pass = Password;
  // The virtual account is named after the service, for example NT SERVICE\H002_Svc, and takes no
  // password. Only the local copies change; the module's own properties keep their values.
  if (UseVirtAccount) {
    cfg.ServiceStartName = "NT SERVICE\\" + Name();
    pass.clear();
  }
  // A copy receives the tag and is stored only after success. With TagID 0 a null pointer is
  // passed and no tag is requested.
  uint32_t tag = TagID;
  svc::TScHandlePtr service;
  uint32_t err = svc::CreateService(manager, Name(), cfg, pass, svc::SERVICE_ALL_ACCESS, service,
                                    TagID > 0 ? &tag : nullptr);
  if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
  if (TagID > 0) TagID = tag;
  // The sources the program declares, so that its controller relays them.
  RegisterEventSources(ModuleFileName(), DeclaredEventSources());
  // The service already exists here, so an exception from the handler or from saving deletes it
  // again before passing on.
  try {
    AfterInstall(this);
    if (SaveSettings) SaveParameters(nullptr);
  } catch (...) {
    svc::DeleteService(*service);
    throw;
  }
}

void TServiceFlexBase::DoStart() {
  // Must precede the inherited call, which runs the worker thread and returns only when it has
  // ended; OnStart thus sees the loaded values.
  if (SaveSettings) LoadParameters(nullptr);
  TService::DoStart();
}

// Decides afresh, ignoring the incoming flag: the property must be stored for its instance and its
// name unknown to TServiceFlexBase. Framework settings such as StartType therefore stay out of the
// saved parameters, while properties added by a derived module are kept.
void TServiceFlexBase::PropIsWritable(TClassFiler* filer, bool& isWritable) {
  TClassFilerInfo* info = filer->CurrentInfo();
  const TPropInfo* p = info->PropInfo;
  isWritable = p && info->Instance() && p->IsStored(*info->Instance()) &&
               !TServiceFlexBase::ClassInfoStatic().FindProperty(p->Name);
}

void TServiceFlexBase::IsComponentWritable(TClassFiler* filer, TComponent* component,
                                           bool& isWritable) {
  if (OnComponentIsWritable) OnComponentIsWritable(this, filer, component, isWritable);
}

namespace {
// The filer on the service's registry key, with the module's hooks bound.
std::unique_ptr<TClassINIFiler> ParameterFiler(TServiceFlexBase* module, bool forReading) {
  // The key contains the module's current name, so instances installed under different names keep
  // separate parameters.
  auto filer = std::make_unique<TClassINIFiler>(
      HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" + module->Name(), forReading);
  using O = TClassFilerOption;
  filer->SetOptions({O::cfComponentList, O::cfCollections, O::cfDefinedProps,
                     O::cfExceptDefaultValues, O::cfOnlyPath});
  filer->WriteOptions = {TClassWriterOption::cwoEachComponentInNewSection};
  // The hooks capture the plain module pointer, so the filer must not outlive the module; both
  // callers keep it local.
  filer->OnPropIsWritable = [module](TClassFiler* f, bool& w) { module->PropIsWritable(f, w); };
  filer->OnComponentIsWritable = [module](TClassFiler* f, TComponent* c, bool& w) {
    module->IsComponentWritable(f, c, w);
  };
  filer->OnWriteUserDefinedProps = [module](TClassFiler* f) { module->DoWriteUserDefProps(f); };
  filer->OnReadUserDefinedProps = [module](TClassFiler* f) { module->DoReadUserDefProps(f); };
  return filer;
}
}  // namespace

void TServiceFlexBase::SaveParameters(TBasePropertyBag* properties) {
  auto filer = ParameterFiler(this, false);
  // A null bag means that the module itself is the object saved; LoadParameters follows the same
  // rule, and both must use the same section.
  filer->WriteProperties("Parameters", properties ? static_cast<TObject*>(properties) : this,
                         nullptr);
}

void TServiceFlexBase::LoadParameters(TBasePropertyBag* properties) {
  auto filer = ParameterFiler(this, true);
  filer->ReadProperties("Parameters", properties ? static_cast<TObject*>(properties) : this);
}

void TServiceFlexBase::DoWriteUserDefProps(TClassFiler* filer) { OnWriteUserDefProps(this, filer); }

void TServiceFlexBase::DoReadUserDefProps(TClassFiler* filer) { OnReadUserDefProps(this, filer); }

// ---------------------------------------------------------------- TServiceFlex

TServiceFlex::TServiceFlex(TComponent* owner)
    : TServiceFlexBase(owner), FUnsaveList(new TComponentList(this)) {
  // The list is created with the module as owner, which is why IsComponentWritable has to exclude
  // the list itself as well as its entries.
  FUnsaveList->SetName("UnsaveList");
  DisplayName = "ServiceFlex";
}

void TServiceFlex::IsComponentWritable(TClassFiler* filer, TComponent* component,
                                       bool& isWritable) {
  // The exclusion is settled before the inherited call, so an OnComponentIsWritable handler sees
  // the result and has the last word.
  isWritable = isWritable && component != FUnsaveList && FUnsaveList->IndexOf(component) < 0;
  TServiceFlexBase::IsComponentWritable(filer, component, isWritable);
}

// ---------------------------------------------------------------- help

namespace {
void FrameHelp(int kind, std::ostream& out) {
  if (kind == 2) {
    WriteHelpLine(out, "/INSTALL", ":kurulumunu yapar");
    WriteHelpLine(out, "/UNINSTALL", ":kurulumu kaldırır");
    WriteHelpLine(out, "/SILENT", ":kurulum sırasında mesaj vermez");
    WriteHelpLine(out, "/NamePrefix:...", ":Servis isminin başına belirtilen ön eki yerleştirir");
    WriteHelpLine(out, "/NameSuffix:...", ":Servis isminin sonuna belirtilen ön eki yerleştirir");
    WriteHelpLine(out, "/ServiceName:...", ":Servisin belirttiğiniz isimle kurulmasını sağlar");
    WriteHelpLine(out, "/ServiceStartName:...", ":Servis Logon bilgisini girmenizi sağlar");
    WriteHelpLine(out, "/Password:...", ":Servis Logon password bilgisini girmenizi sağlar");
    WriteHelpLine(out, "/Password:-", ":Password bilgisini standart girişten okur (gizli)");
    out << "\n";
  } else if (kind == 4 && FindSwitch("NamePrefix")) {
    out << Format("%-20s", "/NamePrefix:<Prefix>]") << "\n";
    out << "\tServisin isminin başına Prefix değerini ekler ve \"_\" ile ayırır.\n";
    out << "\n";
    out << "\tÖrneğin : /NamePrefix:H002  =>  H002_ServiceName \n";
  }
}
}  // namespace

// Reads one line from standard input, from a terminal or a pipe. End of input also ends the line,
// so empty input gives an empty password.
std::string ReadPasswordFromInput() {
  constexpr size_t MaxLength = 4096;
  termios saved{};
  bool restore = false;
  if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echo is off, but the final Enter still moves the cursor to a new line.
    quiet.c_lflag |= ECHONL;
    restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    // The prompt goes to standard error, which keeps it out of redirected standard output.
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
  }
  std::string line;
  bool failed = false;
  for (char c;;) {
    // Reading single bytes without buffering leaves whatever follows the newline for later
    // readers.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0 || c == '\n') break;
    // Bytes beyond the limit are dropped, yet reading continues to the newline so that the rest is
    // not left in the input.
    if (line.size() < MaxLength) line += c;
  }
  // Echo is restored before an error can be raised, or the terminal would stay silent.
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (failed) RaiseLastOSErrorFromErrno();
  // Input with CRLF line ends leaves a carriage return that is not part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Covers the value attached with a colon, attached directly, or given as the next argument; letter
// case does not matter.
void MaskPasswordInCommandLine() {
  std::vector<std::string> args = CommandLineArguments();
  const std::string name = "Password";
  bool changed = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string& a = args[i];
    if (a.size() < name.size() + 1 || (a[0] != '/' && a[0] != '-') ||
        !SameText(a.substr(1, name.size()), name))
      continue;
    // The switch character and the name make 9 characters; an argument of exactly that length
    // carries no value itself.
    if (a.size() == name.size() + 1) {
      // The value is the next argument when it is not a switch itself.
      if (i + 1 < args.size() && !args[i + 1].empty() && !IsSwitchArgument(args[i + 1])) {
        args[i + 1] = "********";
        changed = true;
      }
    } else {
      // Index 9 is the first character after the name. A colon there is kept, so /Password:abc
      // becomes /Password:******** and /Passwordabc becomes /Password********. The mask's fixed
      // length hides the real one.
      size_t start = name.size() + 1;
      if (a[start] == ':') ++start;
      a = a.substr(0, start) + "********";
      changed = true;
    }
  }
  if (changed) SetCommandLineText(BuildCommandLineText(args));
}

void InitializeSvcMgrFlex() {
  // Removing the procedure first keeps a repeated initialisation from registering it twice.
  UnregisterHelpProc(FrameHelp);
  RegisterHelpProc(FrameHelp);
}

void FinalizeSvcMgrFlex() { UnregisterHelpProc(FrameHelp); }

}  // namespace zenta
