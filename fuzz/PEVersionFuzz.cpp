// The PE version-resource reader on arbitrary bytes: it must answer, never
// read outside the data.
#include <cstddef>
#include <cstdint>

#include "update/PEVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  zenta::TPEFixedVersion v;
  zenta::ReadPEFixedVersion(Data, Size, v);
  return 0;
}
