// Test helpers for the stores: a fresh state directory per test (set as
// $ZENTA_STATE_DIR and removed afterwards) and a runner for child programs
// that captures their output. Used from one test thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/store/EventLogStore.h"
#include "platform/store/RegistryStore.h"

extern char** environ;

namespace zenta::test {

class TStateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zenta-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    ::setenv("ZENTA_STATE_DIR", FDir.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZENTA_STATE_DIR");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  const std::string& StateDir() const { return FDir; }

 private:
  std::string FDir;
};

// Turns the event log's age limit off in the current state directory, for
// tests that write entries with fixed dates long past. Call before the
// process-wide store first opens there.
inline void KeepEventsOfAnyAge() {
  auto registry = RegistryStore();
  TRegKey key;
  ASSERT_EQ(registry->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), EventLogSettingsKey,
                                KEY_ALL_ACCESS, key),
            0u);
  ASSERT_EQ(registry->SetValue(key, "RetentionDays", TRegValue::DWord(0)), 0u);
}

struct TProcessResult {
  int ExitCode = -1;
  std::string Out, Err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv[0] with the given arguments and the current environment; stdout
// and stderr go through files in dir.
inline TProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& dir) {
  std::string out = dir + "/child.out", err = dir + "/child.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  TProcessResult r;
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.Out = ReadWholeFile(out);
  r.Err = ReadWholeFile(err);
  return r;
}

// Forks count children that wait on one pipe, so that they start their work
// at the same moment; each child runs work(index) and exits with its result.
// Returns the children's exit codes.
template <typename Work>
std::vector<int> RunForkedAtOnce(int count, Work work) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      ::_exit(work(i));
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child's read returns now
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return codes;
}

}  // namespace zenta::test
