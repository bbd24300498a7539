// A list of client addresses and address ranges (CIDR), as administrators
// write it: entries separated by commas, semicolons or white space, each an
// IPv4 or IPv6 address ("10.1.2.3", "fd00::7", "[::1]") with an optional
// prefix length ("10.0.0.0/8", "fd00::/8"). An IPv4 entry also matches the
// IPv4-mapped IPv6 form that a dual-stack socket reports.
//
// Thread-safety: a parsed list is read-only; Contains may run on many
// threads at once.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zenta {

class TAddressList {
 public:
  // Raises EZentaException naming the first entry that is neither an address
  // nor a range. An empty text gives an empty list.
  static TAddressList Parse(std::string_view text);
  bool Empty() const { return FRanges.empty(); }
  size_t Count() const { return FRanges.size(); }
  bool Contains(const sockaddr* address, socklen_t length) const;
  // The same for a 16-byte IPv6 address (IPv4 in its mapped form).
  bool Contains(const std::array<uint8_t, 16>& address) const;

 private:
  struct TRange {
    std::array<uint8_t, 16> Address;
    unsigned Prefix;  // leading bits that must match, 0-128
  };
  std::vector<TRange> FRanges;
};

// Reads one address (IPv4, IPv6, or IPv6 in brackets) into its 16-byte IPv6
// form; false when the text is not one. v4 tells which form was written.
bool ParseIpAddress(std::string_view text, std::array<uint8_t, 16>& out, bool* v4 = nullptr);

}  // namespace zenta
