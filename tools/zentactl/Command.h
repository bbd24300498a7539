// The subcommands of zentactl and what they share: the command table entry,
// the exit codes (sysexits) and the mapping of Win32 errors to them.
// A subcommand gets its arguments without the program and command names,
// writes results to stdout and errors to stderr, and returns the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentactl {

using TArgs = std::vector<std::string>;

struct TCommand {
  const char* Name;
  const char* Summary;  // one line for the overview
  int (*Run)(const TArgs& args);
};

// Exit codes. 1 is what reg gives for a missing key or value and for a
// refused overwrite or delete; the rest come from sysexits.h.
namespace exitcode {
constexpr int Ok = 0;
constexpr int Failure = 1;
constexpr int Usage = 64;
constexpr int DataErr = 65;
constexpr int NoInput = 66;
constexpr int Unavailable = 69;
constexpr int Software = 70;
constexpr int CantCreate = 73;
constexpr int TempFail = 75;
constexpr int NoPerm = 77;
constexpr int Config = 78;
}  // namespace exitcode

// The exit code for a failed store operation.
int ExitCodeForError(uint32_t win32Code);

// Prints "zentactl <command>: <text>" style usage errors and returns exitcode::Usage.
int UsageError(const std::string& command, const std::string& text);

// text for a terminal: control characters (C0, DEL, C1) and bytes that are
// not UTF-8 written as \xNN (\u0085 for C1), so that stored names and
// messages can never move the cursor or send escape sequences.
std::string ShowControls(std::string_view text);

int RunRegCommand(const TArgs& args);
int RunEventLogCommand(const TArgs& args);
int RunScCommand(const TArgs& args);
int RunUpdateCommand(const TArgs& args);

}  // namespace zentactl
