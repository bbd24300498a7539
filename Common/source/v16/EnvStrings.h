// Environment variables as settings written on Windows sites use them.
//
// Names are looked up exactly first and then without regard to ASCII letter
// case (the first such variable in the environment wins), because those
// settings write %windir%, %TEMP% or {%temp} in any case. References have the
// Windows form %NAME% only; "$NAME" and "${NAME}" are plain text.
//
// Thread-safety: safe from any thread as long as no thread changes the
// environment at the same time (setenv is not thread-safe in POSIX).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zenta {

// The variable's value; nullopt when it is not set.
std::optional<std::string> FindEnvironmentVariable(std::string_view name);
// The value, or "" when it is not set.
std::string GetEnvironmentVariableText(std::string_view name);

// One pass of %NAME% replacement: a reference to a set variable is replaced,
// any other "%" is kept and the scan goes on at the next "%".
std::string ExpandEnvironmentStrings(std::string_view text);

// Bounds of ExpandEnvironmentText: passes, and length of the text.
constexpr int MaxEnvironmentPasses = 100;
constexpr size_t MaxEnvironmentTextLength = 1 << 20;
// ExpandEnvironmentStrings again and again until the text no longer changes,
// then Trim. A variable that refers to itself would go on without end, so
// a text that still changes after MaxEnvironmentPasses passes raises
// EParserError "Environment variable expansion does not end after 100
// passes: <text>", and one that grows past MaxEnvironmentTextLength raises
// EParserError "Environment variable expansion grows past 1048576
// characters: <text>".
std::string ExpandEnvironmentText(std::string_view text);

}  // namespace zenta
