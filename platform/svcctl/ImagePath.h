// From a service's ImagePath to the program and arguments the controller
// executes: environment references are expanded (the value is REG_EXPAND_SZ)
// and the text is split the way a Windows program splits its command line.
// Pure functions apart from reading the environment; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zenta::svc {

// Replaces %NAME% with the variable's value (exact name first, then ignoring
// ASCII letter case). Unknown names and a lone '%' stay as written.
std::string ExpandEnvironmentStrings(std::string_view text);

// The program is the text up to the first blank or tab, or, when the text
// starts with '"', up to the next '"' (no escapes in the program path). The
// arguments follow the C runtime's rules: blanks separate arguments outside
// quotes; 2n backslashes before '"' give n backslashes and the quote opens or
// closes a quoted part; 2n+1 backslashes before '"' give n backslashes and a
// literal '"'; inside quotes "" gives a literal '"'; other backslashes are
// literal. An unquoted program path with blanks is not searched for: the
// installer quotes it.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace zenta::svc
