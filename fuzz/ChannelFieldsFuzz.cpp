// The controller, running as root, reads the control channel's messages from
// a service's own account (status reports, event entries): whatever arrives,
// the reader answers without crashing, and what it accepts is exactly what
// the writer makes of the fields again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/ChannelEventLogStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  if (zenta::DecodeChannelFields(bytes, fields) && zenta::EncodeChannelFields(fields) != bytes)
    __builtin_trap();
  return 0;
}
