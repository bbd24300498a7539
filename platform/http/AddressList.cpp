/*
 * Parses a list of addresses and ranges and tests client addresses against it. Both families are
 * brought to one 16-byte IPv6 form, IPv4 as ::ffff:a.b.c.d, so a single prefix comparison serves
 * both. Parse counts each prefix over all 128 bits, which is what Contains expects. An empty list
 * matches nothing.
 */
#include "platform/http/AddressList.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/core/Exceptions.h"

namespace zenta {

namespace {

void MapV4(const void* v4, std::array<uint8_t, 16>& out) {
  out.fill(0);
  out[10] = out[11] = 0xff;
  std::memcpy(out.data() + 12, v4, 4);
}

// The entry as an error message shows it: printable ASCII only, cut short.
std::string Shown(std::string_view entry) {
  std::string s;
  for (char c : entry.substr(0, 64)) {
    auto u = static_cast<unsigned char>(c);
    s += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  if (entry.size() > 64) s += "...";
  return s;
}

}  // namespace

bool ParseIpAddress(std::string_view text, std::array<uint8_t, 16>& out, bool* v4) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string_view::npos) return false;  // brackets hold IPv6 only
  }
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
  char buf[INET6_ADDRSTRLEN + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (std::memchr(buf, '\0', text.size())) return false;
  in_addr a4;
  if (inet_pton(AF_INET, buf, &a4) == 1) {
    MapV4(&a4, out);
    if (v4) *v4 = true;
    return true;
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, buf, &a6) == 1) {
    std::memcpy(out.data(), &a6, 16);
    if (v4) *v4 = false;
    return true;
  }
  return false;
}

TAddressList TAddressList::Parse(std::string_view text) {
  TAddressList list;
  size_t i = 0;
  auto separator = [](char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !separator(text[i])) ++i;
    if (start == i) break;
    std::string_view entry = text.substr(start, i - start);
    std::string_view address = entry, prefix;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      address = entry.substr(0, slash);
      prefix = entry.substr(slash + 1);
    }
    TRange r;
    bool v4 = false;
    bool ok = ParseIpAddress(address, r.Address, &v4);
    unsigned bits = v4 ? 32 : 128;
    if (ok && entry.find('/') != std::string_view::npos) {
      unsigned n = 0;
      ok = !prefix.empty() && prefix.size() <= 3;
      for (char c : prefix) {
        if (c < '0' || c > '9') ok = false;
        n = n * 10 + static_cast<unsigned>(c - '0');
      }
      if (ok && n > bits) ok = false;
      if (ok) bits = n;
    }
    if (!ok)
      throw EZentaException("AllowedClients: \"" + Shown(entry) +
                            "\" is neither an address nor an address range (CIDR).");
    r.Prefix = v4 ? bits + 96 : bits;
    // Host bits beyond the prefix are cleared, so "10.1.2.3/8" means 10.0.0.0/8.
    for (unsigned b = r.Prefix; b < 128; ++b)
      r.Address[b / 8] &= static_cast<uint8_t>(~(0x80u >> (b % 8)));
    list.FRanges.push_back(r);
  }
  return list;
}

bool TAddressList::Contains(const std::array<uint8_t, 16>& address) const {
  for (const TRange& r : FRanges) {
    unsigned full = r.Prefix / 8, rest = r.Prefix % 8;
    if (std::memcmp(r.Address.data(), address.data(), full) != 0) continue;
    if (rest) {
      // An IPv4 /20 is stored as 116: 14 whole bytes are compared, then 4 bits with mask 0xf0. A
      // non-zero rest means full is at most 15, so the index stays inside the array.
      auto mask = static_cast<uint8_t>(0xff00u >> rest);
      if ((r.Address[full] & mask) != (address[full] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool TAddressList::Contains(const sockaddr* address, socklen_t length) const {
  std::array<uint8_t, 16> a;
  if (!address) return false;
  // The length is checked before the address is read, so a short structure is not read past its
  // end. Other families, such as Unix sockets, never match.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    MapV4(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr, a);
  } else if (address->sa_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else {
    return false;
  }
  return Contains(a);
}

}  // namespace zenta
