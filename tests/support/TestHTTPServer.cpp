/*
 * Serves HTTP/1.1 on a loopback port for client tests, over plain TCP or TLS. One thread accepts
 * connections and gives each its own thread, which reads request heads, records them and answers
 * from the registered resources. A resource can ask for a wrong length, a cut, a stall or a hold
 * in the middle of the body. One mutex guards the resources, the request log and the counters, and
 * a condition variable tells tests and connection threads about holds, releases, hang-ups and the
 * stop. Destruction joins all the threads.
 */
#include "tests/support/TestHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

// Owns one accepted socket and its TLS session, and gives Serve the same reads and writes for both
// kinds. It keeps a reference to the server's stop flag, so it must end before the server does.
class TConn {
 public:
  TConn(int fd, SSL_CTX* tls, std::atomic<bool>& stop) : FFd(fd), FStop(stop) {
    // 100 ms for each receive, so a silent peer cannot keep a thread from noticing the stop flag.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (tls) {
      FSsl = SSL_new(tls);
      SSL_set_fd(FSsl, fd);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // The receive time-out interrupts the handshake as a WANT_READ, so it is tried again until
      // it succeeds, fails for good, the server stops or 5 s are over.
      while (true) {
        int r = SSL_accept(FSsl);
        if (r == 1) break;
        int e = SSL_get_error(FSsl, r);
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || stop ||
            std::chrono::steady_clock::now() > until) {
          FBroken = true;
          break;
        }
      }
    }
  }
  ~TConn() {
    if (FSsl) {
      // A session whose handshake failed has nothing to shut down.
      if (!FBroken) SSL_shutdown(FSsl);
      SSL_free(FSsl);
    }
    close(FFd);
  }
  bool Broken() const { return FBroken; }
  // Waits up to Ms for the peer; true when it closed the connection.
  bool PeerClosed(int Ms) {
    pollfd p{FFd, POLLIN, 0};
    // A time-out and a failed poll both count as not closed.
    if (poll(&p, 1, Ms) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char c;
    // Peeking leaves a waiting byte for the next Read. A result of 0 is the peer's orderly close.
    return recv(FFd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  // Reads some bytes; 0 at end or failure, -1 on a time-out.
  ssize_t Read(char* buf, size_t n) {
    if (FSsl) {
      int r = SSL_read(FSsl, buf, static_cast<int>(n));
      if (r > 0) return r;
      int e = SSL_get_error(FSsl, r);
      // WANT_READ is the receive time-out here, so the caller may try again.
      return e == SSL_ERROR_WANT_READ ? -1 : 0;
    }
    ssize_t r = recv(FFd, buf, n, 0);
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : 0;
    return r;
  }
  bool Write(const char* p, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test program. A short write is continued by the loop.
      ssize_t r = FSsl ? SSL_write(FSsl, p, static_cast<int>(n)) : send(FFd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

 private:
  int FFd;
  SSL* FSsl = nullptr;
  bool FBroken = false;
  std::atomic<bool>& FStop;
};

}  // namespace

// An empty CertFile means plain HTTP, and KeyFile is then ignored.
TTestHTTPServer::TTestHTTPServer(const std::string& CertFile, const std::string& KeyFile) {
  if (!CertFile.empty()) {
    FTls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(FTls, CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FTls, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server: cannot load the certificate");
  }
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one, which getsockname reads back
  // below.
  if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(FListen, 16) != 0)
    throw std::runtime_error("test server: cannot listen");
  socklen_t len = sizeof addr;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  timeval tv{0, 100000};
  // On a listening socket this limits accept, so AcceptLoop looks at the stop flag about every 100
  // ms.
  setsockopt(FListen, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Started last, because the loop uses the listening socket and the TLS context at once.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTestHTTPServer::~TTestHTTPServer() {
  {
    // Set under the mutex, so a thread that has just tested its wait condition cannot miss the
    // notification.
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FGate.notify_all();
  // Joined before the list is taken, so no further connection thread can be added to it.
  FAcceptThread.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Moved out of the member so that the joins run without the mutex, which the connection
    // threads need in order to finish.
    conns.swap(FConnections);
  }
  for (auto& t : conns) t.join();
  close(FListen);
  if (FTls) SSL_CTX_free(FTls);
}

void TTestHTTPServer::Set(const std::string& Path, const TTestResource& Resource) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Replaces the pointer and not the object behind it, so an answer in progress goes on with the
  // resource it began with.
  FResources[Path] = std::make_shared<const TTestResource>(Resource);
}

std::string TTestHTTPServer::URL(const std::string& Path) const {
  return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::vector<TTestRequest> TTestHTTPServer::Requests() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRequests;
}

int TTestHTTPServer::Connections() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FAccepted;
}

void TTestHTTPServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(FMutex);
  FRequests.clear();
}

bool TTestHTTPServer::WaitHeld(std::chrono::milliseconds Limit) {
  std::unique_lock<std::mutex> lock(FMutex);
  // FHeld only grows, so once a connection has been held, later calls return true immediately.
  return FGate.wait_for(lock, Limit, [&] { return FHeld > 0; });
}

void TTestHTTPServer::Release() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Stays set, so a later hold point is still counted but passes without waiting.
    FReleased = true;
  }
  FGate.notify_all();
}

bool TTestHTTPServer::WaitHungUp(std::chrono::milliseconds Limit) {
  std::unique_lock<std::mutex> lock(FMutex);
  return FGate.wait_for(lock, Limit, [&] { return FHungUp > 0; });
}

void TTestHTTPServer::AcceptLoop() {
  while (!FStop) {
    int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    // Mostly the 100 ms time-out with nobody connecting.
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(FMutex);
    ++FAccepted;
    FConnections.emplace_back([this, fd] { Serve(fd); });
  }
}

void TTestHTTPServer::Serve(int Fd) {
  TConn conn(Fd, FTls, FStop);
  if (conn.Broken()) return;
  // Bytes beyond the current request head stay here, so a following request on the same connection
  // is not lost.
  std::string in;
  char buf[8192];
  int idle = 0;
  while (!FStop) {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
      ssize_t n = conn.Read(buf, sizeof buf);
      if (n == 0) return;
      if (n < 0) {
        // 300 reads of 100 ms each.
        if (++idle > 300) return;  // 30 s without a request
        continue;
      }
      idle = 0;
      in.append(buf, static_cast<size_t>(n));
      continue;
    }
    std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    TTestRequest req;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 6 - 3 - 1 = 2 characters
    // "/a".
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.Method = head.substr(0, sp1);
    req.Path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t r = head.find("\r\nRange: ");
    if (r == std::string::npos) r = head.find("\r\nrange: ");
    if (r != std::string::npos) {
      size_t e = head.find("\r\n", r + 2);
      // 9 is the length of the line break, "Range:" and the blank.
      req.Range = head.substr(r + 9, e == std::string::npos ? std::string::npos : e - r - 9);
    }
    std::shared_ptr<const TTestResource> shared;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Recorded before the lookup, so requests that end in a 404 are listed too.
      FRequests.push_back(req);
      auto it = FResources.find(req.Path);
      if (it != FResources.end()) shared = it->second;
    }
    if (!shared) {
      auto missing = std::make_shared<TTestResource>();
      missing->Status = 404;
      missing->Reason = "Not Found";
      missing->Body = "not found";
      shared = std::move(missing);
    }
    const TTestResource& res = *shared;
    bool head_only = req.Method == "HEAD";
    int status = res.Status;
    std::string reason = res.Reason;
    std::string_view body = res.Body;
    std::string extra;
    int64_t announced = res.Announced >= 0 ? res.Announced : static_cast<int64_t>(body.size());
    if (status == 200 && res.AcceptRanges && !req.Range.empty() &&
        req.Range.rfind("bytes=", 0) == 0) {
      std::string spec = req.Range.substr(6);
      size_t dash = spec.find('-');
      int64_t size = static_cast<int64_t>(body.size());
      // With a body of 10 bytes, "bytes=4-" gives 4 to 9 and sends 6 bytes, and "bytes=4-99" is
      // cut to the same range. A start of 10 or more gets a 416.
      int64_t a = std::atoll(spec.substr(0, dash).c_str());
      int64_t b = dash + 1 < spec.size() ? std::atoll(spec.substr(dash + 1).c_str()) : size - 1;
      if (b >= size) b = size - 1;
      if (a >= size || a > b) {
        status = 416;
        reason = "Range Not Satisfiable";
        body = {};
        announced = 0;
      } else {
        status = 206;
        reason = "Partial Content";
        extra += "Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                 std::to_string(size) + "\r\n";
        body = body.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
        announced = static_cast<int64_t>(body.size());
      }
    }
    bool announce = head_only ? res.AnnounceOnHead : res.AnnounceOnGet;
    // Without a Content-Length the client can recognise the end of the body only by the close. A
    // HEAD answer has no body, so its connection may stay open.
    bool closeAfter = !announce && !head_only;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (announce) out += "Content-Length: " + std::to_string(announced) + "\r\n";
    if (res.AcceptRanges) out += "Accept-Ranges: bytes\r\n";
    if (!res.LastModified.empty()) out += "Last-Modified: " + res.LastModified + "\r\n";
    if (closeAfter || res.SendLimit >= 0) out += "Connection: close\r\n";
    out += extra + "\r\n";
    if (!conn.Write(out.data(), out.size())) return;
    if (head_only) continue;
    size_t limit = body.size();
    if (res.SendLimit >= 0 && static_cast<size_t>(res.SendLimit) < limit)
      limit = static_cast<size_t>(res.SendLimit);
    bool stall = res.StallAfter >= 0 && static_cast<size_t>(res.StallAfter) < limit;
    if (stall) limit = static_cast<size_t>(res.StallAfter);
    // The cuts apply in order. With 100 bytes, SendLimit 80, StallAfter 50 and HoldAfter 20, the
    // limit falls to 80, then to 50, and the hold is at 20. A hold at or past the limit becomes
    // npos, which pos never reaches.
    size_t hold = res.HoldAfter >= 0 && static_cast<size_t>(res.HoldAfter) < limit
                      ? static_cast<size_t>(res.HoldAfter)
                      : std::string::npos;
    for (size_t pos = 0; pos < limit && !FStop;) {
      if (pos == hold) {
        {
          std::lock_guard<std::mutex> lock(FMutex);
          ++FHeld;
        }
        FGate.notify_all();
        // Held until released; a client that hangs up meanwhile is noted.
        while (true) {
          {
            std::unique_lock<std::mutex> lock(FMutex);
            // Waits in steps of 20 ms, so that between them the connection can be checked for a
            // hang-up without holding the mutex.
            if (FGate.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return FReleased || FStop.load(); }))
              break;
          }
          if (conn.PeerClosed(0)) {
            {
              std::lock_guard<std::mutex> lock(FMutex);
              ++FHungUp;
            }
            FGate.notify_all();
            return;
          }
        }
      }
      // A chunk ends at the hold point at the latest, or pos would jump over it. With chunks of
      // 16, a hold at 20 and a limit of 50, the writes are 16 and 4, then after the hold 16 and
      // 14.
      size_t n = std::min(res.ChunkSize, std::min(limit, hold > pos ? hold : limit) - pos);
      if (!conn.Write(body.data() + pos, n)) return;
      pos += n;
      if (res.ChunkDelayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(res.ChunkDelayMs));
    }
    if (stall) {
      // Keeps the connection open without sending more, until the client closes it or the server
      // stops. Time-outs return -1 and keep the loop going.
      while (!FStop && conn.Read(buf, sizeof buf) != 0) {
      }
      return;
    }
    if (closeAfter || res.SendLimit >= 0) return;
  }
}

bool MakeTestCertificate(const std::string& Dir, std::string& CertFile, std::string& KeyFile) {
  CertFile = Dir + "/cert.pem";
  KeyFile = Dir + "/key.pem";
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      KeyFile + "' -out '" + CertFile + "' >/dev/null 2>&1";
  // True only when openssl ran and succeeded. Both file names are set either way.
  return std::system(cmd.c_str()) == 0;
}
