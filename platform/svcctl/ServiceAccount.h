// Service accounts on Linux. A service's ObjectName maps to a Linux user:
//   "", "LocalSystem", ".\LocalSystem", "NT AUTHORITY\SYSTEM"  -> root
//   "NT AUTHORITY\LocalService", "NT AUTHORITY\NetworkService" -> nobody
//   "NT SERVICE\<name>"  -> a system user of its own (VirtualAccountUserName),
//                           made when missing with
//                           useradd --system --no-create-home --shell /usr/sbin/nologin
//                           --user-group
//   "DOMAIN\user", ".\user", "user@domain", "user" -> the existing user "user"
// The controller switches to the account only when it runs as root and
// $ZENTA_SERVICE_ACCOUNTS is not "off" (tests set it off); otherwise the
// service runs as the caller. A service running as another user reads the
// machine's stores and writes only its own folder (see Controller.h).
// Functions are thread-safe; ResolveAccount may run useradd.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zenta::svc {

enum class TAccountKind { LocalSystem, Virtual, User };

struct TServiceAccount {
  TAccountKind Kind = TAccountKind::LocalSystem;
  std::string UserName;  // the Linux user; "root" for LocalSystem
};

TServiceAccount MapServiceAccount(std::string_view objectName);

// "NT SERVICE\ZentaDesktopClientWService" -> "zentadesktopclientwservice":
// ASCII lower case, characters other than letters, digits, '_' and '-' become
// '_', a leading digit or '-' gets a '_' in front. Names longer than 32
// characters keep their first 23 and get '-' and 8 hex digits of a hash of
// the whole name, so that they stay unique.
std::string VirtualAccountUserName(std::string_view serviceName);

// True when the effective user is root and $ZENTA_SERVICE_ACCOUNTS is not
// "off", "0", "no" or "false".
bool AccountSwitchingEnabled();

struct TAccountIds {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string Name;
  std::string Home;
  std::string Shell;
};
// Looks the account's user up, making a virtual account's user when it is
// missing. ERROR_INVALID_SERVICE_ACCOUNT (1057) when the user does not exist
// (or cannot be made), or when a virtual account would be root.
uint32_t ResolveAccount(const TServiceAccount& account, TAccountIds& ids);

}  // namespace zenta::svc
