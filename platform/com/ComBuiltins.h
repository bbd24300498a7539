// The classes the platform registers as in-process servers of its own.
// Internal to platform/com.
#pragma once

#include <map>

#include "platform/com/ComCreate.h"

namespace zenta {

void RegisterBuiltinClasses(std::map<CLSID, TClassFactory>& factories);

}  // namespace zenta
