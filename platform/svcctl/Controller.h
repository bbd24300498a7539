// The controller: one process per running service, the executable
// zenta-sc-controller that StartService starts in a session of its own
// (detached: it forks once more, so the starter only waits for a moment).
// The start arguments reach it through a socket pair, never its command line.
//
// It takes the service's lock (ERROR_SERVICE_ALREADY_RUNNING while another
// controller holds it, unless that one already recorded SERVICE_STOPPED and is
// only waiting for its process to end: then it waits up to 30 s) and the
// instance lock (a flock on the same file that the service process inherits,
// so a process of the service that outlived a killed controller still holds
// it: ERROR_SERVICE_ALREADY_RUNNING after 2 s), reads the service's key,
// resolves its account (ServiceAccount.h), listens on the service's socket,
// records SERVICE_START_PENDING and runs the ImagePath's program
// (ImagePath.h) in "/" in a process group of its own, with a parent-death
// signal (SIGKILL), no descriptor of the controller's but standard input,
// output and error and the instance lock, ZENTA_SERVICE_CHANNEL and
// ZENTA_STATE_DIR set, standard input from /dev/null and its output in
// <name>.log (opened without following links; a link or another user's file
// there fails the start with ERROR_ACCESS_DENIED), or the starter's when it
// asked so. A service under an account other than root gets
// <state>/users/<account> (mode 0700, its own) as ZENTA_USER_STATE_DIR for
// its HKCU and files; it may read the machine's stores and write nothing
// else in the state directory. The first connection from that process (or a
// descendant) that says hello is the dispatcher: it gets the start request
// with the arguments. Every status it reports is recorded and passed to
// watchers; the starter's StartService returns with the first one.
//
// Event entries: a client (the service's account, root or the controller's
// user) may send "event" messages; the controller appends each to the
// machine's event log with its own time and the sender's process id and
// answers with the store's code (see ChannelEventLogStore.h).
//
// Controls from clients (root, the controller's user or the service's user)
// are checked against the last status, sent one at a time and answered when
// the handler ran (see ControlService); a handler that does not acknowledge
// within 30 s gets ERROR_SERVICE_REQUEST_TIMEOUT. Sends to the service and to
// clients time out after 2 s; a stop that cannot be sent becomes SIGTERM to
// the service process. SIGTERM or SIGINT to the controller stops the service
// like a stop control (SIGTERM to the process when the service cannot take
// one, or does not acknowledge it in time); a second one kills the process
// group. At most 256 clients are connected at once; more are closed at once.
// The controller ends when the service process ends: it kills what is left
// of the service's process group, records
// SERVICE_STOPPED (ERROR_PROCESS_ABORTED when the process did not report it,
// ERROR_SERVICE_REQUEST_TIMEOUT when it never reported within 30 s), kills a
// process that still runs 30 s after it reported SERVICE_STOPPED, and
// removes the service when DeleteService marked it meanwhile.
// $ZENTA_SC_TIMEOUTS ("start=MS,control=MS,report=MS,exit=MS") shortens
// these waits for tests; the service does not inherit it.
// Single-threaded.
#pragma once

#include <string>
#include <vector>

namespace zenta::svc {

struct TControllerOptions {
  std::string ServiceName;
  std::vector<std::string> Args;  // the start arguments after the service name
  bool InheritOutput = false;
  int ResultFd = -1;  // receives the start result: 4 bytes, little-endian Win32 code
};

// Serves the service until its process ends. Returns the controller's exit code.
int RunController(const TControllerOptions& options);

// The controller executable: $ZENTA_SC_CONTROLLER, else zenta-sc-controller
// next to the running program, else the build tree's, else the first on
// $PATH. Empty when none is found.
std::string ControllerExecutable();

}  // namespace zenta::svc
