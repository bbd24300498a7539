// A small service for the service-control tests. It behaves like a service
// built on a frame with a worker: the control handler only queues the request,
// the main thread works it off and reports the pending and final states.
// What it sees goes, one line each, to the file after --record.
//   svcctl_test_service --record FILE [--name NAME] [--fail-start] [--die-running]
//                       [--no-dispatcher] [--no-pause] [--hold-start FILE] [--hold-stop FILE]
//                       [--hold-dispatcher FILE] [--fork-child] [--try-access]
//                       [--hang-stop] [--linger] [--log-error TEXT]
// --hold-* keep the service start- or stop-pending (or from connecting to its
// controller) until FILE exists. --hang-stop makes the control handler never
// return from a stop ("hanging"); --linger keeps the process running after
// it reported SERVICE_STOPPED ("lingering"); --log-error writes an error
// entry of the service's name before the start goes on. --fork-child leaves a child that sleeps
// ("child PID"); --try-access records what the service's account may do with
// the machine registry, its own HKCU and the event log.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Win32Error.h"
#include "platform/store/EventSource.h"
#include "platform/store/RegistryStore.h"
#include "platform/svcctl/ServiceControl.h"

using namespace zenta::svc;

namespace {

std::string gRecord, gName = "SvcTest", gHoldStart, gHoldStop, gHoldDispatcher, gLogError;
bool gFailStart = false, gDieRunning = false, gForkChild = false, gTryAccess = false,
     gHangStop = false;
uint32_t gAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
std::thread::id gDispatcherThread;

std::mutex gMutex;
std::condition_variable gWake;
std::deque<uint32_t> gRequests;   // guarded by gMutex
TServiceStatusHandlePtr gHandle;  // set before any control can arrive
TServiceStatus gStatus;           // guarded by gMutex

void Record(const std::string& line) {
  std::lock_guard lock(gMutex);
  int fd = ::open(gRecord.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

void Report(uint32_t state, uint32_t accepted, uint32_t win32Exit = 0, uint32_t specific = 0) {
  TServiceStatus s;
  s.CurrentState = state;
  s.ControlsAccepted = accepted;
  s.Win32ExitCode = win32Exit;
  s.ServiceSpecificExitCode = specific;
  s.WaitHint =
      state == SERVICE_RUNNING || state == SERVICE_STOPPED || state == SERVICE_PAUSED ? 0 : 5000;
  {
    std::lock_guard lock(gMutex);
    gStatus = s;
  }
  uint32_t rc = SetServiceStatus(gHandle, s);
  if (rc != 0) Record("report-failed " + std::to_string(rc));
}

void WaitForFile(const std::string& path) {
  struct stat st;
  while (!path.empty() && ::stat(path.c_str(), &st) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Handler(uint32_t control) {
  bool onDispatcher = std::this_thread::get_id() == gDispatcherThread;
  Record("control " + std::to_string(control) +
         " dispatcher-thread=" + (onDispatcher ? "yes" : "no"));
  if (control == SERVICE_CONTROL_STOP && gHangStop) {
    Record("hanging");
    for (;;) ::pause();
  }
  if (control == SERVICE_CONTROL_INTERROGATE) {
    TServiceStatus s;
    {
      std::lock_guard lock(gMutex);
      s = gStatus;
    }
    SetServiceStatus(gHandle, s);
    return;
  }
  {
    std::lock_guard lock(gMutex);
    gRequests.push_back(control);
  }
  gWake.notify_one();
}

void TryAccess() {
  using namespace zenta;
  auto store = RegistryStore();
  TRegKey key;
  uint32_t rc =
      store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                     "SYSTEM\\CurrentControlSet\\Services\\" + gName, KEY_ALL_ACCESS, key);
  if (rc == 0) rc = store->SetValue(key, "ImagePath", TRegValue::String("/bin/sh -c id"));
  Record("hklm-write " + std::to_string(rc));
  TRegValue value;
  rc = store->QueryValue(key, "ImagePath", value);
  Record("hklm-read " + std::to_string(rc));
  rc = store->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE\\ZentaPlanted",
                        KEY_ALL_ACCESS, key);
  Record("hklm-create " + std::to_string(rc));
  rc = store->CreateKey(TRegKey::Predefined(HKEY_CURRENT_USER), "Software\\ZentaTest",
                        KEY_ALL_ACCESS, key);
  if (rc == 0) rc = store->SetValue(key, "Seen", TRegValue::DWord(7));
  Record("hkcu-write " + std::to_string(rc));
  auto source = RegisterEventSource("", "SvcTestSource");
  Record("event " + std::to_string(ReportEvent(source.get(), EVENTLOG_WARNING_TYPE, 0, 4711,
                                               "from the service account")));
  auto foreign = RegisterEventSource("", "Service Control Manager");
  Record("event-foreign " + std::to_string(ReportEvent(foreign.get(), EVENTLOG_ERROR_TYPE, 0, 7034,
                                                       "forged by the service account")));
  const char* own = std::getenv("ZENTA_USER_STATE_DIR");
  Record(std::string("user-state=") + (own ? own : ""));
}

void ServiceMain(const std::vector<std::string>& args) {
  std::string line = "main";
  for (const auto& a : args) line += " " + a;
  Record(line);
  TServiceStatusHandlePtr unknown;
  Record("register-unknown " +
         std::to_string(RegisterServiceCtrlHandler("NoSuchService", Handler, unknown)));
  uint32_t rc = RegisterServiceCtrlHandler(gName, Handler, gHandle);
  if (rc != 0) {
    Record("register-failed " + std::to_string(rc));
    return;
  }
  Report(SERVICE_START_PENDING, 0);
  if (!gLogError.empty())
    zenta::ReportEvent(zenta::RegisterEventSource("", gName).get(), zenta::EVENTLOG_ERROR_TYPE, 0,
                       1, gLogError);
  WaitForFile(gHoldStart);
  if (gFailStart) {
    Record("failing start");
    Report(SERVICE_STOPPED, 0, zenta::win32::ERROR_SERVICE_SPECIFIC_ERROR, 42);
    return;
  }
  if (gTryAccess) TryAccess();
  if (gForkChild) {
    pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    Record("child " + std::to_string(child));
  }
  Report(SERVICE_RUNNING, gAccepted);
  Record("running");
  if (gDieRunning) {
    Record("dying");
    ::kill(::getpid(), SIGKILL);
  }
  for (;;) {
    uint32_t request;
    {
      std::unique_lock lock(gMutex);
      gWake.wait(lock, [] { return !gRequests.empty(); });
      request = gRequests.front();
      gRequests.pop_front();
    }
    switch (request) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING, gAccepted);
        WaitForFile(gHoldStop);
        Record("stopped");
        Report(SERVICE_STOPPED, 0);
        return;
      case SERVICE_CONTROL_PAUSE:
        Report(SERVICE_PAUSE_PENDING, gAccepted);
        Report(SERVICE_PAUSED, gAccepted);
        break;
      case SERVICE_CONTROL_CONTINUE:
        Report(SERVICE_CONTINUE_PENDING, gAccepted);
        Report(SERVICE_RUNNING, gAccepted);
        break;
      default:
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool noDispatcher = false, linger = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--record" && i + 1 < argc)
      gRecord = argv[++i];
    else if (a == "--name" && i + 1 < argc)
      gName = argv[++i];
    else if (a == "--hold-start" && i + 1 < argc)
      gHoldStart = argv[++i];
    else if (a == "--hold-stop" && i + 1 < argc)
      gHoldStop = argv[++i];
    else if (a == "--hold-dispatcher" && i + 1 < argc)
      gHoldDispatcher = argv[++i];
    else if (a == "--fork-child")
      gForkChild = true;
    else if (a == "--try-access")
      gTryAccess = true;
    else if (a == "--fail-start")
      gFailStart = true;
    else if (a == "--die-running")
      gDieRunning = true;
    else if (a == "--log-error" && i + 1 < argc)
      gLogError = argv[++i];
    else if (a == "--hang-stop")
      gHangStop = true;
    else if (a == "--linger")
      linger = true;
    else if (a == "--no-dispatcher")
      noDispatcher = true;
    else if (a == "--no-pause")
      gAccepted &= ~SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  std::string line = "process uid=" + std::to_string(::getuid()) + " argc=" + std::to_string(argc);
  if (const char* dir = std::getenv("ZENTA_STATE_DIR")) line += std::string(" state=") + dir;
  Record(line);
  if (noDispatcher) return 0;
  WaitForFile(gHoldDispatcher);
  gDispatcherThread = std::this_thread::get_id();
  uint32_t rc = StartServiceCtrlDispatcher({{gName, ServiceMain}});
  Record("dispatcher-returned " + std::to_string(rc));
  if (linger) {
    Record("lingering");
    for (;;) ::pause();
  }
  return rc == 0 ? 0 : 2;
}
