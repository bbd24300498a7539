// The client side of IClientWebService for zentactl: one operation per call,
// posted with libcurl and coded with the service's own codec.
//
// Every call is bounded: ConnectSeconds to connect, TimeoutSeconds for the
// whole exchange, soap::MaxAnswerSize for the answer. Proxies are not used
// for loopback addresses.
//
// Thread-safety: one client belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Exceptions.h"
#include "webservice/ClientWebServiceIntf.h"
#include "webservice/SoapCall.h"

namespace zentactl {

// Nothing answered at the URL: no connection, or no answer in time.
class ENotAnswering : public zenta::Exception {
 public:
  ENotAnswering(std::string message, bool timedOut)
      : zenta::Exception(std::move(message)), FTimedOut(timedOut) {}
  bool TimedOut() const noexcept { return FTimedOut; }

 private:
  bool FTimedOut;
};

// Something answered, but not with the operation's SOAP response (an HTTP
// error page, a body that cannot be decoded).
class EBadAnswer : public zenta::Exception {
 public:
  using Exception::Exception;
};

class TSoapClient {
 public:
  // url: the SOAP endpoint, http:// or https://.
  explicit TSoapClient(std::string url);
  ~TSoapClient();
  TSoapClient(const TSoapClient&) = delete;
  TSoapClient& operator=(const TSoapClient&) = delete;

  long ConnectSeconds = 5;
  long TimeoutSeconds = 30;
  const std::string& URL() const { return FURL; }

  // The operations. Each raises ENotAnswering, zenta::ESoapFault or
  // EBadAnswer; the Boolean answers are the service's own.
  bool UpdateCheck(zenta::TUpdateStatus& current);
  bool SetUpdateParams(zenta::TUpdateStatus& newValues);
  // nullptr: the service's empty answer.
  std::unique_ptr<zenta::TXMLData> VersionInfo(const std::string& version);

 private:
  std::string Post(const std::string& action, const std::string& body);
  void Call(const std::string& operation, std::vector<zenta::TSoapValue>& args,
            zenta::TSoapValue& result);
  std::string FURL;
  void* FCurl = nullptr;
};

}  // namespace zentactl
