/*
 * Turns the words after "reg" into a checked TRegArgs, resolves KEY arguments to store keys, and
 * words the outcome for the user. ParseRegArgs checks the command line against a table of
 * operations, each with its argument count and switches. A key text then goes through ParseKeyArg,
 * whose TKeyArg OpenKeyArg uses to connect to the root and open or create the subkey. Store calls
 * hand back Win32 codes with 0 for success, and the report functions print a failure to stderr and
 * return the exit code for it.
 */
#include "tools/zentactl/RegArgs.h"

#include <iostream>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegPath.h"
#include "platform/store/AccessDenial.h"
#include "platform/store/SqliteDb.h"

namespace zentactl {

using namespace zenta;

namespace {

struct TOperation {
  const char* Name;
  size_t Positional;     // number of positional arguments
  const char* Switches;  // allowed switches, space separated
};
// The same letter can differ by operation: "s" is a plain flag for query but takes a separator for
// add.
constexpr TOperation Operations[] = {
    {"query", 1, "v ve s reg:32 reg:64"},     {"add", 1, "v ve t s d f reg:32 reg:64"},
    {"delete", 1, "v ve va f reg:32 reg:64"}, {"export", 2, "y reg:32 reg:64"},
    {"import", 1, "reg:32 reg:64"},
};

// Tells whether any operation knows the switch. This list must cover every switch in Operations,
// since a name missing here would be taken for a positional argument and never reach Allowed.
bool IsSwitchName(const std::string& sw) {
  for (const auto& s : SplitString("v ve va s t d f y reg:32 reg:64", ' '))
    if (s == sw) return true;
  return false;
}

bool Allowed(const TOperation& op, const std::string& sw) {
  for (const auto& s : SplitString(op.Switches, ' '))
    if (s == sw) return true;
  return false;
}

}  // namespace

bool ParseRegArgs(const TArgs& args, TRegArgs& out, std::string& error) {
  if (args.empty()) {
    error = "missing operation (query, add, delete, export or import)";
    return false;
  }
  out.Operation = LowerCase(args[0]);
  const TOperation* op = nullptr;
  for (const auto& o : Operations)
    if (out.Operation == o.Name) op = &o;
  if (!op) {
    error = "unknown operation \"" + args[0] + "\"";
    return false;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument or a lone "/" or "-" gives an empty name, which matches no switch, so it
    // counts as positional.
    std::string sw = a.size() >= 2 ? LowerCase(a.substr(1)) : "";
    // Only known switch names count as switches: "/tmp/x.reg" is a file name.
    if ((a[0] != '/' && a[0] != '-') || !IsSwitchName(sw)) {
      // A mistyped switch lands here too and usually shows up as a wrong count: "query KEY /x" has
      // two positionals where one is allowed, hence "too many arguments".
      out.Positional.push_back(a);
      continue;
    }
    if (!Allowed(*op, sw)) {
      error = "invalid switch \"" + a + "\" for reg " + out.Operation;
      return false;
    }
    bool takesValue = sw == "v" || sw == "t" || sw == "d" || (sw == "s" && out.Operation == "add");
    std::string value;
    if (takesValue) {
      if (i + 1 >= args.size()) {
        error = "switch \"" + a + "\" needs a value";
        return false;
      }
      // Taken as it stands, even if it looks like a switch, so that "/d -1" or "/d /f" can store
      // such data.
      value = args[++i];
    }
    if (sw == "v") {
      out.ValueName = value;
    } else if (sw == "ve") {
      out.DefaultValue = true;
    } else if (sw == "va") {
      out.AllValues = true;
    } else if (sw == "s") {
      if (out.Operation == "add") {
        out.Separator = value;
      } else {
        out.Recurse = true;
      }
    } else if (sw == "t") {
      out.Type = value;
    } else if (sw == "d") {
      out.Data = value;
    } else if (sw == "f") {
      out.Force = true;
    } else if (sw == "y") {
      out.Overwrite = true;
    } else {
      uint32_t view = sw == "reg:32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
      // View 0 means none chosen yet. Repeating the same view is harmless; only a different one is
      // refused.
      if (out.View && out.View != view) {
        error = "/reg:32 and /reg:64 exclude each other";
        return false;
      }
      out.View = view;
    }
  }
  if (out.Positional.size() != op->Positional) {
    error = out.Positional.size() < op->Positional ? "missing argument" : "too many arguments";
    return false;
  }
  // Each term counts as 0 or 1, so "/v X /ve" sums to 2 and fails. An empty name after /v still
  // counts as given, because the optional then holds a value.
  if ((out.ValueName.has_value() + out.DefaultValue + out.AllValues) > 1) {
    error = "/v, /ve and /va exclude each other";
    return false;
  }
  return true;
}

int ReportInvalidKey(const std::string& text) {
  std::cerr << "ERROR: Invalid key name.\n";
  if (text.find('\\') != std::string::npos) return exitcode::Usage;
  // "HKLMSOFTWAREZenta": a root name run into the rest, as an unquoted
  // HKLM\SOFTWARE\Zenta comes out of a shell.
  for (std::string_view root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                "HKEY_CURRENT_CONFIG", "HKEY_USERS", "HKLM", "HKCU", "HKCR", "HKCC",
                                "HKU"}) {
    // The text must be longer than the root name: a bare "HKLM" has nothing run into it, so the
    // hint would not fit.
    if (text.size() > root.size() && SameText(std::string_view(text).substr(0, root.size()), root)) {
      std::cerr << "ERROR: \"" << ShowControls(text)
                << "\" has no backslash: a shell removes them from words it does not see "
                   "quoted. Quote the key: 'HKLM\\SOFTWARE\\Zenta'.\n";
      break;
    }
  }
  return exitcode::Usage;
}

// Splits "\\host\HKLM\SOFTWARE\X\" into machine "host", the root for HKLM and subkey "SOFTWARE\X",
// with trailing backslashes dropped. A root alone leaves SubKey empty. On false, out may be partly
// filled and must not be used.
bool ParseKeyArg(const std::string& text, TKeyArg& out) {
  std::string_view rest = text;
  out = TKeyArg{};
  if (rest.substr(0, 2) == "\\\\") {
    rest.remove_prefix(2);
    size_t slash = rest.find('\\');
    out.Machine = std::string(rest.substr(0, slash));
    // A machine name must be present and followed by a backslash, so "\\host" alone is no key.
    if (out.Machine.empty() || slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
  size_t slash = rest.find('\\');
  out.Root = RootKeyFromName(rest.substr(0, slash));
  if (!IsStoredRoot(out.Root)) return false;
  if (slash != std::string_view::npos) out.SubKey = std::string(rest.substr(slash + 1));
  while (!out.SubKey.empty() && out.SubKey.back() == '\\') out.SubKey.pop_back();
  // Built from the root's long name, so short and long spellings display alike; the machine name
  // is not included.
  out.Display = std::string(RootKeyName(out.Root));
  if (!out.SubKey.empty()) out.Display += "\\" + out.SubKey;
  return true;
}

// Returns the first nonzero code, so nothing is opened or created when connecting fails. The view
// travels as bits of the access mask, and a view of 0 adds none.
uint32_t OpenKeyArg(IRegistryStore& store, const TKeyArg& key, uint32_t access, uint32_t view,
                    bool create, TRegKey& result) {
  TRegKey root;
  if (uint32_t rc = store.ConnectRegistry(key.Machine, key.Root, root)) return rc;
  if (create) return store.CreateKey(root, key.SubKey, access | view, result);
  return store.OpenKey(root, key.SubKey, access | view, result);
}

int ReportRegError(uint32_t code) {
  if (code == win32::ERROR_REGISTRY_CORRUPT) {
    const auto& failure = LastSqliteFailure();
    std::cerr << "ERROR: The registry file \"" << failure.File << "\" is damaged (" << failure.Text
              << ").\n";
  } else if (code == win32::ERROR_FILE_NOT_FOUND) {
    std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
  } else if (code == win32::ERROR_ACCESS_DENIED) {
    std::cerr << "ERROR: " << ShowControls(AccessDeniedText()) << "\n";
  } else {
    std::cerr << "ERROR: " << SysErrorMessage(code) << "\n";
  }
  return ExitCodeForError(code);
}

// Names the key where the walk stopped, then explains the code. Two codes have a special meaning
// during a walk and get their own text and exit code 70; the rest go to ReportRegError, which adds
// a second ERROR line.
int ReportTreeError(uint32_t code, const std::string& failedKey) {
  std::cerr << "ERROR: Stopped at [" << ShowControls(failedKey) << "].\n";
  if (code == win32::ERROR_INVALID_PARAMETER) {
    // The only invalid key a walk meets: one that a store without the depth limit took.
    std::cerr << "ERROR: The key lies more than " << MaxKeyDepth << " levels below its root.\n";
    return exitcode::Software;
  }
  if (code == win32::ERROR_INVALID_NAME) {
    std::cerr << "ERROR: A name there holds a control character, which a .reg file cannot "
                 "carry; rename it first.\n";
    return exitcode::Software;
  }
  return ReportRegError(code);
}

int ReportRegSuccess() {
  std::cout << "The operation completed successfully.\n";
  return exitcode::Ok;
}

}  // namespace zentactl
