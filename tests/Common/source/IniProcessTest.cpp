// Several real processes on one INI file: concurrent merging updates keep
// every process's last values, and a writer killed at any moment leaves a
// complete file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/source/IniContent.h"
#include "Common/source/IniText.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

// Runs a helper program as separate child processes on one INI file, then reads the bytes back
// from disk, so the checks see only what reached the file. Spawn starts a child, WaitExit reaps it
// and folds its end into one number, and Parse decodes the result without going through
// TZentaIniFile. The first test starts its writers together and waits for them afterwards; the
// second starts, kills and reaps one writer per round and carries the last generation on to the
// next round.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string helper = ZENTA_INI_WRITER_HELPER;
  argv.push_back(helper.data());
  // execv wants writable char pointers, so the arguments are copied; copy and helper must outlive
  // argv, which only points into them. Everything is built before fork, leaving the child nothing
  // to do but execv.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, and 127 shows up as a failed exit check in the parent.
    _exit(127);
  }
  return pid;
}

// A normal exit gives its own code and a signal 128 plus its number, so SIGKILL (9) gives 137. A
// failed waitpid gives -1.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TIniContent Parse(const std::string& path) {
  TIniContent content;
  content.SetStrings(DecodeTextLines(testing::ReadBytes(path), TIniEncoding::None));
  return content;
}

TEST(IniProcesses, EightWritersKeepEveryLastValue) {
  testing::TempDir dir;
  std::string path = dir.File("shared.ini");
  testing::WriteBytes(path, "[Shared]\nforeign=kept\n");
  const int processes = 8, updates = 50;
  std::vector<pid_t> pids;
  // Odd ids keep one TZentaIniFile for all their updates, even ids open a new one each time, so
  // long-lived and fresh views of the file compete.
  for (int p = 0; p < processes; ++p)
    pids.push_back(
        Spawn({"own", path, std::to_string(p), std::to_string(updates), p % 2 ? "1" : "0"}));
  for (pid_t pid : pids) EXPECT_EQ(WaitExit(pid), 0);
  TIniContent content = Parse(path);
  ASSERT_NE(content.Find("Shared", "foreign"), nullptr);
  EXPECT_EQ(*content.Find("Shared", "foreign"), "kept");
  for (int p = 0; p < processes; ++p) {
    // Writer 3 must end with "3-50" in both p3_a and p3_b and with 50 in [P3].
    std::string id = std::to_string(p), last = id + "-" + std::to_string(updates);
    for (const char* key : {"_a", "_b"}) {
      const std::string* v = content.Find("Shared", "p" + id + key);
      ASSERT_NE(v, nullptr) << "process " << p;
      EXPECT_EQ(*v, last) << "process " << p;
    }
    const std::string* n = content.Find("P" + id, "n");
    ASSERT_NE(n, nullptr) << "process " << p;
    EXPECT_EQ(*n, std::to_string(updates)) << "process " << p;
  }
}

TEST(IniProcesses, KilledWriterLeavesACompleteFile) {
  testing::TempDir dir;
  std::string path = dir.File("churn.ini");
  const int keys = 2000;
  std::string initial = "[Data]\n";
  for (int k = 0; k < keys; ++k) initial += "k" + std::to_string(k) + "=g0\n";
  testing::WriteBytes(path, initial + "[End]\nlast=g0\n");
  std::mt19937 random(20240131);
  std::uniform_int_distribution<int> delayMs(0, 20);
  long lastGeneration = 0;
  // Skips the leading "g", so "g12" gives 12. A missing key gives -1, which never exceeds
  // lastGeneration and keeps the loop below polling.
  auto generationOnDisk = [&path] {
    const std::string* last = nullptr;
    TIniContent content = Parse(path);
    last = content.Find("End", "last");
    return last ? std::atol(last->c_str() + 1) : -1;
  };
  // The counter hides the kill function inside the loop, hence the ::kill below.
  for (int kill = 0; kill < 30; ++kill) {
    pid_t pid = Spawn({"churn", path, std::to_string(keys)});
    ASSERT_GT(pid, 0);
    // Once the writer has replaced the file, it is killed at a random point
    // of one of its next updates.
    for (int wait = 0; wait < 20000 && generationOnDisk() <= lastGeneration; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(pid, SIGKILL);
    // Reaping comes before the file is read, so no writer is still at work on it.
    EXPECT_EQ(WaitExit(pid), 128 + SIGKILL) << "the writer stopped on its own";

    TIniContent content = Parse(path);
    const std::string* last = content.Find("End", "last");
    // [End] stands last in the file, so a lost tail takes this key with it.
    ASSERT_NE(last, nullptr) << "kill " << kill << ": file cut short";
    std::vector<std::string> names = content.KeyNames("Data");
    ASSERT_EQ(names.size(), static_cast<size_t>(keys)) << "kill " << kill;
    for (const std::string& name : names)
      ASSERT_EQ(*content.Find("Data", name), *last) << "kill " << kill << ": mixed versions";
    long generation = std::atol(last->c_str() + 1);
    EXPECT_GT(generation, lastGeneration) << "kill " << kill << ": the writer made no progress";
    lastGeneration = generation;
  }
}

}  // namespace
}  // namespace zenta
