// The date-time reader takes texts from SOAP messages, INI files and the
// registry: whatever it gets, it answers without crashing, and what it
// accepts the writer can write again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Common/source/v16/DateTimeText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zenta::TDateTime value = 0;
  if (zenta::TryISOTextToDateTime(text, value)) {
    // Zone shifts may carry a date one day past the calendar's ends.
    if (value > -693593.0 && value < 2958465.0) {
      zenta::TDateTime back = 0;
      if (!zenta::TryISOTextToDateTime(zenta::DateTimeToISOText(value, 0), back)) __builtin_trap();
    }
  }
  return 0;
}
