// A TCP port nobody listens on right now, on any address of either IP
// version (the services under test listen on all of them). Taken below the
// kernel's ephemeral range, so that outgoing connections of other programs
// (a benchmark's thousands of clients) cannot take it before the service
// binds it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace zenta::test {

inline bool PortIsFree(uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(port);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

inline uint16_t FreePort() {
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  if (low <= 10001 || low > 65535) low = 32768;
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<unsigned> pick(10000, low - 1);
  for (int i = 0; i < 1000; ++i) {
    auto port = static_cast<uint16_t>(pick(gen));
    if (PortIsFree(port)) return port;
  }
  return 0;
}

}  // namespace zenta::test
