// Command-line switches of the programs built on this library.
//
// Two views of one command line are kept together:
//  - the argument list (argv), read by FindSwitch and FindSwitchValue;
//  - the command-line text, split by this module's own splitter for
//    ParamValue and CommandLineArg, and printed as it is by the log header.
// Linux hands a process argv, not a text, so InitCommandLine builds the text
// once, the way a Windows command line would carry the arguments: an argument
// that is empty or holds a blank (any character up to 32) is put in double
// quotes, a double quote inside it is written as \" (backslashes before it
// doubled). The own splitter reads the same quoting back, so every argument
// (quotes, blanks, backslashes, empty ones) comes back from ParamValue and
// CommandLineArg exactly as it was given. SetCommandLine goes the other way
// for a test that wants to start from a text. Until one of them is called,
// the lists come from /proc/self/cmdline.
//
// Thread-safety: every function may be called from any thread; the setters
// replace the whole state at once, readers see the old or the new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zenta {

// Takes the process's arguments (argv[0] is the program as it was started).
void InitCommandLine(int argc, const char* const argv[]);
void InitCommandLine(const std::vector<std::string>& argv);
// Takes a whole command-line text: kept as given, and split into the argument
// list by the platform's rules (blank-separated; a double-quoted stretch may
// hold blanks; 2n backslashes before a quote give n and the quote toggles
// quoting, 2n+1 give n and a literal quote; "" inside quotes is one quote).
void SetCommandLine(std::string_view text);

// The command-line text as the log header prints it.
std::string CommandLineText();
// Replaces the text alone (to hide a secret before it is printed); the
// argument list stays. ParamValue and CommandLineArg then read the new text.
void SetCommandLineText(std::string_view text);

// The argument list, argument 0 first.
std::vector<std::string> CommandLineArguments();

// True when some argument after the program is "/Name" or "-Name" (letter
// case ignored, whole argument). "/LogLevel:3" is not found as "LogLevel".
bool FindSwitch(std::string_view name);

// True when an argument that follows a switch is itself a switch rather than
// its value: it starts with "-" or "/", except that an argument starting with
// "/" whose name part (up to the first ':' or '=') holds another "/" is a
// value, since switch names never contain "/" and every absolute path starts
// with one ("/var/log/x.txt" is a value, "/INI:/a/b.ini" a switch).
bool IsSwitchArgument(std::string_view arg);

// Finds "/Name", "-Name", then takes its value: with valueAppended, the text
// after the name in the same argument ("/Name:v" gives "v", "/Name=v" gives
// "=v", "/Namev" gives "v"); with valueNextParam, for "/Name" alone, the next
// argument unless IsSwitchArgument says it is a switch. The first matching
// argument wins.
// value is cleared on entry and holds the value found (possibly empty) on
// true, "" on false.
bool FindSwitchValue(std::string_view name, std::string& value, bool valueNextParam = true,
                     bool valueAppended = true);

// The value of the first argument that starts with "/Name=" or "/Name:"
// (letter case ignored), read from the own split of the command-line text;
// defaultValue when there is none. "-Name=v" and "/Name v" do not count.
std::string ParamValue(std::string_view name, std::string_view defaultValue);

// The own split of the command-line text: the number of arguments after the
// program, and argument i (0 is ModuleFileName(), the full path of the
// running executable; an index out of range gives "").
int CommandLineArgCount();
std::string CommandLineArg(int index);

// The own splitter itself: a run of characters up to a character with code
// <= 32 outside double quotes is one argument; double quotes toggle quoting
// and are dropped, with the platform's escapes (backslashes before a quote,
// "" inside quotes; see SetCommandLine) giving literal quotes. Unlike the
// platform's split, a leading blank gives an empty program. The program
// comes first.
std::vector<std::string> SplitCommandLineText(std::string_view text);
// The platform's split (see SetCommandLine) and its inverse.
std::vector<std::string> ParseCommandLineArguments(std::string_view text);
std::string BuildCommandLineText(const std::vector<std::string>& argv);

}  // namespace zenta
