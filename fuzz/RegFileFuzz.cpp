// The .reg reader takes files an administrator got from elsewhere: whatever
// it gets, it answers with sections and an error line without crashing, and
// what it accepts the writer can write again so that it reads back alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/store/RegFile.h"

namespace {

std::string Section(const zenta::TRegFileKey& key) {
  std::string text = key.Delete ? "[-" : "[";
  text += zenta::RootKeyName(key.Root);
  if (!key.SubKey.empty()) text += "\\" + key.SubKey;
  return text + "]\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zenta::TRegFile file = zenta::ParseRegFile(bytes);
  if (file.Error && file.Error->Line <= 0) __builtin_trap();

  std::string text = std::string(zenta::RegFileHeader) + "\n\n";
  for (const auto& key : file.Keys) {
    text += Section(key);
    for (const auto& v : key.Values) {
      if (v.Delete) {
        // The written head of the name ("name"= or @=), then the deletion mark.
        std::string head = zenta::FormatRegFileValue(v.Name, zenta::TRegValue());
        head.resize(head.size() - std::string_view("hex(0):").size());
        text += head + "-\n";
      } else {
        text += zenta::FormatRegFileValue(v.Name, v.Value) + "\n";
      }
    }
  }
  const zenta::TRegFile again = zenta::ParseRegFile(text);
  if (again.Error || again.Keys.size() != file.Keys.size()) __builtin_trap();
  for (size_t k = 0; k < file.Keys.size(); ++k) {
    const auto &a = file.Keys[k], &b = again.Keys[k];
    if (a.Root != b.Root || a.SubKey != b.SubKey || a.Delete != b.Delete ||
        a.Values.size() != b.Values.size())
      __builtin_trap();
    for (size_t i = 0; i < a.Values.size(); ++i) {
      const auto &x = a.Values[i], &y = b.Values[i];
      if (x.Name != y.Name || x.Delete != y.Delete ||
          (!x.Delete && x.Value.Type() != y.Value.Type()))
        __builtin_trap();
    }
  }
  return 0;
}
