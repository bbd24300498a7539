/*
 * Tests how the program finds out the names of its own computer, of the remote client and of the
 * network domain. Pure functions such as ComputerNameOf, DomainOfOfficialName and HostDomainOf are
 * checked with tables, the others against the real machine or a changed environment. The answers
 * are cached, so a test that changes the environment or the host name has to clear the matching
 * cache before it asks again. Threads check that callers agree on an answer, and a child process
 * checks that a changed host name is noticed after the cache is cleared.
 */
#include "Common/source/v16/HostServices.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zenta {
namespace {

std::string LocalHostName() {
  char buf[256] = {};
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even when the
  // name is cut.
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// Sets or clears environment variables for one test and restores them after.
class ScopedEnv {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    if (!FSaved.count(name)) {
      const char* old = std::getenv(name);
      FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : FSaved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The cached client name came from the variables of this test and would otherwise reach the
    // next one.
    ClearRemoteClientNameCache();
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// The name is cut at the first dot and then to 15 characters, so the 16 letters before ".corp"
// lose their last one. When nothing stands before the dot, "(Local)" takes its place.
TEST(ComputerName, ShortNameOfAtMostFifteenCharacters) {
  struct Case {
    const char* host;
    const char* expected;
  } cases[] = {
      {"srv", "srv"},
      {"srv.corp.local", "srv"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno"},
      {"abcdefghijklmnop.corp", "abcdefghijklmno"},
      {"", "(Local)"},
      {".corp", "(Local)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputerNameOf(c.host), c.expected) << c.host;
  EXPECT_EQ(ComputerName(), ComputerNameOf(LocalHostName()));
}

TEST(ClientComputerName, OutsideRemoteSessionIsComputerName) {
  ScopedEnv env;
  env.Set("SSH_CONNECTION", std::nullopt);
  env.Set("CLIENTNAME", "WS-17");
  ClearRemoteClientNameCache();
  EXPECT_FALSE(IsRemoteSession());
  // CLIENTNAME by itself does not make a session remote; without SSH_CONNECTION it is passed over
  // here.
  EXPECT_EQ(ClientComputerName(), ComputerName());
}

// CLIENTNAME comes first, with blanks trimmed, then the first field of SSH_CONNECTION, then that
// of SSH_CLIENT. An empty CLIENTNAME counts as absent. The fourth case shows that SSH_CLIENT can
// supply a name while the session still does not count as remote.
TEST(RemoteClientName, SessionClientFromEnvironment) {
  struct Case {
    std::optional<std::string> clientName, sshConnection, sshClient;
    std::string expected;
    bool remote;
  } cases[] = {
      {" WS-17 ", "10.1.2.3 50000 10.0.0.5 22", std::nullopt, "WS-17", true},
      {std::nullopt, "10.1.2.3 50000 10.0.0.5 22", "10.9.9.9 1 22", "10.1.2.3", true},
      {"", "fe80::1 50000 fe80::2 22", std::nullopt, "fe80::1", true},
      {std::nullopt, std::nullopt, "10.9.9.9 50000 22", "10.9.9.9", false},
      {std::nullopt, std::nullopt, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.Set("CLIENTNAME", c.clientName);
    env.Set("SSH_CONNECTION", c.sshConnection);
    env.Set("SSH_CLIENT", c.sshClient);
    ClearRemoteClientNameCache();
    EXPECT_EQ(RemoteClientName(), c.expected);
    EXPECT_EQ(IsRemoteSession(), c.remote);
    EXPECT_EQ(ClientComputerName(), c.remote ? c.expected : ComputerName());
  }
}

TEST(RemoteClientName, FirstNonEmptyNameIsKept) {
  ScopedEnv env;
  env.Set("SSH_CONNECTION", std::nullopt);
  env.Set("SSH_CLIENT", std::nullopt);
  env.Set("CLIENTNAME", std::nullopt);
  ClearRemoteClientNameCache();
  EXPECT_EQ(RemoteClientName(), "");  // an empty answer is not kept
  env.Set("CLIENTNAME", "FIRST");
  EXPECT_EQ(RemoteClientName(), "FIRST");
  env.Set("CLIENTNAME", "SECOND");
  // The first name found stays in force although the variable has changed; a program therefore
  // sees one client name until the cache is cleared.
  EXPECT_EQ(RemoteClientName(), "FIRST");
}

TEST(RemoteClientName, ConcurrentCallersSeeOneName) {
  ScopedEnv env;
  env.Set("CLIENTNAME", "WS-42");
  ClearRemoteClientNameCache();
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] {
      // Each thread writes to its own element, and the results are read after the joins, so the
      // vector needs no lock. The environment is not changed while the threads run.
      for (int k = 0; k < 100; ++k) seen[i] = RemoteClientName();
    });
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "WS-42");
}

// The domain is what follows the name and a dot in the official name, compared without regard to
// case. If both are the same full name, nothing follows and the domain is empty.
TEST(HostInfo, DomainFollowsNameInOfficialName) {
  struct Case {
    const char* name;
    const char* official;
    const char* domain;
  } cases[] = {
      {"srv", "srv.corp.local", "corp.local"},  {"SRV", "srv.corp.local", "corp.local"},
      {"localhost", "localhost", ""},           {"srv", "srv.", ""},
      {"srv.corp.local", "srv.corp.local", ""}, {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DomainOfOfficialName(c.name, c.official), c.domain) << c.name << " " << c.official;
}

TEST(HostInfo, ResolvesLocalhostWithoutDomain) {
  // The outputs start with "x" to prove that they are overwritten. The name is both input and
  // output and comes back trimmed.
  std::string name = "  localhost ", domain = "x", address = "x", error = "x";
  ASSERT_TRUE(HostInfo(name, domain, address, error));
  EXPECT_EQ(name, "localhost");
  EXPECT_EQ(domain, "");
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(error, "");
}

TEST(HostInfo, EmptyNameResolvesTheLocalHost) {
  std::string name, domain, address, error;
  bool resolved = HostInfo(name, domain, address, error);
  EXPECT_EQ(HostDomain(), domain);
  EXPECT_EQ(HostAddress(), address);
  // Whether a machine can resolve its own name depends on its setup, so both outcomes are
  // accepted. Three dots mean an IPv4 address.
  if (resolved) {
    EXPECT_EQ(name, LocalHostName());
    EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
  } else {
    EXPECT_EQ(name, "");
    EXPECT_EQ(address, "");
  }
}

TEST(HostInfo, UnknownHostGivesFalseAndEmptyOutputs) {
  // The top-level domain "invalid" is reserved and does not resolve.
  std::string name = "no-such-host.invalid", domain = "x", address = "x", error = "x";
  EXPECT_FALSE(HostInfo(name, domain, address, error));
  EXPECT_EQ(name, "no-such-host.invalid");
  EXPECT_EQ(domain, "");
  EXPECT_EQ(address, "");
  EXPECT_EQ(error, "");
}

// A domain in either name will do, so "srv1.example.com" needs no canonical name. A trailing dot
// is dropped, and the domain keeps the spelling of the text it came from.
TEST(HostDomain, FromTheFullyQualifiedNameOfEitherForm) {
  struct Case {
    const char* host;
    const char* canonical;
    const char* domain;
  } cases[] = {
      {"srv1.example.com", "srv1.example.com", "example.com"},
      {"srv1.example.com", "", "example.com"},
      {"srv1.example.com", "srv1", "example.com"},
      {"srv1", "srv1.example.com", "example.com"},
      {"SRV1", "srv1.Example.com.", "Example.com"},
      {"srv1", "srv1", ""},
      {"srv1", "", ""},
      {"localhost", "localhost", ""},
      {"srv1.", "srv1.", ""},
      {".corp", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostDomainOf(c.host, c.canonical), c.domain) << c.host << " " << c.canonical;
}

// In a process of its own UTS namespace, so the test may set the host name.
TEST(HostDomain, ReadFromTheHostNameAndKeptForAWhile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // A new UTS namespace needs privileges; where they are lacking, a user namespace created along
    // with it may supply them. Exit code 77 tells the parent to skip the test.
    if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) _exit(77);
    auto set = [](const char* name) { return sethostname(name, strlen(name)) == 0; };
    std::string out;
    if (!set("srv1.example.com")) _exit(77);
    // The child inherits whatever the parent had cached before the fork.
    ClearHostInfoCache();
    out += HostDomain() + "|" + ComputerName() + "|";
    set("db2.other.org");  // not seen until the cached answers expire
    out += HostDomain() + "|" + ComputerName() + "|";
    ClearHostInfoCache();
    out += HostDomain() + "|" + ComputerName();
    ssize_t n = write(fds[1], out.data(), out.size());
    // Uses _exit so that the child does not run the test program's exit handlers or flush its
    // copied buffers.
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  // As long as the parent holds the write end open, the read loop below would not see the end of
  // the data.
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "example.com|srv1|example.com|srv1|other.org|db2");
}

TEST(HostDomain, ConcurrentCallersSeeOneAnswer) {
  ClearHostInfoCache();
  const std::string domain = HostDomain(), address = HostAddress(), name = ComputerName();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (size_t i = 0; i < mismatches.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        // The first thread empties the cache four times, at k = 0, 50, 100 and 150, while the
        // others read it.
        if (k % 50 == 0 && i == 0) ClearHostInfoCache();
        if (HostDomain() != domain || HostAddress() != address || ComputerName() != name)
          ++mismatches[i];
      }
    });
  for (auto& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace zenta
