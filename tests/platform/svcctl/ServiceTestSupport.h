// Test support for the service-control tests: a fresh state directory per
// test, installing the test service, bounded waits, running zentactl, and a
// tear-down that kills every controller and service process a test left.
// Used from the test's own thread.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/svcctl/ServiceControl.h"
#include "platform/svcctl/ServiceFiles.h"

extern char** environ;

namespace zenta::svc::test {

using namespace std::chrono_literals;

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls pred every 10 ms until it holds or the timeout passed.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Ended, or ended and waiting to be reaped by whoever adopted it.
inline bool ProcessGone(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// A process's pidfd: its end is an event to wait on, and the number cannot
// name another process meanwhile. Open it while the process surely runs.
class TProcessHandle {
 public:
  explicit TProcessHandle(pid_t pid)
      : FPid(pid), FFd(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}
  ~TProcessHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;
  bool Valid() const { return FFd >= 0; }
  // True once the process has ended (a zombie counts); false when it still
  // runs after timeout.
  bool WaitForEnd(std::chrono::milliseconds timeout) const {
    if (FFd < 0) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {FFd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (r > 0) return true;
      if (r == 0 || errno != EINTR) return false;
    }
  }
  // The signal that ended a process of which this one is the parent (a
  // subreaper adopts the orphans of its descendants), reaping it; 0 when it
  // exited, -1 when it has not ended or is not this process's child.
  int ReapSignal() const {
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG) != 0 ||
        info.si_pid != FPid)
      return -1;
    return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
  }

 private:
  pid_t FPid;
  int FFd;
};

// A child program with its outputs in files; Wait bounds the wait and kills
// the child when it is over.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, const std::string& dir, const std::string& tag) {
    FOut = dir + "/" + tag + ".out";
    FErr = dir + "/" + tag + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (FPid > 0) FHandle = std::make_unique<TProcessHandle>(FPid);
  }
  ~TChild() {
    if (FPid > 0 && !FDone) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  pid_t Pid() const { return FPid; }
  // The exit code (128 + signal when killed by one); -1 when it did not end in time.
  int Wait(std::chrono::milliseconds timeout = 30s) {
    if (FPid <= 0) return -1;
    if (FHandle && FHandle->Valid() && !FHandle->WaitForEnd(timeout)) return -1;
    int status = 0;
    bool ended = WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, timeout);
    if (!ended) return -1;
    FDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Out() const { return ReadWholeFile(FOut); }
  std::string Err() const { return ReadWholeFile(FErr); }

 private:
  pid_t FPid = -1;
  std::unique_ptr<TProcessHandle> FHandle;  // unreaped until Wait: the pid stays ours
  bool FDone = false;
  std::string FOut, FErr;
};

struct TRunResult {
  int ExitCode = -1;
  std::string Out, Err;
};

// Runs body in a child process under uid/gid (no supplementary groups) and
// returns its exit code (-1 when it did not end within 30 s). body's result
// is the exit code; standard output and error go to outFile.
inline int RunAsUser(uid_t uid, gid_t gid, const std::string& outFile,
                     const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    ::_exit(body());
  }
  int status = 0;
  if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zenta-svc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    ::setenv("ZENTA_STATE_DIR", FDir.c_str(), 1);
    ::setenv("ZENTA_SERVICE_ACCOUNTS", "off", 1);
    ::unsetenv("ZENTA_SERVICE_CHANNEL");
    FRecords = FDir + "/records";
    ASSERT_EQ(::mkdir(FRecords.c_str(), 0777), 0);
    ::chmod(FRecords.c_str(), 0777);  // a service under another account writes here too
    ASSERT_EQ(OpenSCManager("", SC_MANAGER_ALL_ACCESS, FManager), 0u);
    // Detached controllers come back to this process when they end, to be reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void TearDown() override {
    KillStragglers();
    WaitUntil([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, 2s);
    FManager.reset();
    ::unsetenv("ZENTA_STATE_DIR");
    ::unsetenv("ZENTA_SERVICE_ACCOUNTS");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // Kills what a failing test may have left: controllers still holding their
  // lock and test service processes of records that are not final.
  void KillStragglers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FDir + "/services", ec)) {
      std::string path = entry.path().string();
      if (entry.path().extension() != ".status") continue;
      std::string lock = path.substr(0, path.size() - 7) + ".lock";
      TStatusRecord record;
      bool have = ReadStatusRecord(path, record);
      int32_t holder = 0;
      bool running = ControllerRunning(lock, &holder);
      if (running) ::kill(holder, SIGKILL);
      pid_t service = have ? static_cast<pid_t>(record.Status.ProcessId) : 0;
      if (service > 0 && ReadWholeFile("/proc/" + std::to_string(service) + "/cmdline")
                                 .find("svcctl_test_service") != std::string::npos)
        ::kill(service, SIGKILL);
      if (running) {
        EXPECT_TRUE(WaitUntil([&] { return !ControllerRunning(lock); }, 10s));
        ADD_FAILURE() << "a controller was still running after the test: " << path;
      }
    }
  }

  const std::string& StateDir() const { return FDir; }
  std::string RecordPath(const std::string& name) const { return FRecords + "/" + name + ".rec"; }
  std::string Record(const std::string& name) const { return ReadWholeFile(RecordPath(name)); }
  bool WaitForRecord(const std::string& name, const std::string& text,
                     std::chrono::milliseconds timeout = 20s) const {
    return WaitUntil([&] { return Record(name).find(text) != std::string::npos; }, timeout);
  }

  // The test service's command line with its record file and extra options.
  std::string ImagePath(const std::string& name, const std::string& options = "") const {
    std::string path = "\"" + std::string(ZENTA_TEST_SERVICE) + "\" --record " + RecordPath(name) +
                       " --name " + name;
    return options.empty() ? path : path + " " + options;
  }

  TScHandlePtr Install(const std::string& name, const std::string& options = "",
                       const std::string& account = "", uint32_t startType = SERVICE_DEMAND_START) {
    TServiceConfig config;
    config.StartType = startType;
    config.BinaryPathName = ImagePath(name, options);
    config.ServiceStartName = account;
    config.DisplayName = name + " display";
    TScHandlePtr service;
    uint32_t rc = CreateService(*FManager, name, config, "", SERVICE_ALL_ACCESS, service);
    EXPECT_EQ(rc, 0u) << "CreateService " << name;
    return service;
  }

  TServiceStatus Status(TScHandle& service) {
    TServiceStatus s;
    EXPECT_EQ(QueryServiceStatus(service, s), 0u);
    return s;
  }

  bool WaitForState(TScHandle& service, uint32_t state, std::chrono::milliseconds timeout = 20s) {
    return WaitUntil([&] { return Status(service).CurrentState == state; }, timeout);
  }

  // Waits until the service's controller (and so its process) has ended.
  bool WaitForControllerEnd(const std::string& name, std::chrono::milliseconds timeout = 20s) {
    std::string lock = ServiceFiles(name).Lock;
    return WaitUntil([&] { return !ControllerRunning(lock); }, timeout);
  }

  TRunResult Sc(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZENTACTL_PATH, "sc"};
    argv.insert(argv.end(), args.begin(), args.end());
    TChild child(argv, FDir, "sc");
    TRunResult r;
    r.ExitCode = child.Wait();
    r.Out = child.Out();
    r.Err = child.Err();
    return r;
  }

  TScHandlePtr FManager;

 private:
  std::string FDir, FRecords;
};

}  // namespace zenta::svc::test
