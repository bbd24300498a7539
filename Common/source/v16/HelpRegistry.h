// The registry of help procedures and the help screen built from them.
//
// Every module that defines command-line switches registers one help
// procedure. A procedure is called with a help kind and writes its lines to
// the stream it is given; it ignores kinds it does not know:
//   1 (hkHelpSwitch)  the line for the help switches themselves,
//   2 (hkSummary)     one line per switch it defines, then an empty line,
//   4 (hkDetails)     detailed help for its switches present on the command
//                     line as plain switches.
// The help screen asks every procedure for kind 1, then every procedure for
// kind 2, then for kind 4; within a kind the procedures are called in
// registration order, oldest first, so the library's lines come before those
// of the program's modules.
//
// Thread-safety: registration and the walk may run on any thread; the
// procedures are called without the registry's lock held, so a procedure may
// itself register or unregister.
#pragma once

#include <iostream>
#include <ostream>
#include <string_view>

namespace zenta {

using THelpProc = void (*)(int kind, std::ostream& out);

constexpr int hkHelpSwitch = 1;
constexpr int hkSummary = 2;
constexpr int hkDetails = 4;

// One registration. Owned by the registry: valid until it is unregistered.
struct THelpNode {
  THelpProc Proc = nullptr;
  THelpNode* Next = nullptr;  // the next older registration
};

// Puts a node for proc in front of the registry (newest first).
THelpNode* RegisterHelpProc(THelpProc proc);
// Removes and frees the newest node holding proc; unknown procedures are
// ignored.
void UnregisterHelpProc(THelpProc proc);
// The registered procedures, oldest first.
int HelpProcCount();

// True when "/?", "/h", "/help" or "/yardim" (or with "-", any letter case)
// is on the command line.
bool IsHelpRequested();
// Writes the whole help screen (kinds 1, 2, 4 as above).
void WriteHelpScreen(std::ostream& out = std::cout);
// When help is requested, writes the help screen and returns true: the
// caller then ends the program with exit code 0. Otherwise writes nothing.
bool ShowHelpIfRequested(std::ostream& out = std::cout);

// Writes one switch line: the switch text left-aligned and blank-padded to
// 20 characters (a longer text is not cut), then the description.
void WriteHelpLine(std::ostream& out, std::string_view switchText, std::string_view description);

}  // namespace zenta
