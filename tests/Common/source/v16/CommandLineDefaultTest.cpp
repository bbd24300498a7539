// Kept apart from the other command-line tests: it needs a process in which
// nobody has set the command line yet.
#include <gtest/gtest.h>

#include "Common/source/v16/CommandLine.h"
#include "platform/core/SysUtils.h"

using namespace zenta;

TEST(CommandLineDefault, ComesFromTheProcessArguments) {
  const std::vector<std::string> args = CommandLineArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(ExtractFileName(args[0]), ExtractFileName(ModuleFileName()));
  EXPECT_EQ(CommandLineText(), BuildCommandLineText(args));
  EXPECT_EQ(CommandLineArgCount(), static_cast<int>(args.size()) - 1);
}
