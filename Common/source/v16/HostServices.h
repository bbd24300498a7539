// Names and addresses of this host and of the computer a user works at.
//
// A remote session here is an SSH session: SSH_CONNECTION is set and not
// empty. Its client computer is named by the CLIENTNAME environment variable
// when that is set, else by the SSH client's address (the first field of
// SSH_CONNECTION, or of SSH_CLIENT). The first non-empty client name is kept
// for the life of the process.
//
// Host lookups use gethostname and getaddrinfo (AI_CANONNAME, IPv4 only). The
// error texts of the original socket layer ("WSAENetDown", ...) have no
// counterpart in gethostname's errors, so a failed local-name read leaves
// ErrorText empty.
//
// ComputerName, HostDomain and HostAddress keep their answer for 60 seconds
// (a failed lookup for 5), since the check-in asks on every request and a
// resolver round trip each time is too slow; a changed host name shows after
// that time.
//
// Thread-safety: every function is thread-safe; the caches are guarded by a
// mutex.
#pragma once

#include <string>
#include <string_view>

namespace zenta {

// The short host name (up to the first dot), at most 15 characters;
// "(Local)" when it cannot be read.
std::string ComputerName();
// The rule behind ComputerName, for a host name already read ("" gives "(Local)").
std::string ComputerNameOf(std::string_view hostName);

// True in a remote (SSH) session.
bool IsRemoteSession();
// The client computer of the current remote session; empty when there is none.
std::string RemoteClientName();
// Forgets the cached client name (tests that change the environment).
void ClearRemoteClientNameCache();
// RemoteClientName in a remote session (asked up to 5 more times, 5 ms apart,
// while empty), ComputerName otherwise.
std::string ClientComputerName();

// Resolves HostName (the local host when HostName, trimmed, is empty or equals
// the local host name) and gives the DNS domain that follows the name in the
// official name, and the first IPv4 address in dotted decimal. HostName
// becomes the name that was resolved. False (outputs empty) when the local
// name cannot be read or the lookup fails; never raises.
bool HostInfo(std::string& HostName, std::string& Domain, std::string& Address,
              std::string& ErrorText);
// The domain part of an official name: what follows name and one more
// character, when the official name is longer than name; else empty.
std::string DomainOfOfficialName(std::string_view name, std::string_view officialName);
// The DNS domain of a host: what follows the first dot of hostName when it is
// a fully qualified name, else what follows the first dot of the resolver's
// canonical name ("" when neither has one). A trailing dot is dropped.
std::string HostDomainOf(std::string_view hostName, std::string_view canonicalName);
// The local host's domain by HostDomainOf: a fully qualified host name needs
// no lookup; a short one is resolved for its canonical name.
std::string HostDomain();
std::string HostAddress();
// Forgets the cached host answers (tests that change the host name).
void ClearHostInfoCache();

}  // namespace zenta
