// Argument parsing and key handling shared by the reg operations: the
// switches of the reg command (/v NAME, /ve, /va, /s, /t, /d, /f, /y,
// /reg:32, /reg:64; '-' works as well as '/', letter case is ignored) and
// KEY arguments written as "HKLM\SOFTWARE\X", "HKEY_LOCAL_MACHINE\SOFTWARE\X"
// or "\\host\HKLM\..." (which fails: no remote registry).
#pragma once

#include <optional>
#include <string>

#include "platform/store/RegistryStore.h"
#include "tools/zentactl/Command.h"

namespace zentactl {

struct TRegArgs {
  std::string Operation;  // query, add, delete, export, import (lower case)
  std::vector<std::string> Positional;
  std::optional<std::string> ValueName;  // /v
  bool DefaultValue = false;             // /ve
  bool AllValues = false;                // /va
  bool Recurse = false;                  // /s (query)
  bool Force = false;                    // /f
  bool Overwrite = false;                // /y
  std::optional<std::string> Type;       // /t
  std::optional<std::string> Data;       // /d
  std::optional<std::string> Separator;  // /s (add)
  uint32_t View = 0;                     // KEY_WOW64_32KEY or KEY_WOW64_64KEY
};

// Parses the arguments after "reg"; false with a message for a bad command line.
bool ParseRegArgs(const TArgs& args, TRegArgs& out, std::string& error);

struct TKeyArg {
  std::string Machine;  // without the leading "\\"
  zenta::HKEY Root = 0;
  std::string SubKey;
  std::string Display;  // "HKEY_LOCAL_MACHINE\SOFTWARE\X": long root name, rest as typed
};

bool ParseKeyArg(const std::string& text, TKeyArg& out);

// Says that text is no key name (with a hint to quote it when a shell seems
// to have removed its backslashes); returns exitcode::Usage.
int ReportInvalidKey(const std::string& text);

// Opens (or, with create, creates) the key a KEY argument names, in view.
uint32_t OpenKeyArg(zenta::IRegistryStore& store, const TKeyArg& key, uint32_t access,
                    uint32_t view, bool create, zenta::TRegKey& result);

// Prints reg's text for a failed operation to stderr and returns the exit code.
int ReportRegError(uint32_t win32Code);
// The same for a failed walk of a key tree (query /s, export) that stopped at
// the key failedKey.
int ReportTreeError(uint32_t win32Code, const std::string& failedKey);
// Prints "The operation completed successfully." and returns 0.
int ReportRegSuccess();

}  // namespace zentactl

namespace zentactl {
// The operations, in RegCommand.cpp and RegFileCommand.cpp.
int RegQuery(const TRegArgs& args);
int RegAdd(const TRegArgs& args);
int RegDelete(const TRegArgs& args);
int RegExport(const TRegArgs& args);
int RegImport(const TRegArgs& args);
}  // namespace zentactl
