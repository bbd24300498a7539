// The constant expander reads texts from command lines, INI files and the
// registry: whatever it gets, it answers with a value or its own exception,
// never crashes or hangs, and a text without any brace comes back unchanged.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "Common/source/v16/ConstExpander.h"
#include "platform/core/Exceptions.h"

namespace {
std::string gStateDir;
void RemoveStateDir() {
  std::error_code ec;
  std::filesystem::remove_all(gStateDir, ec);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Registry reads go to a state directory of the fuzzer's own.
  gStateDir = (std::filesystem::temp_directory_path() / "zenta-fuzz-XXXXXX").string();
  if (::mkdtemp(gStateDir.data()) != nullptr) {
    ::setenv("ZENTA_STATE_DIR", gStateDir.c_str(), 1);
    std::atexit(&RemoveStateDir);
  }
  zenta::InitializeConstExpander();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zenta::TCustomConsts custom = {{"prcID", zenta::Variant(int32_t{4242})},
                                       {"nested", zenta::Variant("{company}\\")}};
  try {
    const std::string value = zenta::ExpandConstEx(text, custom);
    if (text.find('{') == std::string_view::npos && value != text) __builtin_trap();
  } catch (const zenta::Exception&) {
  }
  try {
    zenta::ExpandConst(text);
  } catch (const zenta::Exception&) {
  }
  return 0;
}
