// The .reg text format ("Windows Registry Editor Version 5.00"): reading it
// into key sections with typed values and deletions, writing one value in
// its text form, and moving key trees between the registry store and that
// text. Written files are UTF-8 with LF line ends; read files may be UTF-8
// (with or without BOM) or UTF-16LE with BOM, with LF or CR LF line ends.
// Functions without shared state; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/RegValue.h"
#include "platform/store/RegistryStore.h"

namespace zenta {

constexpr std::string_view RegFileHeader = "Windows Registry Editor Version 5.00";

struct TRegFileValue {
  int Line = 0;
  std::string Name;     // "" for the default value ("@")
  bool Delete = false;  // "Name"=-
  TRegValue Value;
};

struct TRegFileKey {
  int Line = 0;
  HKEY Root = 0;
  std::string SubKey;   // below the root, as written
  bool Delete = false;  // [-KEY]
  std::vector<TRegFileValue> Values;
};

struct TRegFileError {
  int Line = 0;
  std::string Message;
};

struct TRegFile {
  std::vector<TRegFileKey> Keys;
  std::optional<TRegFileError> Error;  // the first problem met
};

// Reads as much as it can: a bad line is skipped and reading goes on, so Keys
// holds every well-formed section and value while Error names the first bad
// line. Never throws on bad input.
TRegFile ParseRegFile(std::string_view bytes);

// The text lines of one value ("Name"=..., @=...), hex data wrapped with
// backslash continuations, without a final line break.
std::string FormatRegFileValue(std::string_view name, const TRegValue& value);

// Appends the section of key and of every key below it to text (without the
// header), naming key as displayPath ("HKEY_LOCAL_MACHINE\SOFTWARE\X").
// Returns the first Win32 error of the store (see WalkRegTree), or
// ERROR_INVALID_NAME for a key or value name with a control character, which
// the format cannot carry; *failedKey then names the key where it stopped.
uint32_t ExportRegTree(IRegistryStore& store, const TRegKey& key, const std::string& displayPath,
                       std::string& text, std::string* failedKey = nullptr);

// Applies a parsed file in order: [-KEY] removes the tree (a missing key is
// no error; a whole root, [-HKEY_CURRENT_USER], is refused with
// ERROR_ACCESS_DENIED before anything changes), [KEY] creates the key,
// values are set or deleted. viewFlags
// (0, KEY_WOW64_32KEY or KEY_WOW64_64KEY) chooses the view of the file's
// paths. All in one transaction: at the first Win32 error nothing of the
// file stays applied, and *failedKey names the failing section.
uint32_t ImportRegFile(IRegistryStore& store, const TRegFile& file, uint32_t viewFlags,
                       std::string* failedKey = nullptr);

}  // namespace zenta
