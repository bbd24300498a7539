// Key-path rules shared by registry store implementations: splitting and
// checking '\'-separated paths, the 32-bit view's redirection and the fixed
// hive keys. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/RegistryDefs.h"

namespace zenta {

// Splits "A\B\C" (one trailing '\' allowed, "" gives no parts). Returns
// ERROR_INVALID_PARAMETER for an empty component or an over-long name.
uint32_t SplitKeyPath(std::string_view path, std::vector<std::string>& parts);

// The number of levels of a path below its root ("" 0, "A\\B" 2).
size_t KeyPathDepth(std::string_view path);

// True when name holds a control character (C0, DEL, or C1 in UTF-8). Such
// names are never stored: a .reg file cannot carry them and a terminal that
// shows them obeys them.
bool HasControlCharacter(std::string_view name);

// Rewrites a path below a predefined root to where the 32-bit view keeps it:
// HKLM\SOFTWARE\X -> HKLM\SOFTWARE\WOW6432Node\X, HKCR\X -> HKCR\WOW6432Node\X.
// Paths already inside WOW6432Node and shared keys stay as they are.
void RedirectTo32BitView(HKEY root, std::vector<std::string>& parts);

// HKLM and HKU hold only fixed hive keys and no values of their own.
bool HasFixedHives(HKEY root);
// The hive keys every store starts with, as (root, path) pairs; the
// WOW6432Node keys that the 32-bit view needs are among them.
struct TRegInitialKey {
  HKEY Root;
  std::string_view Path;
};
const std::vector<TRegInitialKey>& InitialRegistryKeys();

}  // namespace zenta
