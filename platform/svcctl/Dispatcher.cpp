// The service process's side: the dispatcher that serves the controller's
// channel, the control handler registration and the status reports.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "platform/svcctl/Channel.h"
#include "platform/svcctl/ServiceControl.h"

namespace zenta::svc {

namespace dispatch {

constexpr uint32_t ERROR_SERVICE_NOT_IN_EXE = 1083;

// One StartServiceCtrlDispatcher call and the service it runs.
struct TSession {
  // Reset by nobody after the dispatcher returns, so Closed, not this number, tells whether it may
  // still be used.
  int Fd = -1;
  int WakeFd = -1;  // an eventfd that interrupts the dispatcher's poll
  std::vector<TServiceTableEntry> Table;

  // SendMutex and Mutex are never held at the same time, so they need no lock order. Keep it that
  // way: the dispatcher thread and the service's own threads take both.
  std::mutex SendMutex;
  // Guarded by SendMutex: writes to Fd, and these flags.
  bool Closed = false;  // the dispatcher returned: handles are dead
  bool Broken = false;  // the channel broke: reports are dropped

  std::mutex Mutex;
  // Guarded by Mutex.
  bool Started = false;
  bool HasHandler = false;
  TControlHandler Handler;
  bool StopReported = false;
  bool MainReturned = false;
  bool StopPending = false;  // a stop for a handler that is not registered yet

  // Runs when the last reference goes. A status handle can outlive the dispatcher, so a late Wake
  // still finds the eventfd open.
  ~TSession() {
    if (WakeFd >= 0) ::close(WakeFd);
  }
  // The eventfd keeps its count until it is read, so a wake that comes before the dispatcher
  // reaches poll is not lost.
  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(WakeFd, &one, sizeof one);
    (void)ignored;
  }
  bool IsBroken() {
    std::lock_guard lock(SendMutex);
    return Broken;
  }
};

std::mutex gMutex;
std::shared_ptr<TSession> gSession;  // guarded by gMutex: the running dispatcher

// Returns a pointer into table, or nullptr when a shared-process service matches no entry. The
// table must not be empty; StartServiceCtrlDispatcher refuses an empty one.
const TServiceTableEntry* ChooseEntry(const std::vector<TServiceTableEntry>& table,
                                      const std::string& name, uint32_t type) {
  for (const auto& e : table)
    if (SameText(e.Name, name)) return &e;
  // An own-process service runs the one service of its process whatever its name.
  if (type & SERVICE_WIN32_OWN_PROCESS) return &table.front();
  return nullptr;
}

// Called from the dispatcher's thread and from the service's threads. Holding the lock across the
// send keeps two messages from mixing on the channel and Fd from being closed in the middle of
// one.
void Report(TSession& s, const TServiceStatus& status) {
  TMessage m = {"status"};
  AppendStatus(m, status);
  std::lock_guard lock(s.SendMutex);
  if (!s.Closed && !s.Broken) SendMessage(s.Fd, m);
}

// The message is "start", service name, service type, then the arguments. A malformed or unmatched
// one leaves mainThread not joinable, which Serve takes as the sign to end.
void OnStart(TSession& s, const TMessage& m, std::thread& mainThread) {
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  if (m.size() < 3 || !ParseUInt32(m[2], type)) return;
  const TServiceTableEntry* entry = ChooseEntry(s.Table, m[1], type);
  if (!entry) {
    TServiceStatus stopped;
    stopped.ServiceType = type;
    stopped.Win32ExitCode = ERROR_SERVICE_NOT_IN_EXE;
    Report(s, stopped);
    return;
  }
  // Main gets the service name first, as on Windows: {"start", "web", "16", "-v"} becomes {"web",
  // "-v"}.
  std::vector<std::string> args = {m[1]};
  args.insert(args.end(), m.begin() + 3, m.end());
  {
    std::lock_guard lock(s.Mutex);
    s.Started = true;
  }
  TServiceMain main = entry->Main;
  // Capturing s by reference holds because Serve joins this thread before it returns, while its
  // caller still owns the session.
  mainThread = std::thread([&s, main, args] {
    if (main) main(args);
    {
      std::lock_guard lock(s.Mutex);
      s.MainReturned = true;
    }
    s.Wake();
  });
}

void OnControl(TSession& s, const TMessage& m) {
  uint32_t seq, code;
  if (m.size() != 3 || !ParseUInt32(m[1], seq) || !ParseUInt32(m[2], code)) return;
  // The handler is copied and then called with no lock held: it may call SetServiceStatus, which
  // locks both mutexes and would deadlock otherwise.
  TControlHandler handler;
  {
    std::lock_guard lock(s.Mutex);
    if (s.HasHandler) handler = s.Handler;
  }
  uint32_t result = win32::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (handler) {
    handler(code);
    result = win32::ERROR_SUCCESS;
  }
  // The acknowledgement follows the handler, so a status that the handler reported itself reaches
  // the controller first.
  std::lock_guard lock(s.SendMutex);
  if (!s.Broken) SendMessage(s.Fd, {"ack", std::to_string(seq), std::to_string(result)});
}

// Serves the channel until the service has stopped and its main returned.
uint32_t Serve(TSession& s) {
  std::thread mainThread;
  bool channelOpen = true;
  uint32_t result = win32::ERROR_SUCCESS;
  for (;;) {
    TControlHandler stop;
    // Read before Mutex is taken, because IsBroken locks SendMutex.
    bool broken = s.IsBroken();
    {
      std::lock_guard lock(s.Mutex);
      // A returned main is not enough, since the service may go on in other threads and report
      // SERVICE_STOPPED later. On a broken channel no report can arrive any more, so the return of
      // main suffices.
      if (s.Started && s.MainReturned && (s.StopReported || broken)) break;
      if (s.StopPending && s.HasHandler) {
        s.StopPending = false;
        stop = s.Handler;
      }
      if (!s.Started && !channelOpen) {
        result = win32::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;  // nothing was ever started
        break;
      }
    }
    // Called after Mutex is released, for the same reason as in OnControl. The loop then checks
    // the end condition again, as the handler may have reported the stop.
    if (stop) {
      stop(SERVICE_CONTROL_STOP);
      continue;
    }
    // poll ignores a negative descriptor, so after the channel closes only WakeFd can end the
    // wait.
    pollfd fds[2] = {{channelOpen ? s.Fd : -1, POLLIN, 0}, {s.WakeFd, POLLIN, 0}};
    // An interrupted poll leaves revents at 0, so the code below falls through to the next round.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      uint64_t count;
      // Reading sets the count back to 0; otherwise poll would return at once in every round.
      ssize_t ignored = ::read(s.WakeFd, &count, sizeof count);
      (void)ignored;
    }
    if (!fds[0].revents) continue;
    TMessage m;
    if (ReceiveMessage(s.Fd, m) <= 0 || m.empty()) {
      channelOpen = false;
      {
        std::lock_guard lock(s.SendMutex);
        s.Broken = true;
      }
      std::lock_guard lock(s.Mutex);
      // Losing the controller counts as a stop control. The next round passes it to the handler,
      // or it waits until RegisterServiceCtrlHandler provides one and wakes the loop.
      if (s.Started) s.StopPending = true;
      continue;
    }
    bool started;
    {
      std::lock_guard lock(s.Mutex);
      started = s.Started;
    }
    // A second start is ignored: mainThread is joinable by then, so the check below does not end
    // the loop either.
    if (m[0] == "start" && !started)
      OnStart(s, m, mainThread);
    else if (m[0] == "control")
      OnControl(s, m);
    // An unmatched start leaves nothing to run.
    if (m[0] == "start" && !mainThread.joinable()) break;
  }
  if (mainThread.joinable()) mainThread.join();
  return result;
}

}  // namespace dispatch

class TServiceStatusHandle {
 public:
  TServiceStatusHandle(std::shared_ptr<dispatch::TSession> session, std::string name)
      : Session(std::move(session)), Name(std::move(name)) {}
  const std::shared_ptr<dispatch::TSession> Session;
  const std::string Name;
};

// Blocks until the service has stopped and its main returned. One dispatcher can run at a time in
// a process; gSession marks it and lets RegisterServiceCtrlHandler find it.
uint32_t StartServiceCtrlDispatcher(const std::vector<TServiceTableEntry>& table) {
  using namespace dispatch;
  if (table.empty()) return win32::ERROR_INVALID_PARAMETER;
  const char* path = std::getenv("ZENTA_SERVICE_CHANNEL");
  if (!path || !*path) return win32::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  uint32_t error;
  int fd = ConnectChannel(path, error);
  if (fd < 0) return win32::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  auto session = std::make_shared<TSession>();
  session->Fd = fd;
  session->Table = table;
  session->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->WakeFd < 0) {
    ::close(fd);
    return Win32ErrorFromErrno(errno);
  }
  {
    std::lock_guard lock(gMutex);
    if (gSession) {
      ::close(fd);
      return win32::ERROR_SERVICE_ALREADY_RUNNING;
    }
    // Published before "hello" is sent, because the start request that answers it runs main, which
    // looks for gSession to register its handler.
    gSession = session;
  }
  uint32_t result =
      SendMessage(fd, {"hello"}) ? Serve(*session) : win32::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  {
    std::lock_guard lock(session->SendMutex);
    // Set under the same lock as the close, so a handle used later gets ERROR_INVALID_HANDLE
    // instead of writing to a descriptor number that may be reused.
    session->Closed = true;
    ::close(session->Fd);
  }
  {
    std::lock_guard lock(gMutex);
    gSession.reset();
  }
  return result;
}

// Empty unless the channel is set too: the name alone does not show that a controller started this
// process.
std::string StartedServiceName() {
  const char* channel = std::getenv("ZENTA_SERVICE_CHANNEL");
  const char* name = std::getenv("ZENTA_SERVICE_NAME");
  if (!channel || !*channel || !name) return {};
  return name;
}

// The name must be in the table passed to the dispatcher, even for an own-process service.
// Registering again replaces the handler for later controls.
uint32_t RegisterServiceCtrlHandler(std::string_view name, TControlHandler handler,
                                    TServiceStatusHandlePtr& handle) {
  std::shared_ptr<dispatch::TSession> session;
  {
    std::lock_guard lock(dispatch::gMutex);
    session = dispatch::gSession;
  }
  if (!session) return win32::ERROR_SERVICE_DOES_NOT_EXIST;
  bool known = false;
  for (const auto& e : session->Table) known = known || SameText(e.Name, name);
  if (!known) return win32::ERROR_SERVICE_DOES_NOT_EXIST;
  {
    std::lock_guard lock(session->Mutex);
    session->Handler = std::move(handler);
    session->HasHandler = true;
  }
  session->Wake();  // a stop may be waiting for the handler
  handle = std::make_shared<TServiceStatusHandle>(session, std::string(name));
  return win32::ERROR_SUCCESS;
}

uint32_t SetServiceStatus(const TServiceStatusHandlePtr& handle, const TServiceStatus& status) {
  if (!handle || !handle->Session) return win32::ERROR_INVALID_HANDLE;
  if (status.CurrentState < SERVICE_STOPPED || status.CurrentState > SERVICE_PAUSED)
    return win32::ERROR_INVALID_PARAMETER;
  dispatch::TSession& s = *handle->Session;
  {
    std::lock_guard lock(s.SendMutex);
    if (s.Closed) return win32::ERROR_INVALID_HANDLE;
  }
  // Every entry of the run is in the log before anyone learns it stopped.
  if (status.CurrentState == SERVICE_STOPPED) FlushEventLog();
  // On a broken channel the report is dropped and the caller still gets ERROR_SUCCESS.
  dispatch::Report(s, status);
  // Set only after the report was sent: once StopReported and MainReturned are both true, Serve
  // may return and the channel is closed, which would lose the final status.
  if (status.CurrentState == SERVICE_STOPPED) {
    std::lock_guard lock(s.Mutex);
    s.StopReported = true;
  }
  s.Wake();
  return win32::ERROR_SUCCESS;
}

}  // namespace zenta::svc
