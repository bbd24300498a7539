/*
 * Performs HEAD and GET requests over one reusable libcurl handle and writes successful bodies to
 * a stream. Perform keeps the state of a request in a TTransfer on its stack and hands it to the
 * callbacks, which fill the response, write the body, watch for stalls and pass failed certificate
 * checks to the client's handler. Exceptions cannot cross the C libraries, so callbacks store them
 * in Failure, and Perform rethrows them once the transfer has returned. The handle and StreamLimit
 * are shared by successive requests, so a client runs one request at a time.
 */
#include "update/HTTPClient.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <type_traits>

#include "platform/core/SysUtils.h"
#include "platform/crypto/OpenSslLibrary.h"
#include "platform/net/CurlLibrary.h"
#include "update/Streams.h"

namespace zenta {

namespace {

// The library, with a failure to load it reported as this client's error.
const TCurlLibrary& Library() {
  try {
    return Curl();
  } catch (const EZentaException& e) {
    throw ENetHTTPClientException(e.Message());
  }
}

// OpenSSL for the certificate check, loaded with the client: a failure is
// this client's error, and the callbacks, called from C, find it loaded.
void LoadOpenSsl() {
  try {
    Crypto();
    Ssl();
  } catch (const EZentaException& e) {
    throw ENetHTTPClientException(e.Message());
  }
}

// A missing name gives an empty text, and one too long for the buffer is cut off.
std::string NameText(const TCryptoLibrary& lib, X509_NAME* name) {
  if (!name) return {};
  char buf[512];
  lib.X509NameOneline(name, buf, sizeof buf);
  return buf;
}

std::string TimeText(const TCryptoLibrary& lib, const ASN1_TIME* t) {
  if (!t) return {};
  BIO* bio = lib.BioNew(lib.BioSMem());
  if (!bio) return {};
  lib.Asn1TimePrint(bio, t);
  char* data = nullptr;
  long n = lib.BioCtrl(bio, BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
  // The bytes belong to the BIO and have no terminator, so they are copied by length before it is
  // freed.
  std::string s(data && n > 0 ? data : "", data && n > 0 ? static_cast<size_t>(n) : 0);
  lib.BioFree(bio);
  return s;
}

struct TVerifyContext {
  THTTPClient* Client;
  const std::string* URL;
  std::exception_ptr* Failure;  // where a handler's exception waits for the transfer
};

// The index is allocated once per process; SslCtxCallback stores the context under it and
// VerifyCallback looks it up by the same number.
int ExIndex() {
  static int index =
      Crypto().GetExNewIndex(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this during chain verification. Certificates that pass are accepted at once; a
// failed check is put to OnValidateServerCertificate, and without a handler it stays a failure.
// The handler can be asked several times in one handshake, since a chain may have more than one
// error.
int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  if (preverifyOk) return 1;
  TVerifyContext* ctx = nullptr;
  try {
    const TCryptoLibrary& lib = Crypto();
    const TSslLibrary& ssl = Ssl();
    SSL* connection =
        static_cast<SSL*>(lib.X509StoreCtxGetExData(store, ssl.GetExDataX509StoreCtxIdx()));
    ctx = connection
              ? static_cast<TVerifyContext*>(ssl.CtxGetExData(ssl.GetSslCtx(connection), ExIndex()))
              : nullptr;
    if (!ctx || !ctx->Client->OnValidateServerCertificate) return 0;
    TCertificate cert;
    X509* x = lib.X509StoreCtxGetCurrentCert(store);
    if (x) {
      cert.Subject = NameText(lib, lib.X509GetSubjectName(x));
      cert.Issuer = NameText(lib, lib.X509GetIssuerName(x));
      cert.Start = TimeText(lib, lib.X509Get0NotBefore(x));
      cert.Expiry = TimeText(lib, lib.X509Get0NotAfter(x));
      if (BIGNUM* bn = lib.Asn1IntegerToBn(lib.X509Get0SerialNumber(x), nullptr)) {
        char* hex = lib.BnBn2Hex(bn);
        cert.SerialNumber = hex ? hex : "";
        lib.Free(hex, OPENSSL_FILE, OPENSSL_LINE);  // OPENSSL_free
        lib.BnFree(bn);
      }
    }
    cert.Depth = lib.X509StoreCtxGetErrorDepth(store);
    cert.ErrorText = lib.X509VerifyCertErrorString(lib.X509StoreCtxGetError(store));
    // Rejection is the default: the handler must set this to true to continue.
    bool accepted = false;
    ctx->Client->OnValidateServerCertificate(ctx->Client, *ctx->URL, cert, accepted);
    if (!accepted) return 0;
    // Clears the recorded error as well, because the verification result is read again after the
    // handshake and would otherwise still show the failure.
    lib.X509StoreCtxSetError(store, X509_V_OK);
    return 1;
  } catch (...) {
    // Nothing may unwind through OpenSSL: the transfer raises it instead.
    if (ctx && ctx->Failure && !*ctx->Failure) *ctx->Failure = std::current_exception();
    return 0;
  }
}

}  // namespace

// Supplies the text when the status line has none, as in HTTP/2. Codes not listed give an empty
// text.
std::string ReasonPhrase(int32_t StatusCode) {
  switch (StatusCode) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The first match wins when a header is repeated.
std::string THTTPResponse::HeaderValue(std::string_view Name) const {
  for (const auto& [name, value] : Headers)
    if (SameText(name, Name)) return value;
  return {};
}

// Lives for a single Perform call; libcurl passes its address back to the callbacks as the user
// pointer. WritePosition is an absolute position in the stream, not a count of received bytes.
struct THTTPClient::TTransfer {
  THTTPClient* Client = nullptr;
  THTTPResponse* Response = nullptr;
  TStream* Stream = nullptr;
  int64_t RangeStart = -1;
  int64_t StartPosition = 0;
  int64_t WritePosition = 0;
  bool BodyChecked = false;
  bool Discard = false;
  std::exception_ptr Failure;
  std::string URL;
  // Stall watch: the last moment a byte moved.
  std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();
  int64_t LastBytes = 0;
  bool Stalled = false;
  TVerifyContext Verify{nullptr, nullptr, nullptr};
};

THTTPClient::THTTPClient(TComponent* Owner) : TComponent(Owner) {
  LoadOpenSsl();
  FCurl = Library().EasyInit();
  if (!FCurl) throw ENetHTTPClientException("Cannot create an HTTP client session");
}

THTTPClient::~THTTPClient() { Curl().EasyCleanup(static_cast<CURL*>(FCurl)); }

// Receives one header line per call. It returns the full length even for lines it ignores, because
// any other value makes libcurl abort.
size_t THTTPClient::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  THTTPResponse& r = *t->Response;
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after 1xx or a redirect): forget the previous one.
    r.Headers.clear();
    r.ContentLength = -1;
    r.StatusText.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      int32_t code = 0;
      // For "HTTP/1.1 206 Partial Content", rest is "206 Partial Content" and sp2 is 3, giving
      // code 206 and the text after it. With no second blank, the whole rest is taken as the code.
      TryStrToInt(rest.substr(0, sp2), code);
      r.StatusCode = code;
      if (sp2 != std::string_view::npos) r.StatusText = Trim(rest.substr(sp2 + 1));
    }
    return n;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers is skipped here too.
  if (colon == std::string_view::npos) return n;
  std::string name = Trim(line.substr(0, colon));
  std::string value = Trim(line.substr(colon + 1));
  if (SameText(name, "Content-Length")) {
    int64_t len;
    // A malformed or negative length leaves ContentLength at -1, meaning unknown.
    if (TryStrToInt64(value, len) && len >= 0) r.ContentLength = len;
  }
  // Caps the memory a response can claim with headers; Content-Length is still read beyond the
  // cap.
  if (r.Headers.size() < 200) r.Headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t THTTPClient::WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  size_t n = size * count;
  THTTPResponse& r = *t->Response;
  try {
    if (!t->BodyChecked) {
      // The decision is made once, at the first body bytes, when the final status is known.
      t->BodyChecked = true;
      long code = 0;
      Curl().EasyGetinfo(static_cast<CURL*>(t->Client->FCurl), CURLINFO_RESPONSE_CODE, &code);
      // Bodies of other statuses are consumed without being stored, so an error page never reaches
      // the stream and the transfer still ends normally.
      t->Discard = !t->Stream || code < 200 || code > 299;
      if (!t->Discard && t->RangeStart > 0 && code == 200) {
        // The server sent the whole resource instead of the range.
        int64_t base = t->StartPosition - t->RangeStart;
        // The body now begins at byte 0, so writing goes back to where that byte belongs. Resuming
        // at stream position 1000 with RangeStart 1000 gives base 0: the stream is emptied and
        // filled again from the start.
        t->WritePosition = base < 0 ? 0 : base;
        t->Stream->SetPosition(t->WritePosition);
        t->Stream->SetSize(t->WritePosition);
      }
    }
    if (t->Discard) return n;
    size_t take = n;
    int64_t limit = t->Client->StreamLimit;
    if (limit >= 0 && t->WritePosition + static_cast<int64_t>(n) > limit) {
      // The limit is a stream position. With limit 1000, position 900 and 200 bytes offered, 100
      // are written and the transfer stops; a body ending exactly at 1000 is not an overflow.
      take = t->WritePosition >= limit ? 0 : static_cast<size_t>(limit - t->WritePosition);
      r.Overflow = true;
    }
    t->Stream->Write(data, static_cast<int64_t>(take));
    t->WritePosition += static_cast<int64_t>(take);
    r.ReceivedLength += static_cast<int64_t>(take);
    if (r.Overflow) {
      r.ErrorText = "The body goes past byte " + IntToStr(limit);
      return 0;
    }
    if (t->Client->OnReceiveData) {
      bool abort = false;
      t->Client->OnReceiveData(r.ContentLength, r.ReceivedLength, abort);
      if (abort) {
        r.Aborted = true;
        // Returning 0 ends the transfer with a write error, which Perform accepts because Aborted
        // is set. Bytes already written stay in the stream.
        return 0;
      }
    }
  } catch (...) {
    t->Failure = std::current_exception();
    return 0;
  }
  return n;
}

static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback takes curl_off_t");

// libcurl also calls this while nothing moves, which makes it usable as a stall watch. Any change
// in the byte count restarts the clock, so ResponseTimeout limits silence and not the total
// duration. The clock first starts when Perform creates the TTransfer, so time spent connecting
// counts too.
int THTTPClient::ProgressCallback(void* user, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                                  int64_t ulnow) {
  (void)dltotal;
  (void)ultotal;
  auto* t = static_cast<TTransfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != t->LastBytes) {
    t->LastBytes = dlnow + ulnow;
    t->LastActivity = now;
    return 0;
  }
  if (now - t->LastActivity > std::chrono::milliseconds(t->Client->ResponseTimeout)) {
    t->Stalled = true;
    return 1;
  }
  return 0;
}

int THTTPClient::SslCtxCallback(void*, void* sslctx, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
  try {
    const TSslLibrary& ssl = Ssl();
    ssl.CtxSetExData(ctx, ExIndex(), &t->Verify);
    // Keeps the verify mode libcurl has chosen and replaces only the callback.
    ssl.CtxSetVerify(ctx, ssl.CtxGetVerifyMode(ctx), VerifyCallback);
  } catch (...) {
    t->Failure = std::current_exception();
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

std::shared_ptr<THTTPResponse> THTTPClient::Head(const std::string& URL) {
  return Perform(URL, true, nullptr, -1, -1);
}

std::shared_ptr<THTTPResponse> THTTPClient::Get(const std::string& URL, TStream* Stream,
                                                int64_t RangeStart, int64_t RangeEnd) {
  return Perform(URL, false, Stream, RangeStart, RangeEnd);
}

std::shared_ptr<THTTPResponse> THTTPClient::Perform(const std::string& URL, bool Head,
                                                    TStream* Stream, int64_t RangeStart,
                                                    int64_t RangeEnd) {
  const TCurlLibrary& lib = Curl();
  CURL* c = static_cast<CURL*>(FCurl);
  auto response = std::make_shared<THTTPResponse>();
  TTransfer t;
  t.Client = this;
  t.Response = response.get();
  t.Stream = Stream;
  t.RangeStart = RangeStart;
  t.StartPosition = Stream ? Stream->Position() : 0;
  t.WritePosition = t.StartPosition;
  // The verify context points to this copy, so the handler sees the requested URL even after a
  // redirect.
  t.URL = URL;
  t.Verify = {this, &t.URL, &t.Failure};
  char errbuf[CURL_ERROR_SIZE] = "";

  // Options are set afresh for each request; the handle keeps its
  // connection cache between requests.
  lib.EasyReset(c);
  lib.EasySetopt(c, CURLOPT_URL, URL.c_str());
  lib.EasySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.EasySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.EasySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.EasySetopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.EasySetopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.EasySetopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  lib.EasySetopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  lib.EasySetopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.EasySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectionTimeout));
  // Without this libcurl never calls the progress callback, and stalls would go unnoticed.
  lib.EasySetopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.EasySetopt(c, CURLOPT_XFERINFOFUNCTION, &THTTPClient::ProgressCallback);
  lib.EasySetopt(c, CURLOPT_XFERINFODATA, &t);
  lib.EasySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.EasySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CAFile.empty()) lib.EasySetopt(c, CURLOPT_CAINFO, CAFile.c_str());
  lib.EasySetopt(c, CURLOPT_SSL_CTX_FUNCTION, &THTTPClient::SslCtxCallback);
  lib.EasySetopt(c, CURLOPT_SSL_CTX_DATA, &t);
  lib.EasySetopt(c, CURLOPT_HEADERFUNCTION, &THTTPClient::HeaderCallback);
  lib.EasySetopt(c, CURLOPT_HEADERDATA, &t);
  lib.EasySetopt(c, CURLOPT_WRITEFUNCTION, &THTTPClient::WriteCallback);
  lib.EasySetopt(c, CURLOPT_WRITEDATA, &t);
  if (!ProxySettings.Host.empty()) {
    std::string proxy = ProxySettings.Scheme + "://" + ProxySettings.Host;
    if (ProxySettings.Port > 0) proxy += ":" + IntToStr(ProxySettings.Port);
    lib.EasySetopt(c, CURLOPT_PROXY, proxy.c_str());
    if (!ProxySettings.UserName.empty()) {
      lib.EasySetopt(c, CURLOPT_PROXYUSERNAME, ProxySettings.UserName.c_str());
      lib.EasySetopt(c, CURLOPT_PROXYPASSWORD, ProxySettings.Password.c_str());
    }
  }
  std::string range;
  if (Head) {
    lib.EasySetopt(c, CURLOPT_NOBODY, 1L);
  } else if (RangeStart >= 0) {
    // Both ends are inclusive: 500 and 999 give "500-999", while a negative end gives "500-",
    // everything from byte 500 on.
    range = IntToStr(RangeStart) + "-" + (RangeEnd >= 0 ? IntToStr(RangeEnd) : "");
    lib.EasySetopt(c, CURLOPT_RANGE, range.c_str());
  }

  CURLcode rc = lib.EasyPerform(c);
  // The handle outlives errbuf, so the pointer must be detached before this function returns or
  // throws.
  lib.EasySetopt(c, CURLOPT_ERRORBUFFER, nullptr);
  // The limit holds for one request; callers set it again before the next.
  StreamLimit = -1;
  // Stored causes come first, since rc would only say that a callback stopped the transfer.
  if (t.Failure) std::rethrow_exception(t.Failure);
  if (t.Stalled)
    throw ENetHTTPClientException("The server did not answer within " + IntToStr(ResponseTimeout) +
                                  " ms (" + URL + ")");
  long code = 0;
  lib.EasyGetinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Without a response the code is 0, and StatusCode keeps its earlier value.
  if (code) response->StatusCode = static_cast<int32_t>(code);
  if (response->StatusText.empty()) response->StatusText = ReasonPhrase(response->StatusCode);
  if (rc == CURLE_OK) return response;
  std::string message = errbuf[0] ? errbuf : lib.EasyStrerror(rc);
  // A body that ended early, or one stopped here, is a response all the same.
  if (response->StatusCode != 0 &&
      (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_HTTP2_STREAM ||
       rc == CURLE_HTTP2 ||
       (rc == CURLE_WRITE_ERROR && (response->Aborted || response->Overflow)))) {
    // Keeps the overflow text if WriteCallback set one. Callers must look at ErrorText, Aborted
    // and Overflow as well as the status: a 200 returned here has an incomplete body.
    if (response->ErrorText.empty()) response->ErrorText = message;
    return response;
  }
  throw ENetHTTPClientException("Error sending data: (" + IntToStr(rc) + ") " + message + " (" +
                                URL + ")");
}

}  // namespace zenta
