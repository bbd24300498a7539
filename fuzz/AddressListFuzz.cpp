// The AllowedClients list comes from the registry, written by hand: every
// text is either read or refused with the library's error, never a crash,
// and each entry read matches the address it was written with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/http/AddressList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zenta::TAddressList list;
  try {
    list = zenta::TAddressList::Parse(text);
  } catch (const zenta::EZentaException&) {
    return 0;
  }
  // A list read whole: each of its entries, alone, contains its own address.
  size_t i = 0, entries = 0;
  auto separator = [](char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !separator(text[i])) ++i;
    if (start == i) break;
    ++entries;
    std::string_view entry = text.substr(start, i - start);
    std::array<uint8_t, 16> a;
    if (!zenta::ParseIpAddress(entry.substr(0, entry.find('/')), a)) __builtin_trap();
    if (!zenta::TAddressList::Parse(entry).Contains(a)) __builtin_trap();
    if (!list.Contains(a)) __builtin_trap();
  }
  if (entries != list.Count()) __builtin_trap();
  return 0;
}
