// THTTPClient: the HTTP client the downloader asks for HEAD and GET
// requests, on one libcurl easy handle that is reused for every request so
// that connections are kept alive (HTTP/1.1, or HTTP/2 where an https
// server offers it).
//
// Only http:// and https:// URLs are fetched; redirects to them are
// followed (at most 10). Certificates are verified against the system's
// trust store; a certificate that fails verification is offered to
// OnValidateServerCertificate, whose handler may accept it (the host name
// is always checked). Without a proxy setting, the usual proxy environment
// variables apply.
//
// Time-outs: ConnectionTimeout is the time allowed to connect (including
// the TLS handshake); ResponseTimeout is the longest time without a single
// byte arriving, while waiting for the answer or during the body.
//
// Failures of the client itself (no connection, time-out, name
// resolution, certificate, a stream that cannot be written) raise
// ENetHTTPClientException; a body that ends early, or a transfer stopped
// through the receive callback, does not raise: the response tells what
// arrived.
//
// Thread-safety: one client belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Exceptions.h"

namespace zenta {

class TStream;

ZENTA_EXCEPTION(ENetHTTPClientException, Exception);

struct TProxySettings {
  std::string Host;  // empty: no proxy setting
  int32_t Port = 0;
  std::string Scheme = "http";
  std::string UserName, Password;
};

struct TCertificate {
  std::string Subject, Issuer, SerialNumber;
  std::string Start, Expiry;  // as OpenSSL prints them
  int Depth = 0;              // 0 = the server's own certificate
  std::string ErrorText;      // why verification failed
};

// Sender, the URL, the certificate, Accepted (arrives false).
using TValidateCertificateEvent = TEvent<TObject*, const std::string&, const TCertificate&, bool&>;
// Content length of the running response (-1 when unknown), bytes of it
// received so far, Abort.
using TReceiveDataEvent = std::function<void(int64_t, int64_t, bool&)>;

// The standard reason phrase of a status ("Not Found"), "" for others; HTTP/2
// answers carry none, so the response takes it from here.
std::string ReasonPhrase(int32_t StatusCode);

class THTTPResponse {
 public:
  int32_t StatusCode = 0;
  std::string StatusText;      // the reason phrase ("" over HTTP/2)
  int64_t ContentLength = -1;  // the Content-Length header, -1 when absent
  int64_t ReceivedLength = 0;  // body bytes written to the stream
  bool Aborted = false;        // stopped through the receive callback
  bool Overflow = false;       // the body went past StreamLimit
  std::string ErrorText;       // a transfer that ended early: why
  std::vector<std::pair<std::string, std::string>> Headers;  // of the last response
  // The header's value (letter case of the name ignored), "" when absent.
  std::string HeaderValue(std::string_view Name) const;
  std::string LastModified() const { return HeaderValue("Last-Modified"); }
};

class THTTPClient : public TComponent {
  ZENTA_CLASS(THTTPClient, TComponent)
 public:
  explicit THTTPClient(TComponent* Owner);
  ~THTTPClient() override;

  int32_t ConnectionTimeout = 60000;  // ms
  int32_t ResponseTimeout = 60000;    // ms
  TProxySettings ProxySettings;
  TValidateCertificateEvent OnValidateServerCertificate;
  TReceiveDataEvent OnReceiveData;
  // A file of trusted certificates used instead of the system's (PEM).
  std::string CAFile;

  std::shared_ptr<THTTPResponse> Head(const std::string& URL);
  // The body goes into Stream at its position. RangeStart >= 0 asks for the
  // bytes from RangeStart to RangeEnd inclusive (to the end when RangeEnd
  // < 0). A body is written only with a 2xx status; when a range was asked
  // and the server answers 200 with the whole resource, the stream is
  // rewound to where the range would start minus RangeStart and cut there,
  // so that the whole resource replaces what was there.
  std::shared_ptr<THTTPResponse> Get(const std::string& URL, TStream* Stream,
                                     int64_t RangeStart = -1, int64_t RangeEnd = -1);
  // The stream position that the body may not pass (-1: no limit): bytes
  // beyond it are refused, the transfer ends and the response's Overflow
  // is set. Set per request; cleared after it.
  int64_t StreamLimit = -1;

 private:
  struct TTransfer;
  std::shared_ptr<THTTPResponse> Perform(const std::string& URL, bool Head, TStream* Stream,
                                         int64_t RangeStart, int64_t RangeEnd);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
  static int SslCtxCallback(void* curl, void* sslctx, void* user);
  static int ProgressCallback(void* user, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                              int64_t ulnow);
  void* FCurl = nullptr;
};

}  // namespace zenta
