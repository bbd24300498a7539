// The runtime files of one service in <state dir>/services/: the status
// record that QueryServiceStatus reads, the lock that the controller holds for
// its whole life, the channel socket and the service's output log. File names
// are the service name in ASCII lower case, with bytes other than letters,
// digits, '_', '-' and a non-leading '.' written as %XX; a stem longer than
// 200 bytes keeps its start and ends in "~" and a hash of the whole. The
// socket is named by the hash alone ("~<hash>.sock") when the full path would
// not fit a socket address (ListenChannel copes with a long folder).
// The status record is replaced atomically (write and rename), so readers in
// other processes see either the old or the new record. The lock is a POSIX
// record lock (fcntl), so that a test of it (ControllerRunning) never takes it
// and tells the holder's pid; the single-threaded controller opens the lock
// file once and keeps it open.
// Thread-safe: functions only touch the files they name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/svcctl/ServiceControl.h"

namespace zenta::svc {

struct TServiceFiles {
  std::string StateDir;  // absolute
  std::string Dir;       // <state dir>/services
  std::string Status;
  std::string Lock;
  std::string Socket;
  std::string Output;
};

// "ZentaSvc" -> "zentasvc".
std::string ServiceFileStem(std::string_view serviceName);
// Creates <state dir>/services (mode 0755) when missing. Raises EOSError when
// the state directory cannot be made, or when either folder belongs to
// another user (root excepted) or is a link.
TServiceFiles ServiceFiles(std::string_view serviceName);

struct TStatusRecord {
  TServiceStatus Status;
  int32_t ControllerPid = 0;
};
// False when the record is missing or unreadable (record unchanged).
bool ReadStatusRecord(const std::string& path, TStatusRecord& record);
// Mode 0644: any local user may query a service's state.
uint32_t WriteStatusRecord(const std::string& path, const TStatusRecord& record);

// True while a controller holds the service's lock; *holder gets its pid.
// (A process never sees its own lock here.)
bool ControllerRunning(const std::string& lockPath, int32_t* holder = nullptr);
// Takes the lock without waiting. Returns the descriptor that holds it (close
// on exec), or -1 with error ERROR_SUCCESS when another controller holds it,
// or -1 with the failure's code.
int TryLockController(const std::string& lockPath, uint32_t& error);

}  // namespace zenta::svc
