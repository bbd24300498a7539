/*
 * Walks the library through two rounds of initialization, application start and finalization, and
 * counts how often a registered startup procedure and its shutdown partner run.
 */
#include "Common/source/v16/DevUtils.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/HelpRegistry.h"
#include "Common/source/v16/StartupHooks.h"

using namespace zenta;

namespace {

// Counters at file scope, because the lambdas below capture nothing and can therefore be passed as
// plain functions.
int gStarted = 0;
int gStopped = 0;

TEST(DevUtils, InitializeRunsEachUnitOnceAndFinalizeUndoesIt) {
  SetProgramKind(pkExecutable | pkWindowed);
  RegisterStartupProc([] { ++gStarted; }, [] { ++gStopped; }, 23);
  InitializeDevUtils();
  InitializeDevUtils();
  EXPECT_EQ(HelpProcCount(), 1);
  EXPECT_EQ(InitProc(), &RunStartupProcs);
  EXPECT_EQ(gStarted, 0);  // a windowed program waits for the application object
  CallInitProc();
  EXPECT_EQ(gStarted, 1);

  InitCommandLine(std::vector<std::string>{"svc", "/help"});
  std::ostringstream out;
  EXPECT_TRUE(ShowHelpIfRequested(out));
  EXPECT_NE(out.str().find("/LogLevel           : "), std::string::npos);

  FinalizeDevUtils();
  FinalizeDevUtils();
  EXPECT_EQ(gStopped, 1);
  EXPECT_EQ(HelpProcCount(), 0);
  EXPECT_EQ(InitProc(), nullptr);
  InitializeDevUtils();  // a second round starts from a clean registry
  CallInitProc();
  // The count stays at 1 because finalization dropped the earlier registration along with the
  // rest.
  EXPECT_EQ(gStarted, 1);
  FinalizeDevUtils();
}

}  // namespace
