/*
 * Appends an event by sending it as one packet over a Unix socket and waiting for the matching
 * reply. Append checks the entry, holds the mutex for the whole exchange so that replies cannot be
 * mixed up between threads, and reads the result code from the answer. Exchange opens the
 * connection when needed, keeps it after a success and drops it after a failure.
 */
#include "platform/store/ChannelEventLogStore.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/core/Win32Error.h"

namespace zenta {

namespace {
// The controller appends at once; a longer silence means it is gone.
constexpr int ReplyTimeoutMs = 10'000;
// One recv takes one packet, and bytes beyond this size are lost.
constexpr size_t MaxReply = 4096;
}  // namespace

std::string EncodeChannelFields(const std::vector<std::string>& fields) {
  std::string data;
  for (const auto& field : fields) {
    uint32_t n = static_cast<uint32_t>(field.size());
    // Lowest byte first: a field of 300 bytes (0x12C) starts with 2C 01 00 00.
    for (int i = 0; i < 4; ++i) data += static_cast<char>((n >> (8 * i)) & 0xFF);
    data += field;
  }
  return data;
}

bool DecodeChannelFields(std::string_view data, std::vector<std::string>& fields) {
  std::vector<std::string> out;
  while (!data.empty()) {
    if (data.size() < 4) return false;
    uint32_t len = 0;
    // The cast through unsigned char keeps a byte such as 0xC8 from being sign-extended into the
    // higher bytes.
    for (int i = 0; i < 4; ++i)
      len |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    data.remove_prefix(4);
    if (len > data.size()) return false;
    out.emplace_back(data.substr(0, len));
    data.remove_prefix(len);
  }
  // The output is replaced only once the whole message has parsed. Empty data is valid and gives
  // no fields.
  fields = std::move(out);
  return true;
}

TChannelEventLogStore::~TChannelEventLogStore() {
  if (FFd >= 0) ::close(FFd);
}

uint32_t TChannelEventLogStore::Exchange(const std::vector<std::string>& request,
                                         std::vector<std::string>& reply) {
  std::string data = EncodeChannelFields(request);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (FFd < 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The terminating zero has to fit as well, hence >= and the + 1 in the copy.
      if (FChannelPath.size() >= sizeof addr.sun_path) return win32::ERROR_INVALID_NAME;
      std::memcpy(addr.sun_path, FChannelPath.c_str(), FChannelPath.size() + 1);
      FFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (FFd < 0) return Win32ErrorFromErrno(errno);
      if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Taken before close, which may change errno.
        uint32_t rc = Win32ErrorFromErrno(errno);
        ::close(FFd);
        FFd = -1;
        return rc;
      }
    }
    // With MSG_NOSIGNAL a vanished peer shows up as a failed send instead of a SIGPIPE that would
    // end the process.
    ssize_t sent = ::send(FFd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(data.size())) {
      pollfd p = {FFd, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, ReplyTimeoutMs);
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        ::close(FFd);
        // The connection is given up, since a late reply on it would be taken for the answer to
        // the next request. A time-out is not tried again.
        FFd = -1;
        return win32::ERROR_TIMEOUT;
      }
      std::string buf(MaxReply, '\0');
      ssize_t n = ::recv(FFd, buf.data(), buf.size(), 0);
      if (n > 0 && DecodeChannelFields(std::string_view(buf.data(), static_cast<size_t>(n)), reply))
        return win32::ERROR_SUCCESS;
    }
    // A connection that broke (the controller restarted its listener) is tried once more.
    ::close(FFd);
    FFd = -1;
  }
  return win32::ERROR_CANTWRITE;
}

uint32_t TChannelEventLogStore::Append(const TEventLogEntry& e, int64_t* recordNumber) {
  if (e.Source.empty() || !IsValidEventType(e.EventType)) return win32::ERROR_INVALID_PARAMETER;
  std::vector<std::string> reply;
  std::lock_guard lock(FMutex);
  uint32_t rc = Exchange({"event", e.Source, std::to_string(e.EventType),
                          std::to_string(e.Category), std::to_string(e.EventId), e.Message},
                         reply);
  if (rc) return rc;
  uint32_t code = 0;
  int64_t record = 0;
  if (reply.size() < 2 || reply[0] != "reply" ||
      std::from_chars(reply[1].data(), reply[1].data() + reply[1].size(), code).ec != std::errc())
    return win32::ERROR_CANTWRITE;
  // The record number is optional in the reply; without it record stays 0. The caller's variable
  // is written only when the code is success.
  if (reply.size() >= 3)
    std::from_chars(reply[2].data(), reply[2].data() + reply[2].size(), record);
  if (code == win32::ERROR_SUCCESS && recordNumber) *recordNumber = record;
  return code;
}

}  // namespace zenta
