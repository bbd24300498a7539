/*
 * Carries field lists between processes over Unix sequenced-packet sockets, one encoded message
 * per packet, so the receiver needs no length prefix or reassembly. One side gets its socket from
 * ListenChannel and the other from ConnectChannel; both report failures as Win32 codes, while
 * sending and receiving leave theirs in errno. A service status travels as eight decimal fields
 * within such a message.
 */
#include "platform/svcctl/Channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/core/Win32Error.h"
#include "platform/store/ChannelEventLogStore.h"

namespace zenta::svc {

bool SendMessage(int fd, const TMessage& message) {
  std::string data = EncodeChannelFields(message);
  if (data.size() > MaxMessageSize) {
    errno = EMSGSIZE;
    return false;
  }
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(data.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    // A short send sets no errno, so one is supplied for the caller to read.
    if (n >= 0) errno = EIO;
    return false;
  }
}

// Returns 1 with a message, 0 when the peer has closed and -1 with errno set on failure.
int ReceiveMessage(int fd, TMessage& message) {
  std::vector<char> buf(MaxMessageSize + 1);
  ssize_t n;
  do {
    // MSG_TRUNC returns the packet's real length even when it exceeds the buffer, so an oversized
    // message is rejected below instead of being decoded from its cut-off start.
    n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (n == 0) return 0;  // an empty message never travels: this is the peer closing
  if (static_cast<size_t>(n) > MaxMessageSize) {
    errno = EBADMSG;
    return -1;
  }
  if (!DecodeChannelFields(std::string_view(buf.data(), static_cast<size_t>(n)), message)) {
    errno = EBADMSG;
    return -1;
  }
  return 1;
}

bool WaitReadable(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    // Also true on hangup or a socket error, so the caller goes on to read and learns of it there.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the read report the failure
  }
}

namespace {

// The socket address of path. A path too long for it goes through a
// descriptor of its folder ("/proc/self/fd/N/name"); dirFd keeps that folder
// open and the caller closes it after bind or connect.
bool MakeAddress(const std::string& path, sockaddr_un& addr, int& dirFd) {
  // The extra byte is for the closing NUL, which the memcpy below copies along.
  static_assert(sizeof addr.sun_path == MaxSocketPath + 1);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  dirFd = -1;
  std::string target = path;
  if (target.size() > MaxSocketPath) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    dirFd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    // The substring keeps its slash: with descriptor 7, "/long/folder/ctl" becomes
    // "/proc/self/fd/7/ctl". The name itself must still fit.
    target = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
    if (target.size() > MaxSocketPath) {
      ::close(dirFd);
      dirFd = -1;
      return false;
    }
  }
  std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
  return true;
}

// The socket and address of a channel path; -1 with error set on failure.
int OpenChannelSocket(const std::string& path, sockaddr_un& addr, int& dirFd, uint32_t& error) {
  if (!MakeAddress(path, addr, dirFd)) {
    error = win32::ERROR_INVALID_NAME;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) error = Win32ErrorFromErrno(errno);
  return fd;
}

void CloseDir(int& dirFd) {
  if (dirFd >= 0) ::close(dirFd);
  dirFd = -1;
}

}  // namespace

// Removes a file already at path first, as a socket file left there would make bind fail. The
// caller owns the returned descriptor.
int ListenChannel(const std::string& path, uint32_t& error) {
  sockaddr_un addr;
  int dirFd;
  int fd = OpenChannelSocket(path, addr, dirFd, error);
  if (fd < 0) {
    CloseDir(dirFd);
    return -1;
  }
  ::unlink(path.c_str());
  bool ok =
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0;
  // Saved at once, because closing the folder may change errno.
  int err = errno;
  CloseDir(dirFd);
  if (!ok) {
    error = Win32ErrorFromErrno(err);
    ::close(fd);
    return -1;
  }
  error = win32::ERROR_SUCCESS;
  return fd;
}

int ConnectChannel(const std::string& path, uint32_t& error) {
  sockaddr_un addr;
  int dirFd;
  int fd = OpenChannelSocket(path, addr, dirFd, error);
  if (fd < 0) {
    CloseDir(dirFd);
    return -1;
  }
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  int err = errno;
  CloseDir(dirFd);
  if (r != 0) {
    error = Win32ErrorFromErrno(err);
    ::close(fd);
    return -1;
  }
  error = win32::ERROR_SUCCESS;
  return fd;
}

// The order of the fields must match the target table in ParseStatus.
void AppendStatus(TMessage& m, const TServiceStatus& s) {
  for (uint32_t v : {s.ServiceType, s.CurrentState, s.ControlsAccepted, s.Win32ExitCode,
                     s.ServiceSpecificExitCode, s.CheckPoint, s.WaitHint, s.ProcessId})
    m.push_back(std::to_string(v));
}

// Reads eight fields starting at first and ignores later ones. Parsing goes into a local, so s is
// unchanged when a field is missing or malformed.
bool ParseStatus(const TMessage& m, size_t first, TServiceStatus& s) {
  if (m.size() < first + 8) return false;
  TServiceStatus p;
  uint32_t* target[] = {&p.ServiceType,
                        &p.CurrentState,
                        &p.ControlsAccepted,
                        &p.Win32ExitCode,
                        &p.ServiceSpecificExitCode,
                        &p.CheckPoint,
                        &p.WaitHint,
                        &p.ProcessId};
  for (size_t i = 0; i < 8; ++i)
    if (!ParseUInt32(m[first + i], *target[i])) return false;
  s = p;
  return true;
}

// Accepts plain decimal digits only: "12x", "-1", an empty text and the overflowing "4294967296"
// all fail and leave value alone.
bool ParseUInt32(std::string_view text, uint32_t& value) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  value = v;
  return true;
}

}  // namespace zenta::svc
