/*
 * Supplies the text of the built-in constants, such as {app}, {pf} or {dotnet40}. TryBuiltinConst
 * looks the name up in a table of functions and runs the one found, which takes its answer from
 * the registry, the environment, the module's file name or a further expansion. A plain registry
 * value that is missing expands to an empty text, while a missing .NET installation or a 64-bit
 * constant without 64-bit support raises EZentaException. User program folders and .NET folders
 * are cached under gCacheMutex, which is released while a value is being worked out.
 */
#include "Common/source/v16/BuiltinConsts.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Common/source/v16/ConstExpanderImpl.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/HostServices.h"
#include "Common/source/v16/LogFacility.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegistryStore.h"

namespace zenta {

namespace {

// Starts from the pointer width of this build; atomic because it is read and set without
// gCacheMutex.
std::atomic<bool> g64BitSupport{sizeof(void*) == 8};

constexpr const char* kCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kWindowsNTKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kDotNetKey = "SOFTWARE\\Microsoft\\.NETFramework";

// Caches filled on first use; guarded by gCacheMutex.
std::mutex gCacheMutex;
// An optional tells "not worked out yet" from a result that is an empty text.
std::optional<std::string> gUserPf, gUserCf;
std::map<uint32_t, std::string> gDotNetRoot;                            // by view flag
std::map<std::pair<uint32_t, std::string>, std::string> gDotNetFolder;  // by view flag, version

// Returns a copy made under the lock, so ClearBuiltinCaches on another thread cannot pull the text
// away from the caller.
std::string Cached(std::optional<std::string>& slot, const char* text) {
  {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (slot) return *slot;
  }
  // Runs without the lock: the mutex is not recursive, and an expansion that came back to a cached
  // constant would deadlock. Two threads may both get here; the first to store wins and both
  // return its text. An exception leaves the slot empty, so the next call tries again.
  std::string value = ExpandConstEx(text);
  std::lock_guard<std::mutex> lock(gCacheMutex);
  if (!slot) slot = value;
  return *slot;
}

// The result of the read is ignored on purpose of the empty default: on failure value is left
// untouched and comes back empty.
std::string RegValue(const char* key, uint32_t view, const char* name) {
  std::string value;
  const_expander::ReadRegistryString(HKEY_LOCAL_MACHINE, key, view, name, value);
  return value;
}

void Require64(const char* constant) {
  if (!Is64BitSupported()) {
    throw EZentaException(
        Format("Cannot expand \"%s\" constant on this version of Windows", constant));
  }
}

std::string DotNetInstallRoot(uint32_t view) {
  {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (auto it = gDotNetRoot.find(view); it != gDotNetRoot.end()) return it->second;
  }
  const std::string root = RegValue(kDotNetKey, view, "InstallRoot");
  // Thrown before anything is stored, so a failure is not cached and a later call asks the
  // registry again.
  if (root.empty()) throw EZentaException(".NET Framework not found");
  std::lock_guard<std::mutex> lock(gCacheMutex);
  // emplace keeps an entry that another thread stored meanwhile, and the stored text is what is
  // returned.
  return gDotNetRoot.emplace(view, root).first->second;
}

// Joins the install root and the folder of one version. With root "C:\Net" and version "4.0" the
// result is "C:\Net", PathDelim and "v4.0.30319". The version must be a key of kFolders, since
// at() throws for others; the table in Builtins passes 1.1, 2.0 and 4.0.
std::string DotNetFolder(uint32_t view, const std::string& version) {
  {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (auto it = gDotNetFolder.find({view, version}); it != gDotNetFolder.end()) {
      return it->second;
    }
  }
  static const std::unordered_map<std::string, std::string> kFolders = {
      {"1.1", "v1.1.4322"}, {"2.0", "v2.0.50727"}, {"4.0", "v4.0.30319"}};
  // Takes gCacheMutex itself, so it must be called with the lock released.
  std::string root = DotNetInstallRoot(view);
  // An install root alone does not prove that this version is present; its policy key must exist
  // in the same view.
  if (!const_expander::RegistryKeyExists(HKEY_LOCAL_MACHINE,
                                         std::string(kDotNetKey) + "\\Policy\\v" + version, view)) {
    throw EZentaException(Format(".NET Framework version %s not found", version));
  }
  // back() is valid here because DotNetInstallRoot throws rather than return an empty root.
  if (root.back() != '\\' && root.back() != '/') root += PathDelim;
  std::string folder = root + kFolders.at(version);
  std::lock_guard<std::mutex> lock(gCacheMutex);
  return gDotNetFolder.emplace(std::make_pair(view, version), folder).first->second;
}

// The shared object that holds this code, for {src} in a library.
std::string LibraryFileName() {
  Dl_info info{};
  // dladdr maps an address to the module that contains it, so the address of this very function
  // names the shared object and not the program that loaded it.
  if (::dladdr(reinterpret_cast<void*>(&LibraryFileName), &info) != 0 &&
      info.dli_fname != nullptr) {
    return info.dli_fname;
  }
  return ModuleFileName();
}

bool IsLibrary() { return (ProgramKind() & pkLibrary) != 0; }

// The environment comes first, in the order listed, then the password entry of the effective user;
// the result is empty when neither yields a name.
std::string UserName() {
  for (const char* name : {"username", "USER", "LOGNAME"}) {
    std::string v = GetEnvironmentVariableText(name);
    if (!v.empty()) return v;
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr) {
    // pw_name points into buf, so it has to be copied into the returned string before buf goes
    // away.
    return result->pw_name;
  }
  return {};
}

std::string CommandProcessor() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    std::string v = GetEnvironmentVariableText(name);
    if (!v.empty()) return v;
  }
  return "/bin/sh";
}

std::string TempFolder() {
  // A TMPDIR that is set but empty counts as unset; "/var/tmp/" gives "/var/tmp".
  const char* tmp = std::getenv("TMPDIR");
  return ExcludeTrailingPathDelimiter(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
}

using TBuiltin = std::string (*)();

const std::unordered_map<std::string, TBuiltin>& Builtins() {
  // Allocated once and not freed, so the table stays usable while static objects are destroyed at
  // exit.
  static const auto* table = new std::unordered_map<std::string, TBuiltin>{
      {"\\", [] { return std::string("\\"); }},
      {"app", [] { return ExtractFilePath(ModuleFileName()); }},
      {"appexe", [] { return ExtractFileName(ModuleFileName()); }},
      {"appexename", [] { return ChangeFileExt(ExtractFileName(ModuleFileName()), ""); }},
      {"win", [] { return RegValue(kWindowsNTKey, 0, "SystemRoot"); }},
      {"sys", [] { return RegValue(kWindowsNTKey, 0, "SystemDirectory"); }},
      {"syswow64",
       [] {
         std::string dir = RegValue(kWindowsNTKey, 0, "SysWOW64Directory");
         // The registry's answer wins whatever the 64-bit setting; only without one does the
         // setting choose between an error and the ordinary system directory.
         if (!dir.empty()) return dir;
         if (Is64BitSupported()) {
           throw EZentaException(
               "Cannot expand \"syswow64\" constant because there is no SysWOW64 directory");
         }
         return RegValue(kWindowsNTKey, 0, "SystemDirectory");
       }},
      {"src",
       [] {
         return IsLibrary() ? ExtractFileDir(LibraryFileName()) : ExtractFilePath(ModuleFileName());
       }},
      {"srcexe",
       [] { return ExtractFileName(IsLibrary() ? LibraryFileName() : ModuleFileName()); }},
      {"tmp", &TempFolder},
      {"sd", [] { return std::string(); }},
      {"userpf", [] { return Cached(gUserPf, "{localappdata}/Programs"); }},
      {"usercf", [] { return Cached(gUserCf, "{localappdata}/Programs/Common"); }},
      {"pf", [] { return RegValue(kCurrentVersionKey, 0, "ProgramFilesDir"); }},
      {"cf", [] { return RegValue(kCurrentVersionKey, 0, "CommonFilesDir"); }},
      {"pf32", [] { return RegValue(kCurrentVersionKey, KEY_WOW64_32KEY, "ProgramFilesDir"); }},
      {"cf32", [] { return RegValue(kCurrentVersionKey, KEY_WOW64_32KEY, "CommonFilesDir"); }},
      {"pf64",
       [] {
         Require64("pf64");
         return RegValue(kCurrentVersionKey, 0, "ProgramFilesDir");
       }},
      {"cf64",
       [] {
         Require64("cf64");
         return RegValue(kCurrentVersionKey, 0, "CommonFilesDir");
       }},
      {"dao", [] { return ExpandConstEx("{cf}/Microsoft Shared/DAO"); }},
      {"cmd", &CommandProcessor},
      {"computername", [] { return ComputerName(); }},
      {"username", &UserName},
      {"sysuserinfoname", [] { return RegValue(kCurrentVersionKey, 0, "RegisteredOwner"); }},
      {"sysuserinfoorg", [] { return RegValue(kCurrentVersionKey, 0, "RegisteredOrganization"); }},
      {"log", [] { return LogFileName(); }},
      {"dotnet11", [] { return DotNetFolder(KEY_WOW64_32KEY, "1.1"); }},
      {"dotnet20", [] { return DotNetFolder(0, "2.0"); }},
      {"dotnet2032", [] { return DotNetFolder(KEY_WOW64_32KEY, "2.0"); }},
      {"dotnet2064",
       [] {
         Require64("dotnet2064");
         // Same view and version as dotnet20, so both share one cache entry; the difference is the
         // check above.
         return DotNetFolder(0, "2.0");
       }},
      {"dotnet40", [] { return DotNetFolder(0, "4.0"); }},
      {"dotnet4032", [] { return DotNetFolder(KEY_WOW64_32KEY, "4.0"); }},
      {"dotnet4064",
       [] {
         Require64("dotnet4064");
         return DotNetFolder(0, "4.0");
       }},
  };
  return *table;
}

}  // namespace

bool Is64BitSupported() { return g64BitSupport.load(); }
void Set64BitSupportForTests(bool supported) { g64BitSupport.store(supported); }

namespace const_expander {

// The match is exact and case-sensitive, so k must be spelled as in the table. True means the name
// is known, even if its text is empty; an exception from its function passes through with value
// unchanged.
bool TryBuiltinConst(const std::string& k, const TCustomConsts&, std::string& value) {
  const auto& table = Builtins();
  auto it = table.find(k);
  if (it == table.end()) return false;
  value = it->second();
  return true;
}

// out is written only on success, which callers such as RegValue rely on for their default.
bool ReadRegistryString(HKEY root, std::string_view subKey, uint32_t viewFlag,
                        std::string_view valueName, std::string& out) {
  try {
    auto store = RegistryStore();
    TRegKey key;
    if (store->OpenKey(TRegKey::Predefined(root), subKey, KEY_QUERY_VALUE | viewFlag, key) !=
        win32::ERROR_SUCCESS) {
      return false;
    }
    TRegValue value;
    if (store->QueryValue(key, valueName, value) != win32::ERROR_SUCCESS || !value.IsString()) {
      return false;
    }
    // Registry strings may be stored with their terminating zeros, which would otherwise end up
    // inside the expanded text.
    std::string text = value.AsString();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    out = std::move(text);
    return true;
  } catch (const Exception&) {
    return false;  // a store that cannot be opened reads as a missing value
  }
}

bool RegistryKeyExists(HKEY root, std::string_view subKey, uint32_t viewFlag) {
  try {
    TRegKey key;
    return RegistryStore()->OpenKey(TRegKey::Predefined(root), subKey, KEY_QUERY_VALUE | viewFlag,
                                    key) == win32::ERROR_SUCCESS;
  } catch (const Exception&) {
    return false;
  }
}

// A lookup already running on another thread may still store its result after the clear.
void ClearBuiltinCaches() {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  gUserPf.reset();
  gUserCf.reset();
  gDotNetRoot.clear();
  gDotNetFolder.clear();
}

}  // namespace const_expander

}  // namespace zenta
