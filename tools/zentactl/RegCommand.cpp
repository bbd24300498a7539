// zentactl reg: query, add and delete in the argument forms of the Windows
// reg command; export and import live in RegFileCommand.cpp.
#include <cstdio>
#include <iostream>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/RegPath.h"
#include "tools/zentactl/RegArgs.h"

namespace zentactl {

using namespace zenta;

namespace {

// A raw string, so the backslashes in key paths and in \0 reach the terminal as written here. The
// exit codes at its end are a promise to scripts: a changed return in the functions below needs a
// change here too.
const char* const Help = R"(Usage:
  zentactl reg query KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64]
  zentactl reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f] [/reg:32 | /reg:64]
  zentactl reg delete KEY [/v NAME | /ve | /va] /f [/reg:32 | /reg:64]
  zentactl reg export KEY FILE [/y] [/reg:32 | /reg:64]
  zentactl reg import FILE [/reg:32 | /reg:64]

KEY       ROOT\SubKey, ROOT one of HKLM, HKCU, HKCR, HKU, HKCC or their long names
          (HKEY_LOCAL_MACHINE, ...). Remote keys (\\host\...) are not reachable.
          Quote KEY in a shell, which removes unquoted backslashes:
            zentactl reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ZentaDesktopClientWService\Parameters'
/v NAME   the value NAME; /ve the default value; /va (delete) every value of KEY
/s        query: KEY and every key below it; add: the REG_MULTI_SZ separator
          (one character instead of the default \0)
/t TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,
          REG_BINARY, REG_NONE
/d DATA   REG_DWORD and REG_QWORD: decimal or 0x hexadecimal; REG_BINARY and
          REG_NONE: hex digits ("0a1b"); REG_MULTI_SZ: items separated by \0
/f        add: overwrite an existing value; delete: required, since nothing is asked
/y        export: overwrite an existing FILE
/reg:32   the 32-bit view ('HKLM\SOFTWARE' and HKCR go to WOW6432Node); /reg:64 the
          64-bit view, the default

Without /f, add refuses to overwrite a value and delete refuses to run: zentactl
never prompts. delete without /v, /ve or /va removes KEY with all its subkeys.
export writes a "Windows Registry Editor Version 5.00" file in UTF-8 with LF line
ends (FILE "-" is standard output); import reads UTF-8 or UTF-16LE with BOM
(FILE "-" is standard input) and applies the whole file or nothing of it: a bad
line or a key that cannot be written leaves the registry as it was. Keys lie at
most 512 levels below their root; names cannot hold control characters.

Exit status: 0 done; 1 key or value not found, or a refused overwrite or delete
(no /f or /y);
64 bad arguments; 65 bad .reg file; 66 FILE missing; 69 registry unreachable;
73 FILE not creatable; 75 registry busy; 77 access denied; 70 other errors.
)";

// Renders data in the form that /d takes back: a REG_MULTI_SZ list is joined with the two
// characters \0, which BuildValue splits on by default, and numbers carry the 0x that
// ParseUnsigned reads as hexadecimal. The longest number, 0x with 16 digits and the terminator,
// takes 19 of the 32 bytes of buf.
std::string DataText(const TRegValue& v) {
  char buf[32];
  switch (v.Type()) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return v.AsString();
    case REG_MULTI_SZ:
      return JoinStrings(v.AsMultiString(), "\\0");
    case REG_DWORD:
      // No padding: 255 gives 0xff and 0 gives 0x0.
      std::snprintf(buf, sizeof buf, "0x%x", v.AsDWord());
      return buf;
    case REG_QWORD:
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.AsQWord()));
      return buf;
    // REG_BINARY, REG_NONE and other types without a text form. The bytes 0A 1B give "0A1B"; no
    // bytes give an empty text.
    default: {
      std::string hex;
      for (uint8_t b : v.AsBytes()) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
      }
      return hex;
    }
  }
}

// An empty name is how the registry stores a key's default value, hence the "(Default)" label.
void PrintValue(const std::string& name, const TRegValue& v) {
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << RegTypeName(v.Type())
            << "    " << DataText(v) << "\n";
}

// Prints every key of the tree with its values; with onlyValue, only keys
// holding that value, and counts them.
uint32_t PrintTree(IRegistryStore& store, const TRegKey& key, const std::string& display,
                   const std::optional<std::string>& onlyValue, int& matches,
                   std::string& failedKey) {
  // Printing happens during the walk, so keys shown before a failure stay on standard output. The
  // result is the walk's error code, with failedKey for the message.
  return WalkRegTree(
      store, key, display,
      [&](const TRegKey&, const std::string& path, const std::vector<TRegNamedValue>& values) {
        // Without a filter the path is printed for every visited key, even one without values.
        // With a filter it waits for the first match, so keys that lack the value leave no trace
        // in the output.
        bool header = !onlyValue;
        if (header) std::cout << path << "\n";
        for (const auto& v : values) {
          if (onlyValue && !SameText(v.Name, *onlyValue)) continue;
          if (!header) std::cout << path << "\n";
          header = true;
          PrintValue(v.Name, v.Value);
          // Without a filter this counts every value; RegQuery uses the number only when it
          // searched for a name.
          ++matches;
        }
        if (header) std::cout << "\n";
        // A key without the wanted value is no error: the walk gets success for it and RegQuery
        // judges by the count afterwards.
        return win32::ERROR_SUCCESS;
      },
      &failedKey);
}

// Reads the whole text as a number from 0 to max; a sign, a blank or a trailing letter fails it,
// and out is then left untouched. "0x" alone is too short for the prefix test, stays decimal and
// fails at the x.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
  std::string_view s = text;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9')                 ? c - '0'
            : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
    // Tests for overflow before multiplying, since v * base + d could already have wrapped. With
    // max 0xFF and "0xFF", the second digit sees v = 15 and (255 - 15) / 16 = 15, which passes; a
    // third digit would see v = 255 and fail. max must be at least 15, or the subtraction itself
    // wraps.
    if (d < 0 || v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// The value that /t and /d describe; false with a message for bad data.
bool BuildValue(const TRegArgs& a, TRegValue& value, std::string& error) {
  // REG_SZ holds when /t is absent; RegAdd relies on this for an add with /v or /d alone.
  uint32_t type = REG_SZ;
  if (a.Type && !RegTypeFromName(*a.Type, type)) {
    error = "invalid type \"" + *a.Type + "\"";
    return false;
  }
  // A missing /d counts as empty data: an empty string, an empty list, the number 0 or no bytes,
  // depending on the type.
  std::string data = a.Data.value_or("");
  switch (type) {
    case REG_SZ:
      value = TRegValue::String(data);
      return true;
    case REG_EXPAND_SZ:
      value = TRegValue::ExpandString(data);
      return true;
    case REG_MULTI_SZ: {
      // The default separator is two characters long, a backslash and a zero, so the one-character
      // rule applies only to a separator given with /s. An empty one is refused because find would
      // match it at every position and the split would not advance.
      std::string sep = a.Separator.value_or("\\0");
      if (sep.empty() || (a.Separator && sep.size() != 1)) {
        error = "the separator must be one character";
        return false;
      }
      std::vector<std::string> items;
      // Empty data means a list without items. Otherwise the loop cuts at each separator and the
      // rest after the last one becomes the final item: a\0b gives "a" and "b".
      if (!data.empty()) {
        size_t start = 0;
        while (true) {
          size_t end = data.find(sep, start);
          items.push_back(data.substr(start, end == std::string::npos ? end : end - start));
          if (end == std::string::npos) break;
          start = end + sep.size();
        }
        if (items.back().empty()) items.pop_back();  // "a\0b\0" ends with a separator
        // An empty string marks the end of a REG_MULTI_SZ list, so an empty item would hide those
        // after it. One trailing separator is forgiven above, but a\0\0b gives "a", "", "b" and is
        // refused.
        for (const auto& item : items)
          if (item.empty()) {
            error = "REG_MULTI_SZ data with an empty item";
            return false;
          }
      }
      value = TRegValue::MultiString(std::move(items));
      return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
      uint64_t n = 0;
      // The limit makes the later cast to 32 bits lossless: 4294967295 is accepted as a REG_DWORD,
      // 4294967296 is not.
      uint64_t max = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
      // Without /d the number stays 0, while an explicitly empty /d is an error, because
      // ParseUnsigned refuses an empty text.
      if (a.Data && !ParseUnsigned(data, max, n)) {
        error = "invalid " + RegTypeName(type) + " data \"" + data + "\"";
        return false;
      }
      value = type == REG_DWORD ? TRegValue::DWord(static_cast<uint32_t>(n)) : TRegValue::QWord(n);
      return true;
    }
    default: {
      std::vector<uint8_t> bytes;
      // Digits are read in pairs, so an odd count fails before the loop starts.
      bool ok = data.size() % 2 == 0;
      for (size_t i = 0; ok && i < data.size(); i += 2) {
        uint64_t b;
        // The added 0x makes ParseUnsigned read the pair as hexadecimal: "10" becomes 16, not ten.
        // "0a1b" yields the bytes 0A and 1B.
        ok = ParseUnsigned("0x" + data.substr(i, 2), 0xFF, b);
        bytes.push_back(static_cast<uint8_t>(b));
      }
      if (!ok) {
        error =
            "invalid " + RegTypeName(type) + " data \"" + data + "\" (expected hex digit pairs)";
        return false;
      }
      TRegValue::FromRawBytes(type, bytes, value);
      return true;
    }
  }
}

// Parses the KEY argument and prints the complaint itself, so callers just return the usage code.
// The arguments must hold at least one positional entry.
bool KeyArg(const TRegArgs& a, TKeyArg& key) {
  if (ParseKeyArg(a.Positional[0], key)) return true;
  ReportInvalidKey(a.Positional[0]);
  return false;
}

}  // namespace

// Shows a key in one of three ways: the tree below it with /s, one value with /v or /ve, or its
// values followed by the names of its direct subkeys.
int RegQuery(const TRegArgs& a) {
  TKeyArg k;
  if (!KeyArg(a, k)) return exitcode::Usage;
  auto store = RegistryStore();
  TRegKey key;
  // The false keeps a query from creating the key; RegAdd passes true in the same place.
  if (uint32_t rc = OpenKeyArg(*store, k, KEY_READ, a.View, false, key)) return ReportRegError(rc);

  // Three cases in one variable: no value means no filter, an empty string means the default
  // value, any other text a named value. Testing only->empty() instead of only would mix up the
  // first two.
  std::optional<std::string> only = a.ValueName;
  if (a.DefaultValue) only = "";
  if (a.Recurse) {
    int matches = 0;
    std::cout << "\n";
    std::string failedKey;
    if (uint32_t rc = PrintTree(*store, key, k.Display, only, matches, failedKey))
      return ReportTreeError(rc, failedKey);
    if (only) {
      std::cout << "End of search: " << matches << " match(es) found.\n";
      // A search without a match ends with exit 1 although the walk itself succeeded, so scripts
      // can test for a value.
      if (matches == 0) return exitcode::Failure;
    }
    return exitcode::Ok;
  }
  std::vector<TRegNamedValue> values;
  // Enumerates instead of querying the one value, because the listing also returns the name as it
  // is stored.
  uint32_t rc = store->EnumValues(key, values);
  if (rc) return ReportRegError(rc);
  if (only) {
    // Shown with the name's stored letter case, as typed names may differ.
    for (const auto& v : values)
      if (SameText(v.Name, *only)) {
        std::cout << "\n" << k.Display << "\n";
        PrintValue(v.Name, v.Value);
        std::cout << "\n";
        return exitcode::Ok;
      }
    // An unset default value is a normal state of a key, so /ve reports "(value not set)" with
    // exit 0. A missing named value is an error. With /s, both cases end in the match count
    // instead.
    if (!a.DefaultValue) return ReportRegError(win32::ERROR_FILE_NOT_FOUND);
    std::cout << "\n" << k.Display << "\n    (Default)    REG_SZ    (value not set)\n\n";
    return exitcode::Ok;
  }
  std::vector<std::string> names;
  // Values and subkey names are both read before the first line is printed, so a failure in either
  // leaves standard output empty.
  if ((rc = store->EnumKeys(key, names))) return ReportRegError(rc);
  std::cout << "\n";
  // The key's own path appears only if it has values; a key that merely holds subkeys shows just
  // their paths.
  if (!values.empty()) {
    std::cout << k.Display << "\n";
    for (const auto& v : values) PrintValue(v.Name, v.Value);
    std::cout << "\n";
  }
  for (const auto& name : names) std::cout << k.Display << "\\" << name << "\n";
  return exitcode::Ok;
}

// Creates the key if needed and then sets at most one value. The checks of the arguments come
// first because opening the key already changes the registry.
int RegAdd(const TRegArgs& a) {
  TKeyArg k;
  if (!KeyArg(a, k)) return exitcode::Usage;
  // Checked on the path before the store is opened, so a key that is too deep is a usage error and
  // not a partly created path.
  if (KeyPathDepth(k.SubKey) > MaxKeyDepth) {
    std::cerr << "ERROR: A key may lie at most " << MaxKeyDepth
              << " levels below its root; this one is " << KeyPathDepth(k.SubKey) << ".\n";
    return exitcode::Usage;
  }
  if (HasControlCharacter(k.SubKey) || HasControlCharacter(a.ValueName.value_or(""))) {
    std::cerr << "ERROR: Key and value names cannot hold control characters (line breaks, tabs, "
                 "escape codes).\n";
    return exitcode::Usage;
  }
  TRegValue value;
  std::string error;
  // Must stay ahead of OpenKeyArg: bad /d data would otherwise leave a new, empty key behind.
  if (!BuildValue(a, value, error)) return UsageError("reg", error);
  auto store = RegistryStore();
  TRegKey key;
  if (uint32_t rc = OpenKeyArg(*store, k, KEY_ALL_ACCESS, a.View, true, key))
    return ReportRegError(rc);
  // With none of these options the command only creates the key, and an existing key is a success
  // too. /t alone is enough to write a default value with empty data.
  bool hasValue = a.ValueName || a.DefaultValue || a.Type || a.Data;
  if (!hasValue) return ReportRegSuccess();
  // /ve leaves the name empty, which addresses the default value, as does an add with only /t or
  // /d.
  std::string name = a.ValueName.value_or("");
  if (!a.Force) {
    TRegValue old;
    // Only a value that could be read blocks the write. After another result SetValue goes ahead,
    // and its own code decides what is reported.
    if (store->QueryValue(key, name, old) == win32::ERROR_SUCCESS) {
      std::cerr << "ERROR: The value " << (name.empty() ? "(Default)" : "\"" + name + "\"")
                << " already exists; add /f to overwrite it.\n";
      return exitcode::Failure;
    }
  }
  if (uint32_t rc = store->SetValue(key, name, value)) return ReportRegError(rc);
  return ReportRegSuccess();
}

int RegDelete(const TRegArgs& a) {
  TKeyArg k;
  if (!KeyArg(a, k)) return exitcode::Usage;
  // Comes before the store is opened, so a refused delete touches nothing.
  if (!a.Force) {
    std::cerr << "ERROR: zentactl does not ask for confirmation; add /f to delete.\n";
    return exitcode::Failure;
  }
  auto store = RegistryStore();
  // No value was named, so KEY itself goes with everything below it. DeleteTree takes a path
  // relative to its root key, which is why the root is connected here and KEY is not opened.
  if (!a.ValueName && !a.DefaultValue && !a.AllValues) {
    TRegKey root;
    uint32_t rc = store->ConnectRegistry(k.Machine, k.Root, root);
    // An empty path would address the root itself. The first failure stays in rc and keeps the
    // later steps from running, so DeleteTree is not reached with an empty path.
    if (!rc && k.SubKey.empty()) rc = win32::ERROR_ACCESS_DENIED;  // a whole root
    if (!rc) rc = store->DeleteTree(root, k.SubKey, a.View);
    return rc ? ReportRegError(rc) : ReportRegSuccess();
  }
  TRegKey key;
  if (uint32_t rc = OpenKeyArg(*store, k, KEY_ALL_ACCESS, a.View, false, key))
    return ReportRegError(rc);
  // The names are collected before the first deletion, so that removing values cannot disturb the
  // enumeration.
  std::vector<std::string> names;
  if (a.AllValues) {
    std::vector<TRegNamedValue> values;
    if (uint32_t rc = store->EnumValues(key, values)) return ReportRegError(rc);
    for (const auto& v : values) names.push_back(v.Name);
  } else {
    names.push_back(a.ValueName.value_or(""));
  }
  for (const auto& name : names) {
    uint32_t rc = store->DeleteValue(key, name);
    // With /va a value that vanished since the listing is as good as deleted; with /v or /ve its
    // absence is the answer to report. Other errors end the loop, and values deleted until then
    // stay deleted.
    if (rc && !(a.AllValues && rc == win32::ERROR_FILE_NOT_FOUND)) return ReportRegError(rc);
  }
  return ReportRegSuccess();
}

int RunRegCommand(const TArgs& args) {
  // Help is looked for before parsing and at every position, so it also works with arguments that
  // would not parse.
  for (const auto& arg : args)
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::cout << Help;
      return exitcode::Ok;
    }
  TRegArgs a;
  std::string error;
  if (!ParseRegArgs(args, a, error)) return UsageError("reg", error);
  if (a.Operation == "query") return RegQuery(a);
  if (a.Operation == "add") return RegAdd(a);
  if (a.Operation == "delete") return RegDelete(a);
  if (a.Operation == "export") return RegExport(a);
  // Whatever is not named above runs as an import. This relies on ParseRegArgs accepting just the
  // five operations; a new one needs its own line before this.
  return RegImport(a);
}

}  // namespace zentactl
