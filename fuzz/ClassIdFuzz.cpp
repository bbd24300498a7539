// Class ids come from registry values and texts of other programs: the
// parser must answer every input, and what it accepts must survive the
// round trip through the registry form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/ComBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zenta::GUID id;
  if (zenta::TryStringToGUID(text, id)) {
    zenta::GUID again;
    if (!zenta::TryStringToGUID(zenta::GUIDToString(id), again) || !(again == id)) std::abort();
  }
  zenta::CLSID cls;
  (void)zenta::CLSIDFromString(text, cls);
  return 0;
}
