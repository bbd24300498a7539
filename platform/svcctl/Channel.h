// The control channel: a Unix SOCK_SEQPACKET socket, so each message arrives
// whole. A message is a list of text fields (the first names the message),
// each sent as a 32-bit little-endian length and its bytes.
//
// Messages between the controller and the service process's dispatcher:
//   dispatcher -> controller: hello | status <fields> | ack <seq> <result>
//   controller -> dispatcher: start <name> <type> <args...> | control <seq> <code>
// and between a client (ControlService, WatchServiceStatus) and the controller:
//   client -> controller: control <code> | watch
//   controller -> client: reply <result> <status fields> | status <status fields>
// Functions are thread-safe; callers serialise writes to one socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/svcctl/ServiceControl.h"

namespace zenta::svc {

using TMessage = std::vector<std::string>;
constexpr size_t MaxMessageSize = 64 * 1024;

// False on failure with errno set (EMSGSIZE for an over-long message).
bool SendMessage(int fd, const TMessage& message);
// 1: a message was read; 0: the peer closed; -1: failure (errno set) or a
// malformed message (errno EBADMSG).
int ReceiveMessage(int fd, TMessage& message);
// Waits up to timeoutMs (< 0: no limit) for fd to become readable; false on timeout.
bool WaitReadable(int fd, int timeoutMs);

// The longest path that a socket address holds as it is.
constexpr size_t MaxSocketPath = 107;

// A listening socket bound to path (an old file there is replaced); -1 with
// error set on failure. A path longer than MaxSocketPath is reached through
// a descriptor of its folder; ERROR_INVALID_NAME when even its last part
// is too long.
int ListenChannel(const std::string& path, uint32_t& error);
int ConnectChannel(const std::string& path, uint32_t& error);

void AppendStatus(TMessage& message, const TServiceStatus& status);
// Reads the eight status fields from message[first...]; false when malformed.
bool ParseStatus(const TMessage& message, size_t first, TServiceStatus& status);
bool ParseUInt32(std::string_view text, uint32_t& value);

}  // namespace zenta::svc
