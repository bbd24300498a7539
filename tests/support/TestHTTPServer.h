// A small HTTP/1.1 server on 127.0.0.1 for tests, with resources that can
// misbehave on purpose: ignore ranges, announce no or a wrong length, close
// early, stall, answer slowly. Optionally over TLS with a given certificate.
//
// The gate: a resource with HoldAfter sends that many body bytes and then
// holds its connection until Release (or the client hangs up), so a test
// can act at a known point of a transfer: WaitHeld returns once a transfer
// is held, WaitHungUp once the client closed a held connection.
//
// Thread-safety: every method and the destructor may be called from any
// thread; each connection runs on its own thread, all joined on stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

struct TTestResource {
  std::string Body;
  std::string LastModified;  // no header when empty
  bool AcceptRanges = true;
  int Status = 200;
  std::string Reason = "OK";
  int64_t Announced = -1;  // Content-Length announced; -1: the body's size
  bool AnnounceOnHead = true;
  bool AnnounceOnGet = true;  // else the body ends when the connection closes
  int64_t SendLimit = -1;     // close the connection after this many body bytes
  int64_t StallAfter = -1;    // after this many body bytes, send nothing more
  int ChunkDelayMs = 0;       // pause between chunks of ChunkSize bytes
  size_t ChunkSize = 64 * 1024;
  int64_t HoldAfter = -1;  // the gate: hold after this many body bytes
};

struct TTestRequest {
  std::string Method, Path, Range;
};

class TTestHTTPServer {
 public:
  // With CertFile and KeyFile (PEM) the server speaks TLS.
  explicit TTestHTTPServer(const std::string& CertFile = "", const std::string& KeyFile = "");
  ~TTestHTTPServer();

  void Set(const std::string& Path, const TTestResource& Resource);
  uint16_t Port() const { return FPort; }
  std::string URL(const std::string& Path) const;
  std::vector<TTestRequest> Requests();
  int Connections();  // accepted so far
  void ClearRequests();

  // The gate (see above). The waits give up after Limit and answer false.
  bool WaitHeld(std::chrono::milliseconds Limit = std::chrono::seconds(60));
  void Release();
  bool WaitHungUp(std::chrono::milliseconds Limit = std::chrono::seconds(60));

 private:
  void AcceptLoop();
  void Serve(int Fd);

  int FListen = -1;
  uint16_t FPort = 0;
  ssl_ctx_st* FTls = nullptr;
  std::atomic<bool> FStop{false};
  std::thread FAcceptThread;
  std::mutex FMutex;
  // Below guarded by FMutex.
  // Shared with the connections serving them: a body of many megabytes is
  // never copied per request (under ThreadSanitizer on a loaded machine the
  // copies alone outlasted a client's response time-out).
  std::map<std::string, std::shared_ptr<const TTestResource>> FResources;
  std::vector<TTestRequest> FRequests;
  std::vector<std::thread> FConnections;
  int FAccepted = 0;
  std::condition_variable FGate;  // the gate's changes, under FMutex
  int FHeld = 0;                  // transfers that reached their hold
  int FHungUp = 0;                // held connections the client closed
  bool FReleased = false;
};

// A self-signed certificate for 127.0.0.1 made with the openssl program in
// Dir; false when that fails.
bool MakeTestCertificate(const std::string& Dir, std::string& CertFile, std::string& KeyFile);
