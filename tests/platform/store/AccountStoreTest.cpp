// The stores as an account other than the state folder's owner sees them:
// the machine's registry and event log are read only, HKCU and the events of
// a process outside a controller go to the account's own folder. The state
// folder itself: made safe, and refused when another user owns it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/core/Exceptions.h"
#include "platform/core/StateDir.h"
#include "platform/core/Win32Error.h"
#include "platform/store/AccessDenial.h"
#include "platform/store/EventSource.h"
#include "platform/store/RegistryStore.h"
#include "tests/platform/store/TestStateDir.h"

namespace zenta::test {
namespace {

using namespace zenta::win32;

// Runs body in a child process as user pw; its result is the exit code.
int RunAs(const passwd& pw, const std::string& outFile, const std::function<int()>& body) {
  // The child works on a copy of the memory, so what the body changes there is lost to the parent.
  // Only the exit code and the text in outFile come back.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened while still root, so the file may lie in a folder where the account cannot write; the
    // open stream stays usable after the switch.
    if (std::freopen(outFile.c_str(), "w", stdout) == nullptr) ::_exit(125);
    // The user id goes last, since giving up root first would take away the right to change the
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw.pw_gid) != 0 || ::setuid(pw.pw_uid) != 0)
      ::_exit(126);
    int rc = body();
    // _exit skips the test program's own cleanup, which belongs to the parent, but it also skips
    // flushing, so the output must be written out here.
    std::fflush(stdout);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives a result above 128, for instance 139 for signal 11, so a
  // crash never reads as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class AccountStoreTest : public TStateDirTest {
 protected:
  void SetUp() override {
    TStateDirTest::SetUp();
    FNobody = ::getpwnam("nobody");
  }
  // Changing the user id and giving folders away both need root, and the account must exist on
  // this machine.
  bool CanSwitch() const { return ::geteuid() == 0 && FNobody != nullptr; }
  const passwd* FNobody = nullptr;
};

// A failed gtest expectation in the forked child would not reach the parent, so this prints the
// mismatch and counts it in a local named failures, which the caller must declare. The call is
// evaluated once, and its source text is printed with the result.
#define CHECK_RC(call, expected)                                                          \
  do {                                                                                    \
    uint32_t got_ = (call);                                                               \
    if (got_ != (expected)) {                                                             \
      std::printf("%s: %u, expected %u\n", #call, got_, static_cast<uint32_t>(expected)); \
      ++failures;                                                                         \
    }                                                                                     \
  } while (0)

TEST_F(AccountStoreTest, AnotherAccountReadsTheMachineAndWritesOnlyItsOwn) {
  if (!CanSwitch()) GTEST_SKIP() << "needs root to act as a second, unprivileged user (nobody)";
  auto machine = RegistryStore();
  TRegKey key;
  ASSERT_EQ(machine->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE\\Zenta",
                               KEY_ALL_ACCESS, key),
            0u);
  ASSERT_EQ(machine->SetValue(key, "v", TRegValue::DWord(1)), 0u);
  auto rootSource = RegisterEventSource("", "RootSource");
  ASSERT_EQ(ReportEvent(rootSource.get(), EVENTLOG_INFORMATION_TYPE, 0, 1, "root's"), 0u);
  // Others may enter and read the state folder but not write to it, which makes the machine's
  // stores read only for the account.
  ASSERT_EQ(::chmod(StateDir().c_str(), 0755), 0);
  std::string own = StateDir() + "/nobody";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  // Root has to make the folder and hand it over, as the account cannot create anything in the
  // state folder.
  ASSERT_EQ(::chown(own.c_str(), FNobody->pw_uid, FNobody->pw_gid), 0);
  ::setenv("ZENTA_USER_STATE_DIR", own.c_str(), 1);

  // The body captures nothing: it finds both folders through the environment, which the fork
  // passes on.
  int rc = RunAs(*FNobody, StateDir() + "/child.out", [] {
    int failures = 0;
    auto store = RegistryStore();  // a new one: this is another process
    TRegKey key, other;
    TRegKey hklm = TRegKey::Predefined(HKEY_LOCAL_MACHINE);
    // Opening with full access succeeds even though the account cannot write; the refusal comes
    // from the calls that change something.
    CHECK_RC(store->OpenKey(hklm, "SOFTWARE\\Zenta", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    TRegValue value;
    CHECK_RC(store->QueryValue(key, "v", value), ERROR_SUCCESS);
    CHECK_RC(store->SetValue(key, "v", TRegValue::DWord(2)), ERROR_ACCESS_DENIED);
    CHECK_RC(store->SetValue(key, "new", TRegValue::DWord(2)), ERROR_ACCESS_DENIED);
    CHECK_RC(store->DeleteValue(key, "v"), ERROR_ACCESS_DENIED);
    CHECK_RC(store->CreateKey(hklm, "SOFTWARE\\Zenta\\New", KEY_READ, other), ERROR_ACCESS_DENIED);
    // Unlike OpenKey, CreateKey on an existing key refuses write access at once, while the same
    // call for reading succeeds.
    CHECK_RC(store->CreateKey(hklm, "SOFTWARE\\Zenta", KEY_WRITE, other), ERROR_ACCESS_DENIED);
    CHECK_RC(store->CreateKey(hklm, "SOFTWARE\\Zenta", KEY_READ, other), ERROR_SUCCESS);
    CHECK_RC(store->DeleteTree(hklm, "SOFTWARE\\Zenta"), ERROR_ACCESS_DENIED);
    CHECK_RC(store->DeleteKey(hklm, "SOFTWARE\\Zenta"), ERROR_ACCESS_DENIED);
    // HKEY_CLASSES_ROOT counts as part of the machine, so it is refused like HKEY_LOCAL_MACHINE.
    CHECK_RC(store->SetValue(TRegKey::Predefined(HKEY_CLASSES_ROOT), "x", TRegValue::DWord(1)),
             ERROR_ACCESS_DENIED);
    TRegKey hkcu;
    CHECK_RC(store->CreateKey(TRegKey::Predefined(HKEY_CURRENT_USER), "Software\\Mine",
                              KEY_ALL_ACCESS, hkcu),
             ERROR_SUCCESS);
    CHECK_RC(store->SetValue(hkcu, "n", TRegValue::DWord(3)), ERROR_SUCCESS);
    CHECK_RC(store->QueryValue(hkcu, "n", value), ERROR_SUCCESS);
    auto source = RegisterEventSource("", "UserSource");
    CHECK_RC(ReportEvent(source.get(), EVENTLOG_WARNING_TYPE, 0, 2, "nobody's"), ERROR_SUCCESS);
    TEventLogFilter filter;
    std::vector<TEventLogRecord> records;
    CHECK_RC(EventLogStore()->Read(filter, records), ERROR_SUCCESS);
    // Exactly one record means that the account's event went to its own log and that root's event
    // is not mixed in.
    if (records.size() != 1 || records[0].Source != "UserSource") {
      std::printf("own log holds %zu records\n", records.size());
      ++failures;
    }
    return failures;
  });
  ::unsetenv("ZENTA_USER_STATE_DIR");
  // The code is the number of failed checks, and the child's output says which they were.
  EXPECT_EQ(rc, 0) << ReadWholeFile(StateDir() + "/child.out");

  // The machine is as root left it; the account's HKCU and log are in its folder.
  TRegValue value;
  ASSERT_EQ(machine->QueryValue(key, "v", value), 0u);
  EXPECT_EQ(value.AsDWord(), 1u);
  // Root has an HKCU of its own, so the key that the child made under the same name must not be
  // found here.
  TRegKey missing;
  EXPECT_EQ(
      machine->OpenKey(TRegKey::Predefined(HKEY_CURRENT_USER), "Software\\Mine", KEY_READ, missing),
      ERROR_FILE_NOT_FOUND);
  TEventLogFilter filter;
  std::vector<TEventLogRecord> records;
  ASSERT_EQ(EventLogStore()->Read(filter, records), 0u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Source, "RootSource");
  for (const char* file : {"/registry.db", "/eventlog.db"}) {
    struct stat st;
    ASSERT_EQ(::stat((own + file).c_str(), &st), 0) << file;
    // The owner shows that the child created these files itself, in its own folder.
    EXPECT_EQ(st.st_uid, FNobody->pw_uid) << file;
  }
}

// A refusal names the file, the account refused and the file's owner: the
// machine registry that another account may only read, and a store file that
// root made in a folder the account owns (a folder root used before).
TEST_F(AccountStoreTest, RefusalsNameTheFileAndTheAccount) {
  if (!CanSwitch()) GTEST_SKIP() << "needs root to act as a second, unprivileged user (nobody)";
  TRegKey key;
  ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE\\Zenta",
                                       KEY_ALL_ACCESS, key),
            0u);
  ASSERT_EQ(::chmod(StateDir().c_str(), 0755), 0);
  std::string own = StateDir() + "/nobody";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own.c_str(), FNobody->pw_uid, FNobody->pw_gid), 0);
  // Root's store file in the folder that nobody owns.
  std::string adopted = StateDir() + "/machine";
  ASSERT_EQ(::mkdir(adopted.c_str(), 0755), 0);
  ::setenv("ZENTA_STATE_DIR", adopted.c_str(), 1);
  ASSERT_EQ(RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE\\X",
                                       KEY_ALL_ACCESS, key),
            0u);
  ::setenv("ZENTA_STATE_DIR", StateDir().c_str(), 1);
  // Only the folder changes hands, so registry.db in it still belongs to root. This must follow
  // the CreateKey above, because a state folder owned by another user is refused, as the next test
  // checks.
  ASSERT_EQ(::chown(adopted.c_str(), FNobody->pw_uid, FNobody->pw_gid), 0);
  ::setenv("ZENTA_USER_STATE_DIR", own.c_str(), 1);
  struct Case {
    std::string stateDir;
    std::string file;
  };
  // In the first case folder and file both belong to root. In the second the account owns the
  // folder, and only the file stands in its way.
  const Case cases[] = {
      {StateDir(), StateDir() + "/registry.db"},
      {adopted, adopted + "/registry.db"},
  };
  for (const Case& c : cases) {
    ::setenv("ZENTA_STATE_DIR", c.stateDir.c_str(), 1);
    const std::string expected =
        "Access is denied to the account nobody for " + c.file + " (it belongs to root).";
    int rc = RunAs(*FNobody, own + "/child.out", [&] {
      TRegKey k;
      uint32_t got = RegistryStore()->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                                                "SOFTWARE\\Zenta", KEY_ALL_ACCESS, k);
      // The refusal may come from either call: if the key can be had, writing the value must fail.
      if (got == ERROR_SUCCESS) got = RegistryStore()->SetValue(k, "Port", TRegValue::DWord(9000));
      std::printf("%u %s\n", got, AccessDeniedText().c_str());
      // The text is checked in the child because the refusal happened in that process; the line
      // printed before shows the parent what was found.
      return got == ERROR_ACCESS_DENIED && AccessDeniedText() == expected ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << expected << "\n" << ReadWholeFile(own + "/child.out");
  }
  ::setenv("ZENTA_STATE_DIR", StateDir().c_str(), 1);
  ::unsetenv("ZENTA_USER_STATE_DIR");
}

TEST_F(AccountStoreTest, TheStateFolderIsMadeSafeOrRefused) {
  // A folder of the older group-shared layout loses the group's write access.
  ASSERT_EQ(::chmod(StateDir().c_str(), 02775), 0);
  EXPECT_EQ(StateDirectory(), StateDir());
  struct stat st;
  ASSERT_EQ(::stat(StateDir().c_str(), &st), 0);
  // The mask includes the setgid bit, so 02775 must have lost both that bit and the group's write
  // access.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A link in its place is refused.
  std::string link = StateDir() + "/link";
  ASSERT_EQ(::symlink(StateDir().c_str(), link.c_str()), 0);
  ::setenv("ZENTA_STATE_DIR", link.c_str(), 1);
  // The link points to the very folder accepted above, so it is refused for being a link and not
  // for its target. The registry store reports the same condition as an error code instead of
  // throwing.
  EXPECT_THROW(StateDirectory(), EOSError);
  TRegKey key;
  EXPECT_EQ(
      RegistryStore()->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), "SOFTWARE", KEY_READ, key),
      ERROR_CANTOPEN);
  // Without root the checks so far still count, so the test returns here rather than being
  // skipped.
  if (!CanSwitch()) return;  // the rest needs a folder of another user
  std::string foreign = StateDir() + "/foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
  ASSERT_EQ(::chown(foreign.c_str(), FNobody->pw_uid, FNobody->pw_gid), 0);
  // The second folder does not exist yet; it is refused because it would lie inside one that
  // belongs to another user.
  for (const std::string& dir : {foreign, foreign + "/below"}) {
    ::setenv("ZENTA_STATE_DIR", dir.c_str(), 1);
    EXPECT_THROW(StateDirectory(), EOSError) << dir;
  }
  ::setenv("ZENTA_STATE_DIR", StateDir().c_str(), 1);
}

}  // namespace
}  // namespace zenta::test
