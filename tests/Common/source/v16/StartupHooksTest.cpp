/*
 * Checks which registered start and stop procedures run for which kind of program, in what order
 * and how often. Most procedures append a line to the shared gLog, so one comparison covers both
 * order and count. Entries are registered first, then started directly or through the init hook,
 * and stopped by RunShutdownProcs, by the end of the done component or by FinalizeStartupHooks.
 * The registry, the program kind and the hooks are global, so the fixture resets them around each
 * test.
 */
#include "Common/source/v16/StartupHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zenta;

namespace {

std::vector<std::string> gLog;

// The text is captured by value because the procedure runs long after the argument has gone.
TStartupProc Log(std::string text) {
  return [text] { gLog.push_back(text); };
}

// The returned entry is used to read Flags, and the tests do so before FinalizeStartupHooks, which
// empties the registry.
TStartupEntry* Pair(const std::string& name, uint16_t mask) {
  return RegisterStartupProc(Log("start " + name), Log("stop " + name), mask);
}

bool DevEnvironment() { return true; }
void PreviousHook() { gLog.push_back("previous hook"); }

class StartupHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    SetProgramKind(pkExecutable | pkWindowed);
    SetDevEnvironmentTest(nullptr);
    SetInitProc(nullptr);
  }
  void TearDown() override {
    // Comes first because it may put a saved hook back as the init procedure; clearing the pointer
    // before it would let that hook leak into the next test.
    FinalizeStartupHooks();
    SetInitProc(nullptr);
    SetDevEnvironmentTest(nullptr);
  }
};

using Lines = std::vector<std::string>;

TEST_F(StartupHooksTest, KindMaskAgainstProgramKind) {
  struct Case {
    uint16_t mask;
    uint16_t programKind;
    bool devEnvironment;
    bool runs;
  };
  // In these rows an entry runs exactly when its mask shares a bit with the program kind. A
  // windowed executable is 18, that is 16 + 2: mask 3 shares the 2 and runs, while mask 1 shares
  // nothing.
  const Case cases[] = {
      {3, pkExecutable | pkWindowed, false, true},  // windowed executable
      {3, pkExecutable, false, true},               // console executable
      {3, pkLibrary, false, true},
      {3, pkLibrary | pkWindowed, false, true},
      {1, pkExecutable | pkWindowed, false, false},  // a library hook in this service
      {23, pkExecutable | pkWindowed, false, true},
      {16, pkExecutable, false, false},
      {4, pkExecutable, false, false},
      {4, pkExecutable, true, true},
      {sfHasRun, pkExecutable | pkWindowed, false, false},  // 8 is no kind
  };
  for (const Case& c : cases) {
    gLog.clear();
    SetProgramKind(c.programKind);
    SetDevEnvironmentTest(c.devEnvironment ? &DevEnvironment : nullptr);
    TStartupEntry* e = Pair("x", c.mask);
    RunStartupProcs();
    EXPECT_EQ(gLog, c.runs ? Lines{"start x"} : Lines{}) << c.mask << " in " << c.programKind;
    // The mark records that the startup ran, and it decides whether FinalizeStartupHooks runs the
    // matching stop.
    EXPECT_EQ((e->Flags & sfHasRun) != 0, c.runs);
    FinalizeStartupHooks();
    EXPECT_EQ(gLog, c.runs ? Lines({"start x", "stop x"}) : Lines{}) << c.mask;
  }
}

TEST_F(StartupHooksTest, ProgramKindOfThisService) {
  EXPECT_EQ(ProgramKind(), 18);
  // A passing environment test adds 4 to the 18 without a new SetProgramKind, which gives 22.
  SetDevEnvironmentTest(&DevEnvironment);
  EXPECT_EQ(ProgramKind(), 22);
  SetProgramKind(pkExecutable | sfHasRun | pkDevEnvironment);  // neither bit can be set by hand
  SetDevEnvironmentTest(nullptr);
  EXPECT_EQ(ProgramKind(), pkExecutable);
}

// Shutdown does not reverse the order. An entry that relies on an older one must therefore cope
// with that one having stopped first.
TEST_F(StartupHooksTest, BothWalksGoOldestFirst) {
  Pair("a", 3);
  Pair("b", 3);
  Pair("c", 3);
  RunStartupProcs();
  RunShutdownProcs();
  EXPECT_EQ(gLog, Lines({"start a", "start b", "start c", "stop a", "stop b", "stop c"}));
  gLog.clear();
  RunShutdownProcs();  // the marks are gone: nothing runs twice
  EXPECT_TRUE(gLog.empty());
}

// The first walk marks a, so the second passes over it and runs b alone.
TEST_F(StartupHooksTest, RunAgainRunsOnlyNewEntries) {
  Pair("a", 3);
  RunStartupProcs();
  Pair("b", 3);
  RunStartupProcs();
  EXPECT_EQ(gLog, Lines({"start a", "start b"}));
}

TEST_F(StartupHooksTest, EntryWithoutStartupIsMarkedAndShutsDown) {
  // A missing startup counts as done, otherwise the shutdown would not become due. Running the
  // shutdown takes the mark away again, so Flags returns to 3.
  TStartupEntry* e = RegisterStartupProc(nullptr, Log("stop only"), 3);
  TStartupEntry* none = RegisterStartupProc(nullptr, nullptr, 3);
  RunStartupProcs();
  EXPECT_EQ(e->Flags.load(), 3 | sfHasRun);
  EXPECT_EQ(none->Flags.load(), 3 | sfHasRun);
  RunShutdownProcs();
  EXPECT_EQ(gLog, Lines{"stop only"});
  EXPECT_EQ(e->Flags.load(), 3);
}

TEST_F(StartupHooksTest, RaisingStartupStopsTheWalk) {
  TStartupEntry* a = Pair("a", 3);
  // The exception leaves b without its mark, so "stop b" is not due later, while a, which was
  // marked before it, is still shut down.
  TStartupEntry* b =
      RegisterStartupProc([] { throw std::runtime_error("no log folder"); }, Log("stop b"), 3);
  TStartupEntry* c = Pair("c", 3);
  SetInitProc(&PreviousHook);
  InitializeStartupHooks();  // windowed: installs itself, runs nothing yet
  EXPECT_TRUE(gLog.empty());
  EXPECT_THROW(CallInitProc(), std::runtime_error);
  EXPECT_EQ(gLog, Lines{"start a"});  // neither c nor the previous hook ran
  EXPECT_NE(a->Flags & sfHasRun, 0);
  EXPECT_EQ(b->Flags & sfHasRun, 0);
  EXPECT_EQ(c->Flags & sfHasRun, 0);
  RunShutdownProcs();
  EXPECT_EQ(gLog, Lines({"start a", "stop a"}));
}

TEST_F(StartupHooksTest, WindowedProgramRunsThroughTheApplicationHook) {
  Pair("a", 23);
  SetInitProc(&PreviousHook);
  InitializeStartupHooks();
  InitializeStartupHooks();  // idempotent
  EXPECT_TRUE(gLog.empty());
  // The installed hook stands in front of PreviousHook and calls it after the startups. If the
  // second call had saved the installed hook as the previous one, PreviousHook would be lost.
  EXPECT_NE(InitProc(), &PreviousHook);
  CallInitProc();  // what the application object's Initialize does
  EXPECT_EQ(gLog, Lines({"start a", "previous hook"}));
  ASSERT_NE(DoneProcComp(), nullptr);
  FreeDoneProcComp();  // the application object frees its components
  EXPECT_EQ(DoneProcComp(), nullptr);
  EXPECT_EQ(gLog, Lines({"start a", "previous hook", "stop a"}));
  FinalizeStartupHooks();
  EXPECT_EQ(InitProc(), &PreviousHook);  // restored
}

TEST_F(StartupHooksTest, DoneProcCompOnlyWithEntries) {
  // An empty registry leaves no done component behind. What counts is having entries, not whether
  // one of them fits the program kind.
  RunStartupProcs();
  EXPECT_EQ(DoneProcComp(), nullptr);
  Pair("a", 1);  // does not apply, but is still a first contact
  RunStartupProcs();
  EXPECT_NE(DoneProcComp(), nullptr);
}

TEST_F(StartupHooksTest, ScopedDoneProcCompRunsShutdownOnExit) {
  Pair("a", 3);
  {
    TDoneProcComp done;
    // Locals are destroyed in reverse order, so this one ends first. Its end must not run the
    // shutdowns that belong to done.
    TDoneProcComp second;  // the reference is taken: this one does nothing
    EXPECT_EQ(DoneProcComp(), &done);
    RunStartupProcs();
    EXPECT_EQ(DoneProcComp(), &done);
  }
  EXPECT_EQ(gLog, Lines({"start a", "stop a"}));
  EXPECT_EQ(DoneProcComp(), nullptr);
}

TEST_F(StartupHooksTest, FinalizeRunsDueShutdownsAndFreesEntries) {
  Pair("a", 3);
  RunStartupProcs();
  FinalizeStartupHooks();
  EXPECT_EQ(gLog, Lines({"start a", "stop a"}));
  gLog.clear();
  RunStartupProcs();  // the registry is empty now
  EXPECT_TRUE(gLog.empty());
}

TEST_F(StartupHooksTest, ConsoleProgramRunsAtOnceAndShutsDownAtExit) {
  // The statement runs in a child process, so the parent's gLog would stay empty; the procedures
  // write to stderr, which the test can match.
  EXPECT_EXIT(
      {
        SetProgramKind(pkExecutable);
        RegisterStartupProc([] { std::cerr << "started "; },
                            [] { std::cerr << "stopped at exit" << std::endl; }, 23);
        InitializeStartupHooks();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "started stopped at exit");
}

TEST_F(StartupHooksTest, ConsoleExitAfterFinalizeRunsNothing) {
  EXPECT_EXIT(
      {
        SetProgramKind(pkExecutable);
        RegisterStartupProc(
            nullptr, [] { std::cerr << "stopped"; }, 23);  // once, at Finalize
        InitializeStartupHooks();
        FinalizeStartupHooks();
        std::cerr << "finalized ";
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^stoppedfinalized $");
}

}  // namespace
