// Command-line splitting and expansion of image paths, account mapping and
// runtime file names: pure functions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/svcctl/Channel.h"
#include "platform/svcctl/ImagePath.h"
#include "platform/svcctl/ServiceAccount.h"
#include "platform/svcctl/ServiceFiles.h"

namespace zenta::svc {
namespace {

using TArgv = std::vector<std::string>;

// One command line and the argument list it must give, with the program path first.
struct TSplitCase {
  const char* CommandLine;
  TArgv Expected;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  // Raw literals show the backslashes as they are. Backslashes count as escapes only before a
  // quote: a\\\"b has three, which give one backslash and a literal quote, while the two in a\\b
  // both stay. Inside quotes, a doubled quote stands for one. An empty pair of quotes is an
  // argument, but an empty line gives none.
  const TSplitCase cases[] = {
      {R"("/opt/Zenta Client/ZentaClientService" /ServiceName:Z1)",
       {"/opt/Zenta Client/ZentaClientService", "/ServiceName:Z1"}},
      {"/usr/bin/svc a  b\tc", {"/usr/bin/svc", "a", "b", "c"}},
      {"  /usr/bin/svc  ", {"/usr/bin/svc"}},
      {R"(/usr/bin/svc "a b" c)", {"/usr/bin/svc", "a b", "c"}},
      {R"(/usr/bin/svc a"b c"d)", {"/usr/bin/svc", "ab cd"}},
      {R"(/usr/bin/svc a\"b)", {"/usr/bin/svc", "a\"b"}},
      {R"(/usr/bin/svc "a\\" b)", {"/usr/bin/svc", "a\\", "b"}},
      {R"(/usr/bin/svc a\\\"b)", {"/usr/bin/svc", "a\\\"b"}},
      {R"(/usr/bin/svc a\\b c:\dir\)", {"/usr/bin/svc", "a\\\\b", "c:\\dir\\"}},
      {R"(/usr/bin/svc "a""b")", {"/usr/bin/svc", "a\"b"}},
      {R"(/usr/bin/svc "" x)", {"/usr/bin/svc", "", "x"}},
      // No escapes in the program path: its first quote after the opening one closes it.
      {R"("C:\Program Files\dir\" x)", {"C:\\Program Files\\dir\\", "x"}},
      {R"("/opt/svc")", {"/opt/svc"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitCommandLine(c.CommandLine), c.Expected) << c.CommandLine;
}

TEST(ExpandEnvironmentStrings, ReplacesKnownVariablesOnly) {
  ::setenv("ZTEST_SVC_DIR", "/opt/z", 1);
  // An unknown name stays with both its percent signs, and the search goes on after the closing
  // one. In the fifth case the next % therefore opens the known variable. A single % is ordinary
  // text.
  const std::pair<const char*, const char*> cases[] = {
      {"%ZTEST_SVC_DIR%/bin/svc", "/opt/z/bin/svc"},
      {"%ztest_svc_dir%", "/opt/z"},  // names ignore letter case, as on Windows
      {"%ZTEST_SVC_UNKNOWN%/x", "%ZTEST_SVC_UNKNOWN%/x"},
      {"100% sure", "100% sure"},
      {"%NOPE_ZZ%%ZTEST_SVC_DIR%", "%NOPE_ZZ%/opt/z"},
      {"%%", "%%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ExpandEnvironmentStrings(in), out) << in;
  ::unsetenv("ZTEST_SVC_DIR");
}

struct TAccountCase {
  const char* ObjectName;
  TAccountKind Kind;
  const char* User;
};

TEST(ServiceAccount, MapsWindowsAccountNamesToLinuxUsers) {
  // A "." or domain before the backslash is dropped, as is the part after "@". NT SERVICE names
  // become lower-case user names of their own, while LocalService and NetworkService share one
  // user.
  const TAccountCase cases[] = {
      {"", TAccountKind::LocalSystem, "root"},
      {"LocalSystem", TAccountKind::LocalSystem, "root"},
      {".\\LocalSystem", TAccountKind::LocalSystem, "root"},
      {"nt authority\\system", TAccountKind::LocalSystem, "root"},
      {"NT AUTHORITY\\LocalService", TAccountKind::User, "nobody"},
      {"NT AUTHORITY\\NetworkService", TAccountKind::User, "nobody"},
      {"NT SERVICE\\ZentaDesktopClientWService", TAccountKind::Virtual,
       "zentadesktopclientwservice"},
      {"NT SERVICE\\H002_ZentaDesktopClientWService", TAccountKind::Virtual,
       "h002_zentadesktopclientwservice"},
      {".\\zenta", TAccountKind::User, "zenta"},
      {"CORP\\alice", TAccountKind::User, "alice"},
      {"bob@corp.example", TAccountKind::User, "bob"},
  };
  for (const auto& c : cases) {
    TServiceAccount a = MapServiceAccount(c.ObjectName);
    EXPECT_EQ(a.Kind, c.Kind) << c.ObjectName;
    EXPECT_EQ(a.UserName, c.User) << c.ObjectName;
  }
}

TEST(ServiceAccount, VirtualUserNamesAreValidAndUnique) {
  // Spaces and dots become underscores. A digit or hyphen at the start gets an underscore before
  // it.
  EXPECT_EQ(VirtualAccountUserName("My Service.1"), "my_service_1");
  EXPECT_EQ(VirtualAccountUserName("2fast"), "_2fast");
  EXPECT_EQ(VirtualAccountUserName("-x"), "_-x");
  // The two names differ in their last letter, which a plain cut at 32 characters would lose. The
  // result keeps 23 characters and a hyphen, then 8 that must depend on the whole name. A name of
  // exactly 32 is left as it is.
  std::string a = VirtualAccountUserName("ZentaDesktopClientWService_With_A_Long_Suffix_A");
  std::string b = VirtualAccountUserName("ZentaDesktopClientWService_With_A_Long_Suffix_B");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.substr(0, 24), "zentadesktopclientwserv-");
  EXPECT_NE(a, b);
  EXPECT_EQ(VirtualAccountUserName(std::string(32, 'a')), std::string(32, 'a'));
}

TEST(ServiceAccount, SwitchingFollowsTheEnvironmentSwitch) {
  ::setenv("ZENTA_SERVICE_ACCOUNTS", "off", 1);
  EXPECT_FALSE(AccountSwitchingEnabled());
  ::setenv("ZENTA_SERVICE_ACCOUNTS", "on", 1);
  // Changing users needs root, so "on" has an effect only there and the expected result depends on
  // who runs the test.
  EXPECT_EQ(AccountSwitchingEnabled(), ::geteuid() == 0);
  ::unsetenv("ZENTA_SERVICE_ACCOUNTS");
}

TEST(ServiceFiles, StemsAreLowerCaseAndSafe) {
  EXPECT_EQ(ServiceFileStem("ZentaSvc"), "zentasvc");
  // Other characters become % and two hex digits. The % itself is escaped too, to 25, so a name
  // that already contains "%20" cannot end up with the stem of one containing a space. A dot is
  // escaped at the start, where it would hide the file, but not elsewhere.
  EXPECT_EQ(ServiceFileStem("Svc Test"), "svc%20test");
  EXPECT_EQ(ServiceFileStem(".hidden"), "%2Ehidden");
  EXPECT_EQ(ServiceFileStem("a.b-c_d"), "a.b-c_d");
  EXPECT_EQ(ServiceFileStem("x%y"), "x%25y");
  // Names that differ only in letter case are one service.
  EXPECT_EQ(ServiceFileStem("SVC"), ServiceFileStem("svc"));
}

TEST(ServiceFiles, LongNamesGetFileAndSocketNamesThatFit) {
  // Each name has 254 characters and differs from the other only at the end, so the shortened stem
  // has to take in the part it cuts off.
  const std::string a = std::string(250, 'a') + " one", b = std::string(250, 'a') + " two";
  const std::string stem = ServiceFileStem(a);
  EXPECT_LE(stem.size(), 200u);
  EXPECT_EQ(stem.rfind(std::string(150, 'a'), 0), 0u);  // still tells what it is
  EXPECT_NE(stem, ServiceFileStem(b));
  // Letter case is folded before the name is shortened, or the two spellings would get different
  // stems.
  EXPECT_EQ(stem, ServiceFileStem(UpperCase(a)));
  EXPECT_EQ(ServiceFileStem(std::string(200, 'x')), std::string(200, 'x'));

  std::string dir = (std::filesystem::temp_directory_path() / "zenta-files-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::setenv("ZENTA_STATE_DIR", dir.c_str(), 1);
  TServiceFiles files = ServiceFiles(a);
  EXPECT_LE(files.Socket.size(), MaxSocketPath);
  EXPECT_NE(files.Socket, ServiceFiles(b).Socket);
  EXPECT_EQ(ServiceFiles("Short").Socket, dir + "/services/short.sock");

  // A socket in a folder whose path alone is longer than a socket address.
  std::string deep = dir;
  // Four folders of 61 characters with their slashes add 244, well over the 108 bytes a Linux
  // socket address holds.
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  const std::string path = deep + "/channel.sock";
  uint32_t error = 1;
  int listener = ListenChannel(path, error);
  ASSERT_GE(listener, 0) << error;
  int client = ConnectChannel(path, error);
  ASSERT_GE(client, 0) << error;
  // The connection already waits in the listener's queue, so one thread can connect first and
  // accept afterwards.
  int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);
  ASSERT_TRUE(SendMessage(client, {"hello", "long"}));
  TMessage received;
  EXPECT_EQ(ReceiveMessage(server, received), 1);
  EXPECT_EQ(received, (TMessage{"hello", "long"}));
  // A long folder is accepted, but a file name of 100 characters is refused and the reason is left
  // in error.
  EXPECT_EQ(ListenChannel(deep + "/" + std::string(100, 's'), error), -1);
  EXPECT_EQ(error, win32::ERROR_INVALID_NAME);
  for (int fd : {listener, client, server}) ::close(fd);
  ::unsetenv("ZENTA_STATE_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zenta::svc
