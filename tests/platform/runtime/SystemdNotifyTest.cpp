// Notifications to a real datagram socket named by $NOTIFY_SOCKET, as
// systemd provides it, and the watchdog settings a unit hands its processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/runtime/EventLoop.h"
#include "platform/runtime/SystemdNotify.h"
#include "tests/support/NotifySocket.h"

using namespace zenta;
using namespace std::chrono_literals;

namespace {

// Gives each test its own folder for sockets and an environment without the three variables, so
// that settings of a service running the tests cannot leak in.
class SystemdNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zenta-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
    // With an error code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  static void SetOrUnset(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  std::string FDir;
};

TEST_F(SystemdNotifyTest, TheMainLoopSendsKeepAlivesAtHalfTheInterval) {
  test::TNotifySocket socket(FDir + "/notify");
  ASSERT_TRUE(socket.Ok());
  ::setenv("NOTIFY_SOCKET", socket.Path().c_str(), 1);
  ::setenv("WATCHDOG_USEC", "200000", 1);
  TEventLoop loop;
  std::optional<TWatchdogKeepAlive> keepAlive;
  // Taken before the keep-alive exists, because its first message may go out at once. With 200000
  // µs halved to 100 ms, four messages fall at about 0, 100, 200 and 300 ms.
  const auto start = std::chrono::steady_clock::now();
  keepAlive.emplace(loop);
  ASSERT_TRUE(keepAlive->Active());
  std::thread runner([&] { loop.Run(); });
  int received = 0;
  test::TNotifySocket::TMessage m;
  // A keep-alive that stays silent ends this loop after 5 s, so the count below fails and the test
  // does not hang.
  while (received < 4 && socket.Receive(m, 5s)) {
    EXPECT_EQ(m.Text, "WATCHDOG=1");
    EXPECT_EQ(m.Sender, ::getpid());
    ++received;
  }
  loop.Quit();
  runner.join();
  // Destroyed only after the join, when the loop's thread can no longer be using it.
  keepAlive.reset();
  EXPECT_EQ(received, 4);
  // One at once, then one every 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SystemdNotifyTest, NothingIsSentWithoutASocketOrAWatchdog) {
  test::TNotifySocket socket(FDir + "/notify");
  ASSERT_TRUE(socket.Ok());
  TEventLoop loop;
  ::setenv("WATCHDOG_USEC", "200000", 1);
  EXPECT_FALSE(SystemdNotify("READY=1"));
  EXPECT_FALSE(TWatchdogKeepAlive(loop).Active());  // no NOTIFY_SOCKET
  ::setenv("NOTIFY_SOCKET", socket.Path().c_str(), 1);
  ::unsetenv("WATCHDOG_USEC");
  EXPECT_FALSE(TWatchdogKeepAlive(loop).Active());  // no watchdog asked for
  EXPECT_TRUE(SystemdNotify("STATUS=Running\nREADY=1"));
  test::TNotifySocket::TMessage m;
  ASSERT_TRUE(socket.Receive(m, 5s));
  EXPECT_EQ(m.Text, "STATUS=Running\nREADY=1");
  // Both lines came as one datagram, and neither of the inactive keep-alives above added one.
  EXPECT_FALSE(socket.Receive(m, 50ms));
}

TEST_F(SystemdNotifyTest, TheSocketNameIsAPathOrAnAbstractName) {
  // A path, an abstract name ('@' then exactly the name's bytes) and names
  // that cannot be used.
  const std::string abstractName = "@zenta-notify-" + std::to_string(::getpid());
  test::TNotifySocket path(FDir + "/notify");
  // An abstract name does not live in the test's folder, so the process id in it keeps parallel
  // runs apart.
  test::TNotifySocket abstract(abstractName);
  ASSERT_TRUE(path.Ok());
  ASSERT_TRUE(abstract.Ok());
  struct Case {
    std::string name;
    test::TNotifySocket* receiver;  // nullptr: not sent
  };
  // The long name has 201 bytes and does not fit the 108 of a Linux socket address. The last one
  // is a usable path with no socket behind it.
  const Case cases[] = {
      {path.Path(), &path},
      {abstractName, &abstract},
      {"", nullptr},
      {"relative/notify", nullptr},
      {"/" + std::string(200, 'x'), nullptr},
      {FDir + "/nobody-listens", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("NOTIFY_SOCKET", c.name.c_str(), 1);
    EXPECT_EQ(SystemdNotify("STATUS=Starting"), c.receiver != nullptr);
    test::TNotifySocket::TMessage m;
    if (c.receiver) {
      ASSERT_TRUE(c.receiver->Receive(m, 5s));
      EXPECT_EQ(m.Text, "STATUS=Starting");
      EXPECT_EQ(m.Sender, ::getpid());
    }
    // Nothing reaches the other socket, and nothing more this one.
    EXPECT_FALSE(path.Receive(m, 0ms));
    EXPECT_FALSE(abstract.Receive(m, 0ms));
  }
}

TEST_F(SystemdNotifyTest, TheWatchdogBelongsToTheProcessItNamesAndIsHandedOn) {
  const std::string self = std::to_string(::getpid());
  struct Case {
    const char* usec;
    const char* pid;
    int64_t interval;             // microseconds this process must keep
    const char* usecAfterHandOn;  // what its children find
  };
  // Without a process id, or with this process's own, the interval applies and stays for the
  // children. Process 1 is someone else, so the result is 0 and the setting is removed. A zero, a
  // value with a unit such as 30s, and a missing interval also give 0.
  const Case cases[] = {
      {"30000000", nullptr, 30000000, "30000000"},
      {"30000000", self.c_str(), 30000000, "30000000"},
      {"30000000", "1", 0, nullptr},
      {"0", nullptr, 0, nullptr},
      {"30s", nullptr, 0, nullptr},
      {nullptr, self.c_str(), 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "-") + " " + (c.pid ? c.pid : "-"));
    SetOrUnset("WATCHDOG_USEC", c.usec);
    SetOrUnset("WATCHDOG_PID", c.pid);
    EXPECT_EQ(SystemdWatchdogInterval().count(), c.interval);
    // Called after the interval is read, because it removes WATCHDOG_PID: in the third row nothing
    // would then say that the watchdog is meant for process 1. A child has another id, so a value
    // left in place would keep it from using the interval.
    HandOnWatchdog();
    EXPECT_EQ(std::getenv("WATCHDOG_PID"), nullptr);
    const char* after = std::getenv("WATCHDOG_USEC");
    EXPECT_EQ(after ? std::string(after) : "-", c.usecAfterHandOn ? c.usecAfterHandOn : "-");
  }
}

}  // namespace
