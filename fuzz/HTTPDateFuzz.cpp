// Last-Modified texts come from any server: the reader answers every text
// without crashing, and a date it reads lies within the calendar.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/HTTPDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zenta::TDateTime value = zenta::HTTPDateToDateTime(text);
  if (value != 0 && !(value > -693594.0 && value < 2958466.0)) __builtin_trap();
  return 0;
}
