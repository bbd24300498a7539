// Internal interface between the parts of the constant expander.
// Thread-safety: as the expander.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/source/v16/ConstExpander.h"
#include "platform/store/RegistryDefs.h"

namespace zenta::const_expander {

// Each Try* returns false when k (lower-cased) is not one of its constants,
// true with value set when it is; errors of a recognised constant raise.
bool TryBuiltinConst(const std::string& k, const TCustomConsts& custom, std::string& value);
// asWritten is k before lower-casing (same length): defaults and the file
// name of {ini:...} keep their letter case.
bool TryParamConst(const std::string& k, std::string_view asWritten, const TCustomConsts& custom,
                   std::string& value);
bool TryShellFolderConst(const std::string& k, std::string& value);

// The message text behind {cm:...} from the installed provider.
std::string MessageText(int id, const std::string& defaultText);

// Registry reads that never raise: a string or expandable-string value with
// trailing NUL characters removed. viewFlag is 0 (native) or KEY_WOW64_32KEY.
bool ReadRegistryString(HKEY root, std::string_view subKey, uint32_t viewFlag,
                        std::string_view valueName, std::string& out);
bool RegistryKeyExists(HKEY root, std::string_view subKey, uint32_t viewFlag);

// Clears the caches of BuiltinConsts.cpp.
void ClearBuiltinCaches();

}  // namespace zenta::const_expander
