// The controller: one process per running service, the executable
// zenta-sc-controller that StartService starts in a session of its own
// (detached: it forks once more, so the starter only waits for a moment).
//
// It takes the service's lock (ERROR_SERVICE_ALREADY_RUNNING while another
// controller holds it, unless that one already recorded SERVICE_STOPPED and is
// only waiting for its process to end: then it waits up to 30 s), reads the
// service's key, resolves its account (ServiceAccount.h), listens on the
// service's socket, records SERVICE_START_PENDING and runs the ImagePath's
// program (ImagePath.h) in "/" with ZENTA_SERVICE_CHANNEL and ZENTA_STATE_DIR
// set, standard input from /dev/null and its output in <name>.log (or the
// starter's when it asked so). The first connection from that process (or a
// descendant) that says hello is the dispatcher: it gets the start request
// with the arguments. Every status it reports is recorded and passed to
// watchers; the starter's StartService returns with the first one.
//
// Controls from clients (root, the controller's user or the service's user)
// are checked against the last status, sent one at a time and answered when
// the handler ran (see ControlService). SIGTERM or SIGINT to the controller
// stops the service like a stop control (a second one kills the process).
// The controller ends when the service process ends: it records
// SERVICE_STOPPED (ERROR_PROCESS_ABORTED when the process did not report it,
// ERROR_SERVICE_REQUEST_TIMEOUT when it never reported within 30 s), kills a
// process that still runs 30 s after it reported SERVICE_STOPPED, and
// removes the service when DeleteService marked it meanwhile.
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
