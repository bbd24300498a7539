// A stand-in for systemd's notification socket: a datagram socket bound in
// a test folder, or in the abstract namespace for a name that starts with
// '@', that receives the notifications sent to it, with the sender's process
// id (SO_PASSCRED). Set $NOTIFY_SOCKET to Path() for the code under test.
// One reader thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

namespace zenta::test {

class TNotifySocket {
 public:
  struct TMessage {
    std::string Text;
    pid_t Sender = 0;
  };

  explicit TNotifySocket(std::string path) : FPath(std::move(path)) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, FPath.c_str(), sizeof addr.sun_path - 1);
    socklen_t length = sizeof addr;
    if (Abstract()) {
      addr.sun_path[0] = '\0';
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FPath.size());
    }
    int on = 1;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::setsockopt(FFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
      if (FFd >= 0) ::close(FFd);
      FFd = -1;
    }
  }
  ~TNotifySocket() {
    if (FFd >= 0) ::close(FFd);
    if (!Abstract()) ::unlink(FPath.c_str());
  }
  bool Ok() const { return FFd >= 0; }
  const std::string& Path() const { return FPath; }

  // The next message; false when none came within the time-out.
  bool Receive(TMessage& message, std::chrono::milliseconds timeout) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(FFd, &msg, 0);
    if (n < 0) return false;
    message.Text.assign(data, static_cast<size_t>(n));
    message.Sender = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        message.Sender = cred.pid;
      }
    return true;
  }

 private:
  bool Abstract() const { return !FPath.empty() && FPath[0] == '@'; }

  std::string FPath;
  int FFd = -1;
};

}  // namespace zenta::test
