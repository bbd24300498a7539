/*
 * Answers questions about the local host and the remote client from gethostname, the resolver and
 * environment variables. Computer name, domain and address go through one timed cache, which keeps
 * failures for a shorter time than answers. The client name has its own cache and mutex and stays
 * until it is cleared. HostInfo does the resolver lookup that the cached domain and address calls
 * share.
 */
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
  // The buffer is zeroed and its last byte withheld from gethostname, so the text is terminated
  // even when a long name is cut.
  char buf[100] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return false;
  name = buf;
  return true;
}

// One cached answer about the local host.
struct TCachedText {
  // A new or cleared entry has the clock's epoch here and so counts as expired.
  std::chrono::steady_clock::time_point Until{};
  std::string Value;
};

std::mutex gHostMutex;
TCachedText gComputerName, gHostDomain, gHostAddress;  // guarded by gHostMutex

constexpr auto AnswerLifetime = std::chrono::seconds(60);
constexpr auto FailureLifetime = std::chrono::seconds(5);

// The cached value while it is fresh, else a new one from compute (which
// says whether it succeeded). compute runs outside the lock; concurrent
// callers of a stale entry may compute it twice and store the same answer.
template <typename F>
std::string Cached(TCachedText& entry, F compute) {
  // Taken before compute, so the lifetime runs from the start of the lookup, not from its end.
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(gHostMutex);
    if (now < entry.Until) return entry.Value;
  }
  std::string value;
  bool ok = compute(value);
  std::lock_guard<std::mutex> lock(gHostMutex);
  entry.Value = value;
  // A failure is stored too, together with whatever value compute left, so callers do not repeat a
  // failing lookup for 5 seconds.
  entry.Until = now + (ok ? AnswerLifetime : FailureLifetime);
  return value;
}

std::string FirstField(const std::string& s) {
  std::string t = Trim(s);
  size_t blank = t.find(' ');
  return blank == std::string::npos ? t : t.substr(0, blank);
}

// CLIENTNAME has precedence. The SSH variables hold several fields separated by blanks, the
// client's address first, hence FirstField.
std::string QueryClientName() {
  std::string name = Trim(EnvText("CLIENTNAME"));
  if (!name.empty()) return name;
  name = FirstField(EnvText("SSH_CONNECTION"));
  if (!name.empty()) return name;
  return FirstField(EnvText("SSH_CLIENT"));
}

}  // namespace

// "alpha.lan" gives "alpha"; an empty name, or one that starts with a dot, gives "(Local)". Longer
// names are cut to 15 characters.
std::string ComputerNameOf(std::string_view hostName) {
  std::string name(hostName.substr(0, hostName.find('.')));
  if (name.empty()) return "(Local)";
  return name.substr(0, MaxComputerNameLength);
}

std::string ComputerName() {
  return Cached(gComputerName, [](std::string& value) {
    std::string host;
    bool ok = ReadLocalHostName(host);
    value = ok ? ComputerNameOf(host) : "(Local)";
    return ok;
  });
}

bool IsRemoteSession() { return !EnvText("SSH_CONNECTION").empty(); }

std::string RemoteClientName() {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  // Empty means not yet known, so an empty answer is not kept and the next call asks again.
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
  // Relies on RemoteClientName not caching an empty answer. After five more tries, about 25 ms,
  // the result may still be empty.
  for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    name = RemoteClientName();
  }
  return name;
}

std::string DomainOfOfficialName(std::string_view name, std::string_view officialName) {
  // With "alpha" and "alpha.lan" the sizes are 5 and 9, and the text from position 6 is "lan".
  // Nothing behind the dot gives an empty result.
  if (officialName.size() <= name.size() + 1) return {};
  return std::string(officialName.substr(name.size() + 1));
}

// HostName goes both ways: blank asks for the local host, and on success it holds the name that
// was looked up. On failure it keeps its input, while Domain and Address are empty.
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
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  HostName = name;
  // Copied into a string because ai_canonname belongs to the list that freeaddrinfo releases.
  std::string official = result->ai_canonname ? result->ai_canonname : name;
  Domain = HostDomainOf(name, official);
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) Address = text;
  freeaddrinfo(result);
  return true;
}

std::string HostDomainOf(std::string_view hostName, std::string_view canonicalName) {
  // The host's own name comes first. For "alpha" and "alpha.lan." the first has no dot, the second
  // loses its trailing dot and gives "lan".
  for (std::string_view name : {hostName, canonicalName}) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    size_t dot = name.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
      return std::string(name.substr(dot + 1));
  }
  return {};
}

std::string HostDomain() {
  return Cached(gHostDomain, [](std::string& value) {
    std::string local;
    if (!ReadLocalHostName(local)) return false;
    // A local name that already carries a domain saves the resolver call.
    value = HostDomainOf(local, "");
    if (!value.empty()) return true;
    std::string name, address, error;
    // The empty name stands for the local host, and value is passed in the place of Domain;
    // HostAddress passes it in the place of Address.
    return HostInfo(name, value, address, error);
  });
}

std::string HostAddress() {
  return Cached(gHostAddress, [](std::string& value) {
    std::string name, domain, error;
    return HostInfo(name, domain, value, error);
  });
}

void ClearHostInfoCache() {
  // A lookup already under way runs outside this lock and still stores its answer after the
  // clearing.
  std::lock_guard<std::mutex> lock(gHostMutex);
  gComputerName = gHostDomain = gHostAddress = TCachedText();
}

}  // namespace zenta
