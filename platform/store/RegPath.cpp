/*
 * Splits, measures and checks registry path text, and rewrites paths for the 32-bit view.
 * RedirectTo32BitView edits a component list such as SplitKeyPath produces, so splitting comes
 * first. SplitKeyPath and KeyPathDepth drop the same single trailing backslash, so they agree on
 * the depth of any path that splits.
 */
#include "platform/store/RegPath.h"

#include <algorithm>

#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

uint32_t SplitKeyPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return win32::ERROR_SUCCESS;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // A leading or doubled backslash shows up here as an empty part. Clearing parts keeps a failed
    // call from handing back half a path.
    if (part.empty() || Utf16Length(part) > MaxKeyNameLength) {
      parts.clear();
      return win32::ERROR_INVALID_PARAMETER;
    }
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return win32::ERROR_SUCCESS;
}

// Counts separators without validating, so A and B joined by two backslashes give 3, where
// SplitKeyPath fails.
size_t KeyPathDepth(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return 0;
  return static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
}

bool HasControlCharacter(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // UTF-8 encodes U+0080 to U+009F as C2 80 to C2 9F, so C2 A0, the no-break space, passes.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

void RedirectTo32BitView(HKEY root, std::vector<std::string>& parts) {
  size_t at;
  if (root == HKEY_CLASSES_ROOT) {
    at = 0;
  } else if (root == HKEY_LOCAL_MACHINE && !parts.empty() && SameText(parts[0], "SOFTWARE")) {
    at = 1;
  } else {
    return;
  }
  // Keeps a second call from inserting the node again. The size test lets SOFTWARE alone become
  // SOFTWARE\WOW6432Node.
  if (parts.size() > at && SameText(parts[at], Wow6432Node)) return;
  parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), std::string(Wow6432Node));
}

bool HasFixedHives(HKEY root) { return root == HKEY_LOCAL_MACHINE || root == HKEY_USERS; }

const std::vector<TRegInitialKey>& InitialRegistryKeys() {
  static const std::vector<TRegInitialKey> keys = {
      {HKEY_LOCAL_MACHINE, "HARDWARE"},
      {HKEY_LOCAL_MACHINE, "SAM"},
      {HKEY_LOCAL_MACHINE, "SECURITY"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node"},
      {HKEY_LOCAL_MACHINE, "SYSTEM"},
      {HKEY_USERS, ".DEFAULT"},
      {HKEY_CLASSES_ROOT, "WOW6432Node"},
  };
  return keys;
}

}  // namespace zenta
