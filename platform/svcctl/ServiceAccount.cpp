/*
 * Turns a service's account name into a Unix user and its ids. MapServiceAccount only translates
 * the name and touches no user database; ResolveAccount then looks the user up and, for a virtual
 * account, creates it when it is missing. VirtualAccountUserName derives the user name for a
 * virtual account from the service name alone, so each start finds the same user again.
 * AccountSwitchingEnabled tells separately whether this process may change accounts;
 * ResolveAccount does not ask it.
 */
#include "platform/svcctl/ServiceAccount.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta::svc {

namespace {

constexpr std::string_view VirtualPrefix = "NT SERVICE\\";

bool LookUpUser(const std::string& name, TAccountIds& ids) {
  // Holds the strings that pw points to. An entry too large for it makes the call fail and counts
  // as not found.
  std::vector<char> buf(16384);
  struct passwd pw, *result = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
    return false;
  ids.Uid = pw.pw_uid;
  ids.Gid = pw.pw_gid;
  ids.Name = pw.pw_name;
  ids.Home = pw.pw_dir ? pw.pw_dir : "/";
  ids.Shell = pw.pw_shell ? pw.pw_shell : "";
  return true;
}

// Runs useradd for a virtual account; true when it made the user or the name
// was taken meanwhile.
bool CreateSystemUser(const std::string& name) {
  const char* tool = nullptr;
  for (const char* candidate : {"/usr/sbin/useradd", "/sbin/useradd"})
    if (::access(candidate, X_OK) == 0) tool = candidate;
  if (!tool) return false;
  // Built before the fork, so the child only has to call execv or _exit.
  std::vector<std::string> argv = {
      tool, "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", name};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execv(tool, args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  constexpr int NameInUse = 9;
  // A name in use counts as success, since another controller may have created the user in
  // between; ResolveAccount looks it up again either way. A failed execv exits with 127 and counts
  // as failure.
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == NameInUse);
}

}  // namespace

TServiceAccount MapServiceAccount(std::string_view objectName) {
  std::string name = Trim(objectName);
  TServiceAccount a;
  if (name.empty() || SameText(name, "LocalSystem") || SameText(name, ".\\LocalSystem") ||
      SameText(name, "NT AUTHORITY\\SYSTEM")) {
    a.UserName = "root";
    return a;
  }
  if (SameText(name, "NT AUTHORITY\\LocalService") ||
      SameText(name, "NT AUTHORITY\\NetworkService")) {
    a.Kind = TAccountKind::User;
    a.UserName = "nobody";
    return a;
  }
  if (StartsText(VirtualPrefix, name)) {
    a.Kind = TAccountKind::Virtual;
    a.UserName = VirtualAccountUserName(std::string_view(name).substr(VirtualPrefix.size()));
    return a;
  }
  a.Kind = TAccountKind::User;
  // Domain parts are dropped from both forms: "CORP\bob" and "bob@corp" become "bob".
  size_t slash = name.rfind('\\');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t at = name.find('@');
  if (at != std::string::npos) name = name.substr(0, at);
  a.UserName = name;
  return a;
}

std::string VirtualAccountUserName(std::string_view serviceName) {
  std::string lower = LowerCase(serviceName);
  std::string user;
  for (char c : lower) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // Works on bytes, so "My Service" becomes "my_service" and each byte of a UTF-8 letter becomes
    // its own '_'.
    user += keep ? c : '_';
  }
  // A leading digit or '-' gets a prefix: "7zip" becomes "_7zip".
  if (user.empty() || (user[0] >= '0' && user[0] <= '9') || user[0] == '-') user.insert(0, "_");
  constexpr size_t MaxUserName = 32;
  if (user.size() > MaxUserName) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // Hashes the whole lower-case name, not the cut one, so long names that share their first 23
    // characters still get different endings.
    for (unsigned char c : lower) hash = (hash ^ c) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    // 23 characters, '-' and 8 hex digits make exactly 32.
    user = user.substr(0, 23) + "-" + hex;
  }
  return user;
}

// Only root can change to another user. An unset variable or an unlisted value leaves switching
// on.
bool AccountSwitchingEnabled() {
  if (::geteuid() != 0) return false;
  const char* env = std::getenv("ZENTA_SERVICE_ACCOUNTS");
  if (!env) return true;
  for (const char* off : {"off", "0", "no", "false"})
    if (SameText(env, off)) return false;
  return true;
}

uint32_t ResolveAccount(const TServiceAccount& account, TAccountIds& ids) {
  TAccountIds found;
  bool ok = LookUpUser(account.UserName, found);
  // Windows ignores case in account names and Unix does not, so "Bob" is tried as written and then
  // as "bob".
  if (!ok && account.Kind == TAccountKind::User)
    ok = LookUpUser(LowerCase(account.UserName), found);
  if (!ok && account.Kind == TAccountKind::Virtual && CreateSystemUser(account.UserName))
    ok = LookUpUser(account.UserName, found);
  // A virtual account must never be root: a service named "root" maps to the user "root" and is
  // refused here.
  if (!ok || (account.Kind == TAccountKind::Virtual && found.Uid == 0))
    return win32::ERROR_INVALID_SERVICE_ACCOUNT;
  // Written only on success; after an error the caller's ids are unchanged.
  ids = found;
  return win32::ERROR_SUCCESS;
}

}  // namespace zenta::svc
