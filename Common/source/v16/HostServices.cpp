#include "Common/source/v16/HostServices.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

constexpr size_t MaxComputerNameLength = 15;

std::mutex gClientNameMutex;
std::string gClientName;  // guarded by gClientNameMutex

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool ReadLocalHostName(std::string& name) {
  char buf[100] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return false;
  name = buf;
  return true;
}

std::string FirstField(const std::string& s) {
  std::string t = Trim(s);
  size_t blank = t.find(' ');
  return blank == std::string::npos ? t : t.substr(0, blank);
}

std::string QueryClientName() {
  std::string name = Trim(EnvText("CLIENTNAME"));
  if (!name.empty()) return name;
  name = FirstField(EnvText("SSH_CONNECTION"));
  if (!name.empty()) return name;
  return FirstField(EnvText("SSH_CLIENT"));
}

}  // namespace

std::string ComputerNameOf(std::string_view hostName) {
  std::string name(hostName.substr(0, hostName.find('.')));
  if (name.empty()) return "(Local)";
  return name.substr(0, MaxComputerNameLength);
}

std::string ComputerName() {
  std::string host;
  if (!ReadLocalHostName(host)) return "(Local)";
  return ComputerNameOf(host);
}

bool IsRemoteSession() { return !EnvText("SSH_CONNECTION").empty(); }

std::string RemoteClientName() {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  if (gClientName.empty()) gClientName = QueryClientName();
  return gClientName;
}

void ClearRemoteClientNameCache() {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  gClientName.clear();
}

std::string ClientComputerName() {
  if (!IsRemoteSession()) return ComputerName();
  std::string name = RemoteClientName();
  for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    name = RemoteClientName();
  }
  return name;
}

std::string DomainOfOfficialName(std::string_view name, std::string_view officialName) {
  if (officialName.size() <= name.size() + 1) return {};
  return std::string(officialName.substr(name.size() + 1));
}

bool HostInfo(std::string& HostName, std::string& Domain, std::string& Address,
              std::string& ErrorText) {
  Domain.clear();
  Address.clear();
  ErrorText.clear();
  std::string local;
  if (!ReadLocalHostName(local)) return false;
  std::string wanted = Trim(HostName);
  std::string name = !wanted.empty() && wanted != local ? wanted : local;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  HostName = name;
  std::string official = result->ai_canonname ? result->ai_canonname : name;
  Domain = DomainOfOfficialName(name, official);
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) Address = text;
  freeaddrinfo(result);
  return true;
}

std::string HostDomain() {
  std::string name, domain, address, error;
  HostInfo(name, domain, address, error);
  return domain;
}

std::string HostAddress() {
  std::string name, domain, address, error;
  HostInfo(name, domain, address, error);
  return address;
}

}  // namespace zenta
