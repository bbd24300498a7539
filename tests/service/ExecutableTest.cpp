// The real executable and the real admin tool in a temporary state directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/store/EventLogStore.h"
#include "platform/store/RegistryStore.h"
#include "tests/platform/store/TestStateDir.h"

using namespace zenta;
using namespace zenta::test;
using namespace std::chrono_literals;

namespace {

// The program paths are macros set by the build. The last name is the one the service gets when it
// is installed without a naming switch.
const std::string kExe = ZENTA_SERVICE_EXE;
const std::string kCtl = ZENTACTL_EXE;
const std::string kSvc = "ZentaDesktopClientWService";

// The programs run as child processes on one state directory, and the test process then reads the
// registry and event log stores of that directory itself. A test therefore checks what was really
// written, not only what a program printed.
class Executable : public TStateDirTest {
 protected:
  // The base class goes first, because the unit path below is built from StateDir(). Both
  // variables are set in the test process's own environment, so they must be in place before a
  // test starts its first program.
  void SetUp() override {
    TStateDirTest::SetUp();
    // Tests never create system users for virtual accounts.
    setenv("ZENTA_SERVICE_ACCOUNTS", "off", 1);
    // An installed package's unit must not change what sc qc shows here.
    setenv("SYSTEMD_UNIT_PATH", (StateDir() + "/units").c_str(), 1);
  }
  void TearDown() override {
    // Whatever a test left running stops with its state directory.
    for (const auto& name : Installed) RunProgram({kCtl, "sc", "stop", name}, StateDir());
    // All stops are requested before the first wait, so several copies can end at the same time.
    // The limit of 10 s applies to each name. A name that is not installed ends its wait early
    // with error 1060.
    for (const auto& name : Installed) WaitState(name, "STOPPED", 10s);
    TStateDirTest::TearDown();
  }

  // Runs the service executable itself; its path goes in front because RunProgram takes the
  // program as the first element.
  TProcessResult Svc(std::vector<std::string> args) {
    args.insert(args.begin(), kExe);
    return RunProgram(args, StateDir());
  }
  // The two inserts work from the inside out: {"query", name} first becomes {"sc", "query", name}
  // and then {kCtl, "sc", "query", name}.
  TProcessResult Sc(std::vector<std::string> args) {
    args.insert(args.begin(), "sc");
    args.insert(args.begin(), kCtl);
    return RunProgram(args, StateDir());
  }
  // Polls sc query every 50 ms until its output contains the text. The search is a plain substring
  // search, so "RUNNING" and "4  RUNNING" both work, but the two blanks after the number have to
  // match exactly. False means that the time ran out or that the service does not exist.
  bool WaitState(const std::string& name, const std::string& state,
                 std::chrono::seconds timeout = 20s) {
    // The steady clock does not jump when the system time is changed, so the limit stays a real
    // duration.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto r = Sc({"query", name});
      if (r.Out.find(state) != std::string::npos) return true;
      // Both streams are searched, so it does not matter on which of them the tool reports the
      // error.
      if (r.Out.find("FAILED 1060") != std::string::npos ||
          r.Err.find("FAILED 1060") != std::string::npos)
        return false;  // not installed: nothing to wait for
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Reads one value below HKEY_LOCAL_MACHINE as text. A key that cannot be opened and a value that
  // cannot be read give different markers, so a test can tell an uninstalled service from a
  // setting that was left out. Numbers come back in decimal: a stored 9000 compares equal to
  // "9000".
  std::string RegValue(const std::string& key, const std::string& name) {
    TRegKey k;
    TRegValue v;
    if (RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), key, KEY_READ, k) != 0)
      return "<no key>";
    if (RegistryStore()->QueryValue(k, name, v) != 0) return "<no value>";
    return v.IsString() ? v.AsString() : std::to_string(v.AsQWord());
  }
  // The names keep the order in which the store lists them, and a test compares that order too. A
  // key that cannot be opened gives an empty list.
  std::vector<std::string> ValueNames(const std::string& key) {
    TRegKey k;
    std::vector<TRegNamedValue> values;
    if (RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), key, KEY_READ, k) == 0)
      RegistryStore()->EnumValues(k, values);
    std::vector<std::string> names;
    for (const auto& v : values) names.push_back(v.Name);
    return names;
  }
  // Tests count on the oldest entry coming first: events[0] is the first one written and back()
  // the latest.
  std::vector<TEventLogRecord> Events(const std::string& source) {
    TEventLogFilter f;
    f.Source = source;
    std::vector<TEventLogRecord> r;
    EventLogStore()->Read(f, r);
    return r;
  }
  // Names that TearDown stops. A test that installs under other names has to replace this list, or
  // its services are not stopped there.
  std::vector<std::string> Installed{kSvc};
};

// The service reports STOPPED before its process has ended and closed its
// log: the text of the log once it holds needle (or after 10 s).
std::string LogTextOnceItHolds(const std::string& path, const std::string& needle) {
  auto until = std::chrono::steady_clock::now() + 10s;
  std::string text = ReadWholeFile(path);
  while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    text = ReadWholeFile(path);
  }
  // The last text read is returned even if the needle never came, so the caller's own check fails
  // and can print what the log did hold.
  return text;
}

// The path starts below HKEY_LOCAL_MACHINE, as RegValue and OpenKey need it. Calls through
// zentactl reg put "HKLM\" in front themselves.
std::string ServiceKey(const std::string& name) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + name;
}

}  // namespace

// Follows one service record through install, a refused second install and uninstall. The
// uninstall is spelled with a dash and in capitals, so that spelling is covered as well, and it
// has to remove the event source key together with the service key.
TEST_F(Executable, InstallWritesTheServiceRecordOnce) {
  auto r = Svc({"/install"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Service installed successfully\n");
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ImagePath"), kExe);
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "DisplayName"), "Zenta Kullanıcı Servisi");
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "Description"),
            "Zenta Yazılımevi Uygulamalarının Sunucu ile bağlantılarını yönetir.");
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ObjectName"), "NT SERVICE\\ZentaDesktopClientWService");
  // The event source the program declares, so that its controller relays it.
  const std::string checkInSource =
      "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ClientWebService";
  EXPECT_EQ(RegValue(checkInSource, "EventMessageFile"), kExe);

  r = Svc({"/install"});
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  // The message names the service by its display name, not by its key name, and then quotes the
  // system's error text.
  EXPECT_NE(r.Err.find("Service \"Zenta Kullanıcı Servisi\" failed to install with error: \""),
            std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("The specified service already exists."), std::string::npos) << r.Err;

  r = Svc({"-UNINSTALL", "/silent"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ImagePath"), "<no key>");
  EXPECT_EQ(RegValue(checkInSource, "EventMessageFile"), "<no key>");
}

// Each round has to begin without an installed service, which is why the loop ends with an
// uninstall. When /Install and /Uninstall are given together, the install is carried out.
// /INSTALLX only begins like a switch and must not install anything.
TEST_F(Executable, SwitchSpellings) {
  struct Case {
    std::vector<std::string> args;
    bool installs;
    std::string out;
  };
  for (const Case& c : {Case{{"/install", "/SILENT"}, true, ""},
                        Case{{"/Install", "/Uninstall"}, true, "Service installed successfully\n"},
                        Case{{"/INSTALLX"}, false, ""}}) {
    auto r = Svc(c.args);
    EXPECT_EQ(r.Out, c.out) << c.args[0];
    // An installed service has an image path, so "is not <no key>" turns the registry state into
    // the bool that the case expects.
    EXPECT_EQ(RegValue(ServiceKey(kSvc), "ImagePath") != "<no key>", c.installs) << c.args[0];
    // The result is not checked, because after /INSTALLX there is nothing to remove.
    Svc({"/uninstall", "/silent"});
  }
}

// Run without switches, the program tries to reach a service controller, but here the test started
// it. The entry is filed under ZentaClientService, not under the service name that other tests
// pass to Events, because no service was started.
TEST_F(Executable, StartedByHandItWritesOneErrorEntry) {
  auto r = Svc({});
  EXPECT_NE(r.ExitCode, 0);
  auto events = Events("ZentaClientService");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].Message, "The service process could not connect to the service controller.");
}

// Without quotes the command line would split at the blank into ".../Program" and
// "Files/ZentaClientService", and the controller could not find the program.
TEST_F(Executable, ImagePathWithABlankIsQuoted) {
  std::string dir = StateDir() + "/Program Files";
  std::filesystem::create_directories(dir);
  std::string exe = dir + "/ZentaClientService";
  std::filesystem::copy_file(kExe, exe);
  // /Port=0 keeps the started service away from the default port 8090: a bind to port 0 lets the
  // system pick a free one.
  auto r = RunProgram({exe, "/install", "/silent", "/Port=0"}, StateDir());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // Only the quoted path is stored; /silent and /Port=0 act on the install and do not become part
  // of the service's command line.
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ImagePath"), "\"" + exe + "\"");
  // The controller starts it from that path.
  EXPECT_EQ(Sc({"start", kSvc}).ExitCode, 0);
  EXPECT_TRUE(WaitState(kSvc, "RUNNING"));
}

// An accepted control does not mean that the new state is already reached, so each change of state
// is awaited before the next control is sent. Interrogate changes no state and needs no wait.
TEST_F(Executable, ControlsDriveTheServiceThroughItsStates) {
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0"}).ExitCode, 0);
  auto r = Sc({"start", kSvc});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_TRUE(WaitState(kSvc, "4  RUNNING"));
  EXPECT_EQ(Sc({"pause", kSvc}).ExitCode, 0);
  EXPECT_TRUE(WaitState(kSvc, "7  PAUSED"));
  EXPECT_EQ(Sc({"continue", kSvc}).ExitCode, 0);
  EXPECT_TRUE(WaitState(kSvc, "4  RUNNING"));
  EXPECT_EQ(Sc({"interrogate", kSvc}).ExitCode, 0);
  std::string q = Sc({"queryex", kSvc}).Out;
  size_t at = q.find("PID");
  ASSERT_NE(at, std::string::npos) << q;
  // The number is taken from behind the first colon after "PID". std::stol skips leading blanks
  // and stops at the first character that is not a digit, so a rest such as " : 4711" cut after
  // the colon gives 4711.
  pid_t pid = static_cast<pid_t>(std::stol(q.substr(q.find(':', at) + 1)));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Sc({"stop", kSvc}).ExitCode, 0);
  EXPECT_TRUE(WaitState(kSvc, "1  STOPPED"));
  // The stop ends the service's process.
  auto until = std::chrono::steady_clock::now() + 10s;
  // Signal 0 delivers nothing and only asks whether the process exists. The process may outlive
  // the STOPPED report for a moment, hence the wait.
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(kill(pid, 0), 0);
  // A second stop finds the service already stopped and has to be refused with the system's text.
  r = Sc({"stop", kSvc});
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_NE((r.Out + r.Err).find("The service has not been started."), std::string::npos)
      << r.Out << r.Err;
  // Without a site configuration: one error entry, not repeated by continue.
  const std::string folder = kExe.substr(0, kExe.rfind('/'));
  auto events = Events(kSvc);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].Message, folder + "/" + kSvc + ".INI dosyası bulunamadı.(R)\r\n" + folder +
                                   "/DATABASE.INI dosyası bulunamadı.(P)\r\n");
}

// sc run stays in the foreground as long as the service runs. It is therefore started in a child
// process, which gets the SIGTERM and has to stop the service before it ends with code 0 itself.
TEST_F(Executable, ScRunStopsTheServiceOnSigterm) {
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0"}).ExitCode, 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execl(kCtl.c_str(), kCtl.c_str(), "sc", "run", kSvc.c_str(), nullptr);
    // Reached only if execl failed. _exit leaves at once, so the copy of the test program does not
    // run the test framework's remaining code and exit handlers a second time.
    _exit(127);
  }
  ASSERT_TRUE(WaitState(kSvc, "4  RUNNING"));
  kill(pid, SIGTERM);
  int status = 0;
  auto until = std::chrono::steady_clock::now() + 30s;
  // With WNOHANG waitpid returns 0 while the child still runs, so the test polls and is not
  // blocked for good by a child that hangs.
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(WaitState(kSvc, "1  STOPPED", 5s));
}

TEST_F(Executable, HelpScreen) {
  auto r = Svc({"/?"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("/INSTALL            :kurulumunu yapar\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("/ServiceStartName:...:Servis Logon bilgisini girmenizi sağlar\n"),
            std::string::npos);
  EXPECT_NE(r.Out.find("/LogLevel           : Günlük dosyalarındaki detay düzeyini gösterir.\n"),
            std::string::npos);
  EXPECT_LT(r.Out.find("/LogLevel"), r.Out.find("/INSTALL"));  // the library registers first
  // Asking for help must not install anything.
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ImagePath"), "<no key>");
  // With a naming switch after the help switch, the output also holds the worked example for that
  // switch: prefix H002 turns ServiceName into H002_ServiceName.
  r = Svc({"-yardim", "/NamePrefix"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("\tÖrneğin : /NamePrefix:H002  =>  H002_ServiceName \n"), std::string::npos)
      << r.Out;
}

// The flexible module: names from switches, logon account, parameters.
TEST_F(Executable, NamingSwitchesInstallSideBySideCopies) {
  // The suffix TEST is joined to the service name by an underscore and to the display name by a
  // blank. /ServiceName:Svc2 replaces the whole service name, and the display name gets "(Svc2)"
  // at its end.
  const std::string suffixed = kSvc + "_TEST";
  // Set before the first install, so that TearDown stops both copies even if an assertion ends the
  // test early.
  Installed = {suffixed, "Svc2"};
  auto r = Svc({"/install", "/NameSuffix:TEST", "/Port=0"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(RegValue(ServiceKey(suffixed), "DisplayName"), "Zenta Kullanıcı Servisi TEST");
  // The naming switch is kept in the image path, so the started copy gets it again on its command
  // line. /Port=0 is not kept there.
  EXPECT_EQ(RegValue(ServiceKey(suffixed), "ImagePath"), kExe + " /NameSuffix:TEST");
  EXPECT_EQ(RegValue(ServiceKey(suffixed), "ObjectName"), "NT SERVICE\\" + suffixed);
  // Started, the copy finds its own name again (a wrong name would not start).
  EXPECT_EQ(Sc({"start", suffixed}).ExitCode, 0);
  EXPECT_TRUE(WaitState(suffixed, "4  RUNNING"));

  r = Svc({"/install", "/ServiceName:Svc2", "/silent"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(RegValue(ServiceKey("Svc2"), "DisplayName"), "Zenta Kullanıcı Servisi(Svc2)");
  EXPECT_EQ(RegValue(ServiceKey("Svc2"), "ImagePath"), kExe + " /ServiceName:Svc2");

  // Joined with the prefix, the name would begin with the digit 2, which a component name may not.
  // The install has to end before a service key is written.
  r = Svc({"/install", "/NamePrefix:2x"});
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Err.find("''2x_ZentaDesktopClientWService'' is not a valid component name"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(RegValue(ServiceKey("2x_" + kSvc), "ImagePath"), "<no key>");
}

// Every program answers --help and --version on standard output with exit 0,
// and an unknown switch with one line on standard error and exit 64; the
// design's help screen lists each switch once, /Password:- among them.
TEST_F(Executable, HelpVersionAndUnknownSwitches) {
  struct Case {
    std::string program, arg;
    int exitCode;
    std::string outHas;  // empty: nothing on standard output
    bool oneErrorLine;
  };
  const std::string ctl = ZENTA_CONTROLLER_EXE;
  const Case cases[] = {
      {kExe, "--help", 0, "/Password:-", false},
      {kExe, "--version", 0, "ZentaClientService 17.", false},
      {kExe, "--frobnicate", 64, "", true},
      {kCtl, "--help", 0, "Usage: zentactl", false},
      {kCtl, "--version", 0, "zentactl 17.", false},
      {kCtl, "--frobnicate", 64, "", true},
      {ctl, "--help", 0, "Usage: zenta-sc-controller", false},
      {ctl, "--version", 0, "zenta-sc-controller 17.", false},
      {ctl, "--frobnicate", 64, "", true},
  };
  for (const Case& c : cases) {
    // The table covers three programs, so it calls RunProgram directly, not through Svc or Sc.
    auto r = RunProgram({c.program, c.arg}, StateDir());
    const std::string what = c.program + " " + c.arg;
    EXPECT_EQ(r.ExitCode, c.exitCode) << what << "\n" << r.Err;
    if (c.outHas.empty()) {
      EXPECT_EQ(r.Out, "") << what;
    } else {
      EXPECT_NE(r.Out.find(c.outHas), std::string::npos) << what << "\n" << r.Out;
    }
    if (c.oneErrorLine) {
      // Exactly one line end means one finished line, and that line has to name the rejected
      // switch.
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << what << "\n" << r.Err;
      EXPECT_NE(r.Err.find(c.arg), std::string::npos) << what << "\n" << r.Err;
    } else {
      EXPECT_EQ(r.Err, "") << what;
    }
  }
  // The design's switch gives the same screen, each line once.
  auto slash = Svc({"/?"});
  auto gnu = Svc({"--help"});
  EXPECT_EQ(slash.Out, gnu.Out);
  for (const std::string line : {"/?|/h|/help|/yardim", "/Password:-"}) {
    // The blank after the text keeps a longer switch with the same beginning from counting as a
    // hit. The second search starts one place behind the first hit, so whatever it finds is a
    // repeated line.
    size_t first = slash.Out.find(line + " ");
    ASSERT_NE(first, std::string::npos) << line << "\n" << slash.Out;
    EXPECT_EQ(slash.Out.find(line + " ", first + 1), std::string::npos) << line << "\n"
                                                                        << slash.Out;
  }
}

// An install by an account that may not change the machine's registry (the
// package's account on a folder that root used) says which file refused whom.
TEST_F(Executable, ARefusedInstallNamesTheFileAndTheAccount) {
  // Only root may change to another user, and setpriv is the tool that does it. On other machines
  // the test is skipped, not failed.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to act as nobody";
  TRegKey key;  // root makes registry.db
  ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE\\Dev",
                                       KEY_ALL_ACCESS, key),
            0u);
  // Mode 0755 lets other accounts enter and read the directory but not write in it. The refusal
  // then comes from registry.db and not from a folder that nobody cannot enter.
  ASSERT_EQ(::chmod(StateDir().c_str(), 0755), 0);
  // User, group and supplementary groups are all given up, so that no membership left over from
  // root opens the file after all.
  auto r = RunProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       "env", "ZENTA_USER_STATE_DIR=/nonexistent", kExe, "/install", "/silent"},
                      StateDir());
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_NE(r.Err.find("Access is denied to the account nobody for " + StateDir() +
                       "/registry.db (it belongs to root)."),
            std::string::npos)
      << r.Err;
}

TEST_F(Executable, LogonAccountAndPasswordAreNeverStored) {
  // The quotes inside the argument belong to the switch value, because the account name contains a
  // blank. They have to be gone from the stored name.
  auto r = Svc({"/install", "/silent", "/ServiceStartName:\"svc user\"", "/Password:s3cret!"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ObjectName"), "svc user");
  r = Sc({"qc", kSvc});
  EXPECT_NE(r.Out.find("SERVICE_START_NAME : svc user"), std::string::npos) << r.Out;
  // No trace of the password anywhere in the state directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(StateDir())) {
    if (!entry.is_regular_file()) continue;
    // The raw contents are searched, so a plain-text password would be found in the registry file,
    // the event log or a leftover temporary file alike.
    EXPECT_EQ(ReadWholeFile(entry.path().string()).find("s3cret!"), std::string::npos)
        << entry.path();
  }
}

// "/Password:-": the password comes from standard input, never the command
// line; on a terminal it is not echoed, and the terminal is left as it was.
TEST_F(Executable, PasswordFromStandardInputIsReadWithoutEcho) {
  // A pseudo-terminal takes the place of the user's terminal: the program reads from the slave
  // side, while the test types and listens on the master side.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The program's output goes to a file and not to the terminal, so that the bytes arriving at the
  // master side are echo and not prompts or messages.
  std::string out = StateDir() + "/pty.out";
  pid_t pid = ::fork();
  // setsid comes first, because only a session leader can take the slave as its controlling
  // terminal through TIOCSCTTY. The descriptors are redirected after that, and then the program
  // replaces the child.
  if (pid == 0) {
    ::close(master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl(kExe.c_str(), kExe.c_str(), "/install", "/silent", "/ServiceStartName:svc",
            "/Password:-", nullptr);
    ::_exit(127);
  }
  ::close(slave);
  termios t{};
  // On Linux the master side shows the settings of the slave. Echo switched off is the sign that
  // the program is ready for the password; text typed earlier would be echoed by the terminal and
  // fail the check below.
  auto echoOff = [&] { return ::tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO); };
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!echoOff() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(echoOff()) << ReadWholeFile(out);
  // Ten characters and the line end make 11 bytes. The line end is needed, because a terminal in
  // line mode hands over its input only when the line is complete.
  ASSERT_EQ(::write(master, "pty-s3cret\n", 11), 11);
  std::string echoed;
  // WIFEXITED does not take -1 for a normal exit, so a child that has not ended within the time
  // limit fails the assertion below.
  int status = -1;
  until = std::chrono::steady_clock::now() + 20s;
  // Each round waits up to 20 ms for echo and then looks for the end of the child without
  // blocking, so the echo is collected while the program is still at work.
  while (std::chrono::steady_clock::now() < until) {
    pollfd p = {master, POLLIN, 0};
    char buf[256];
    if (::poll(&p, 1, 20) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      // On Linux a read from the master side fails once the slave is closed everywhere, so n can
      // be negative when the child has just ended.
      if (n > 0) echoed.append(buf, static_cast<size_t>(n));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(WIFEXITED(status)) << ReadWholeFile(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadWholeFile(out);
  EXPECT_EQ(echoed.find("s3cret"), std::string::npos) << echoed;
  EXPECT_NE(ReadWholeFile(out).find("Password: "), std::string::npos);
  // The settings are read again, because t still holds those from the wait, with echo off.
  ASSERT_EQ(::tcgetattr(master, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO);  // restored
  ::close(master);
  EXPECT_EQ(RegValue(ServiceKey(kSvc), "ObjectName"), "svc");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(StateDir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadWholeFile(entry.path().string()).find("pty-s3cret"), std::string::npos)
        << entry.path();
  }
}

// The comparison takes in the order of the names as well, so a newly stored property or a changed
// order of writing shows up here.
TEST_F(Executable, ParametersHoldOnlyWhatDescendantsAdd) {
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0"}).ExitCode, 0);
  // Nothing of the service frame (display name, description, account,
  // virtual account, ...): the web service host's settings (IniFileName and
  // HostName only when not empty), the module base's design size and the
  // user-defined value.
  EXPECT_EQ(ValueNames(ServiceKey(kSvc) + "\\Parameters"),
            (std::vector<std::string>{"Port", "ThreadPoolSize", "PinPoolThreads", "MaxConnection",
                                      "OnLive", "ReadTimeout", "MaxRequestSize",
                                      "MaxConnectionsPerClient", "RequestDeadline",
                                      "RequestBodyBudget", "Height", "Width", "ActiveEventLogs"}));
  // The switch is stored as the text "True"; a number would come back from RegValue as "1".
  EXPECT_EQ(RegValue(ServiceKey(kSvc) + "\\Parameters", "OnLive"), "True");
  // The value exists and is empty. Had it been left out, RegValue would return "<no value>".
  EXPECT_EQ(RegValue(ServiceKey(kSvc) + "\\Parameters", "ActiveEventLogs"), "");
  std::vector<std::string> subkeys;
  TRegKey k;
  ASSERT_EQ(RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), ServiceKey(kSvc),
                                     KEY_READ, k),
            0u);
  RegistryStore()->EnumKeys(k, subkeys);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Parameters"}));  // no component subkeys
}

TEST_F(Executable, LogSwitchesInTheServiceCommandLineWriteTheHeader) {
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0"}).ExitCode, 0);
  std::string log = StateDir() + "/svc.log";
  std::string cmd = kExe + " /LogLevel:7 /LogFile:" + log + " /Password:hidden1";
  TRegKey k;
  ASSERT_EQ(RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), ServiceKey(kSvc),
                                     KEY_ALL_ACCESS, k),
            0u);
  // The test puts the log switches into the image path itself, after the install, so that the
  // controller starts the service with exactly this command line.
  ASSERT_EQ(RegistryStore()->SetValue(k, "ImagePath", TRegValue::ExpandString(cmd)), 0u);
  ASSERT_EQ(Sc({"start", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState(kSvc, "4  RUNNING"));
  ASSERT_EQ(Sc({"stop", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState(kSvc, "1  STOPPED"));
  std::string text = LogTextOnceItHolds(log, "  CmdLine:");
  const std::string stars(80, '*');
  // A reverse search limited to position 0 can match only at the very beginning, so the log has to
  // open with the row of 80 stars.
  EXPECT_EQ(text.rfind(stars + "\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("  Exe :\tZentaClientService\r\n"), std::string::npos) << text;
  // The exact command line, with the password masked.
  EXPECT_NE(
      text.find("  CmdLine:\t" + kExe + " /LogLevel:7 /LogFile:" + log + " /Password:********\r\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("hidden1"), std::string::npos);
}

// One bad value serves as the probe. The first start must fail on it, and once it is changed to
// False the same installation must start, with no new install in between.
TEST_F(Executable, ParametersAreReadAtTheNextStart) {
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0"}).ExitCode, 0);
  // A value the module cannot take fails the next start, so the start reads the key.
  auto r = RunProgram({kCtl, "reg", "add", "HKLM\\" + ServiceKey(kSvc) + "\\Parameters", "/v",
                       "OldCreateOrder", "/t", "REG_SZ", "/d", "maybe", "/f"},
                      StateDir());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  Sc({"start", kSvc});
  ASSERT_TRUE(WaitState(kSvc, "1  STOPPED"));
  auto events = Events(kSvc);
  ASSERT_EQ(events.size(), 1u);
  // The entry names the property by service name, class and property. Only this beginning is
  // compared; the text after the line end is left open.
  EXPECT_EQ(events[0].Message.rfind(
                "Service failed on execute: ZentaDesktopClientWService(TZentaDesktopClientWService)"
                ".OldCreateOrder\r\n",
                0),
            0u)
      << events[0].Message;
  r = RunProgram({kCtl, "reg", "add", "HKLM\\" + ServiceKey(kSvc) + "\\Parameters", "/v",
                  "OldCreateOrder", "/t", "REG_SZ", "/d", "False", "/f"},
                 StateDir());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Sc({"start", kSvc}).ExitCode, 0);
  EXPECT_TRUE(WaitState(kSvc, "4  RUNNING"));
}

// Switches and values are separate arguments here. The log path and /s3c/ret begin with a slash
// and look like switches themselves, yet each has to be taken as the value of the switch before
// it, or the log would not be written to that path and the password would not be masked.
TEST_F(Executable, AnAbsolutePathAsTheNextArgumentIsTheSwitchValue) {
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0"}).ExitCode, 0);
  std::string log = StateDir() + "/next.log";
  std::string cmd = kExe + " /LogLevel 7 /LogFile " + log + " /Password /s3c/ret";
  TRegKey k;
  ASSERT_EQ(RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), ServiceKey(kSvc),
                                     KEY_ALL_ACCESS, k),
            0u);
  ASSERT_EQ(RegistryStore()->SetValue(k, "ImagePath", TRegValue::ExpandString(cmd)), 0u);
  ASSERT_EQ(Sc({"start", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState(kSvc, "4  RUNNING"));
  ASSERT_EQ(Sc({"stop", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState(kSvc, "1  STOPPED"));
  std::string text = LogTextOnceItHolds(log, "  CmdLine:");
  // The mask does not follow the length of the password: it is eight stars for the eight
  // characters of /s3c/ret and also for the seven of hidden1 in the earlier test.
  EXPECT_NE(text.find(" /LogFile " + log + " /Password ********\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3c/ret"), std::string::npos);
}

TEST_F(Executable, AFailedStartEndsWithAnExitCode) {
  ASSERT_EQ(Svc({"/install", "/silent"}).ExitCode, 0);
  auto r = RunProgram({kCtl, "reg", "add", "HKLM\\" + ServiceKey(kSvc) + "\\Parameters", "/v",
                       "OldCreateOrder", "/t", "REG_SZ", "/d", "maybe", "/f"},
                      StateDir());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // With --wait the tool stays until the outcome is known and reports it itself: the state on
  // standard output, the text of the failure on standard error and exit code 1. A plain start has
  // to be followed by polling.
  r = Sc({"start", "--wait=20", kSvc});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("1  STOPPED"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("Service failed on execute: ZentaDesktopClientWService("), std::string::npos)
      << r.Err;
  r = Sc({"query", kSvc});
  // 1064 is ERROR_EXCEPTION_IN_SERVICE; in hexadecimal 0x428 is 4*256 + 2*16 + 8 = 1064.
  EXPECT_NE(r.Out.find("WIN32_EXIT_CODE    : 1064  (0x428)"), std::string::npos) << r.Out;
  // The foreground run meets the same bad value, so it has to come back with an error and not stay
  // waiting.
  r = Sc({"run", kSvc});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;

  // Once the value is readable the same wait ends with the service running.
  r = RunProgram({kCtl, "reg", "add", "HKLM\\" + ServiceKey(kSvc) + "\\Parameters", "/v",
                  "OldCreateOrder", "/t", "REG_SZ", "/d", "False", "/f"},
                 StateDir());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Sc({"start", "--wait", kSvc});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("4  RUNNING"), std::string::npos) << r.Out;
  // A successful start clears the 1064 that the failed one left behind.
  EXPECT_NE(Sc({"query", kSvc}).Out.find("WIN32_EXIT_CODE    : 0  (0x0)"), std::string::npos);
  // A wait time that is not a number is a usage error and gives 64, the same code as an unknown
  // switch.
  EXPECT_EQ(Sc({"start", "--wait=x", kSvc}).ExitCode, 64);
}

// With the switch taken out of the image path, the command line alone would lead to the default
// name. The module has to take over the name Svc2 from its start before it reads its parameters;
// the bad value lies only under that key, so the failure shows which key was read.
TEST_F(Executable, TheStartedModuleTakesTheNameItWasStartedUnder) {
  Installed = {"Svc2"};
  ASSERT_EQ(Svc({"/install", "/silent", "/ServiceName:Svc2"}).ExitCode, 0);
  // The image path loses its naming switch; the service still reads its own key.
  auto r = RunProgram(
      {kCtl, "reg", "add", "HKLM\\" + ServiceKey("Svc2"), "/v", "ImagePath", "/d", kExe, "/f"},
      StateDir());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = RunProgram({kCtl, "reg", "add", "HKLM\\" + ServiceKey("Svc2") + "\\Parameters", "/v",
                  "OldCreateOrder", "/t", "REG_SZ", "/d", "maybe", "/f"},
                 StateDir());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Sc({"start", "--wait=20", "Svc2"});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  auto events = Events("Svc2");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Message.rfind(
                "Service failed on execute: Svc2(TZentaDesktopClientWService).OldCreateOrder", 0),
            0u)
      << events[0].Message;
  // Nothing may be filed under the default name, or the module would have used it for a time.
  EXPECT_TRUE(Events(kSvc).empty());
}

// The web service host: install switches, the port, a port in use.
TEST_F(Executable, InstallSwitchesOfTheWebServiceHost) {
  struct Case {
    std::vector<std::string> args;
    const char* port;
    const char* onLive;
  };
  // A dash in front of Port, or the number as a separate argument, leaves the default 8090, while
  // "=" and ":" both work. For OnLive the words No, false and cancel and the digit 0 give False,
  // and a word that cannot be read leaves True. In the same way /Port=abc leaves 8090.
  const Case cases[] = {
      // clang-format off
      {{"/Port=9000"}, "9000", "True"},
      {{"/port:9000"}, "9000", "True"},
      {{"-Port=9000"}, "8090", "True"},
      {{"/Port", "9000"}, "8090", "True"},
      {{"/OnLive=No"}, "8090", "False"},
      {{"/OnLive=false"}, "8090", "False"},
      {{"/OnLive=cancel"}, "8090", "False"},
      {{"/OnLive=0"}, "8090", "False"},
      {{"/OnLive=maybe"}, "8090", "True"},
      {{"/OnLive=yes", "/Port=abc"}, "8090", "True"},
      // clang-format on
  };
  const std::string params = ServiceKey(kSvc) + "\\Parameters";
  for (const Case& c : cases) {
    std::vector<std::string> args{"/install", "/silent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Svc(args);
    ASSERT_EQ(r.ExitCode, 0) << c.args[0] << r.Err;
    EXPECT_EQ(RegValue(params, "Port"), c.port) << c.args[0];
    EXPECT_EQ(RegValue(params, "OnLive"), c.onLive) << c.args[0];
    // An empty file name is not written at all, so the value is missing and not merely empty.
    EXPECT_EQ(RegValue(params, "IniFileName"), "<no value>") << c.args[0];
    // Each case needs a fresh install; values left from the one before would hide a switch that
    // had no effect.
    ASSERT_EQ(Svc({"/uninstall", "/silent"}).ExitCode, 0);
  }
  ASSERT_EQ(Svc({"/install", "/silent", "/INI=/srv/zenta/DATABASE.INI", "/Logs="}).ExitCode, 0);
  EXPECT_EQ(RegValue(params, "IniFileName"), "/srv/zenta/DATABASE.INI");
  EXPECT_EQ(RegValue(params, "ActiveEventLogs"), "");
}

TEST_F(Executable, StartWhileThePortIsTakenLeavesTheServiceStopped) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one for the test to
  // occupy.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  // Reads back the port that the system chose. It comes in network byte order, hence the ntohs in
  // the next step.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=" + port}).ExitCode, 0);
  Sc({"start", kSvc});
  EXPECT_TRUE(WaitState(kSvc, "1  STOPPED"));
  // The listener stays open until the start has failed; closed earlier, it would free the port and
  // the start could succeed.
  close(fd);
  auto events = Events(kSvc);
  ASSERT_EQ(events.size(), 1u);
  // The service binds to the IPv6 wildcard address, which covers IPv4 as well on a dual-stack
  // socket, so a listener on the loopback address alone is enough for the conflict.
  EXPECT_EQ(events[0].Message, "Service failed on start: Could not bind socket to [::]:" + port +
                                   ". Address and port are already in use.");
}

// The site configuration: the retry on the main loop finds a file that turns
// up later; a file held locked past the open time-out fails the start.
TEST_F(Executable, TheRetryConnectsOnceTheConfigurationTurnsUp) {
  // The folder site does not exist yet, so the first attempt cannot find the file, and the service
  // has to keep running all the same.
  const std::string ini = StateDir() + "/site/DATABASE.INI";
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0", "/INI=" + ini}).ExitCode, 0);
  ASSERT_EQ(Sc({"start", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState(kSvc, "4  RUNNING"));
  auto until = std::chrono::steady_clock::now() + 20s;
  // The file may be made only after the first failure is on record. Made earlier, it could be
  // found at the first attempt, and the retry would not be tested.
  while (Events(kSvc).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Events(kSvc).size(), 1u);
  std::filesystem::create_directories(StateDir() + "/site");
  // A hosted site: the update engine stays off, so nothing leaves this host.
  std::ofstream(ini) << "[Roots]\nSQL_Server=DB\nHostID=H1\nVeriDizini=" << StateDir() << "/data\n";
  const std::string connected = "Connection Info from " + ini;
  until = std::chrono::steady_clock::now() + 30s;
  // back() needs at least one entry, which the assertion above has made sure of.
  while (Events(kSvc).back().Message != connected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  auto events = Events(kSvc);
  // The three entries are the missing file, an error entry without text and the notice of the
  // connection.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].EventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[1].Message, "");
  EXPECT_EQ(events[2].EventType, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(events[2].Message, connected);
}

TEST_F(Executable, AConfigurationLockedPastTheOpenTimeOutFailsTheStart) {
  const std::string ini = StateDir() + "/DATABASE.INI";
  std::ofstream(ini) << "[Roots]\nHostID=H1\n";
  // O_CLOEXEC closes the descriptor in the programs started below; one that inherited it would
  // share the lock.
  int fd = ::open(ini.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // l_start and l_len stay 0, which together with SEEK_SET locks the whole file, however long it
  // is. An open file description lock also demands that l_pid is 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // This lock belongs to the open file description and not to the process, so it lasts until the
  // descriptor is closed at the end of the wait.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  ASSERT_EQ(Svc({"/install", "/silent", "/Port=0", "/INI=" + ini}).ExitCode, 0);
  Sc({"start", kSvc});
  // The limit is longer than usual, because the service gives up only after its own open time-out
  // has passed.
  EXPECT_TRUE(WaitState(kSvc, "1  STOPPED", 40s));
  ::close(fd);
  auto events = Events(kSvc);
  ASSERT_EQ(events.size(), 2u);
  // The notice about the file comes before the attempt to open it has failed, so a failed start
  // leaves two entries here.
  EXPECT_EQ(events[0].Message, "Connection Info from " + ini);
  EXPECT_EQ(events[1].EventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(
      events[1].Message.rfind("Service failed on start: Cannot open file \"" + ini + "\".", 0), 0u)
      << events[1].Message;
}
