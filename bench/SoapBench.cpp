// One SOAP call through the web request handler, in process: routing, the
// module pool, decoding, the operation and encoding, without HTTP. The
// HTTP side is measured against a peer by bench/soap.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/http/HTTPApp.h"
#include "update/ZentaClientWebData.h"
#include "webservice/SiteValues.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;

namespace {

const char* const UpdateCheckBody =
    R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:zs="urn:ClientWebServiceIntf-IClientWebService" xmlns:zc="urn:ClientWebServiceIntf"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><zs:UpdateCheck><Current xsi:type="zc:TUpdateStatus"><State xsi:type="zc:TUpdateState">Unknown</State></Current></zs:UpdateCheck></SOAP-ENV:Body></SOAP-ENV:Envelope>)";

TWebRequest SoapRequest(const std::string& operation, const std::string& body) {
  TWebRequest r;
  r.Method = "POST";
  r.PathInfo = "/soap/IClientWebService";
  r.Host = "127.0.0.1:8090";
  r.Headers = {{"Host", r.Host},
               {"User-Agent", "wrk"},
               {"Content-Type", "text/xml; charset=utf-8"},
               {"SOAPAction", "\"urn:ClientWebServiceIntf-IClientWebService#" + operation + "\""},
               {"Content-Length", std::to_string(body.size())}};
  r.Body = body;
  return r;
}

struct TEngine {
  TEngine() {
    char dir[] = "/tmp/soapbench.XXXXXX";
    DataFolder.Store(::mkdtemp(dir));
    Engine = std::make_unique<TZentaClientWebData>(nullptr);
    UseZentaClientWebModule();
  }
  std::unique_ptr<TZentaClientWebData> Engine;
};

void BM_UpdateCheck(benchmark::State& state) {
  static TEngine engine;
  const TWebRequest request = SoapRequest("UpdateCheck", UpdateCheckBody);
  for (auto _ : state) {
    TWebRequest r = request;
    TWebResponse response;
    WebRequestHandler().HandleRequest(r, response);
    if (response.StatusCode != 200) state.SkipWithError(response.Content.c_str());
    benchmark::DoNotOptimize(response.Content);
  }
}
BENCHMARK(BM_UpdateCheck)->ThreadRange(1, 2);

// A SetUpdateParams of about 600 KB whose members point by href into a
// chain of 20,000 links: 900 members are decoded (within the cap on values),
// 3,000 are refused by it. Each link is followed once, so both take
// milliseconds; walking the chain per member took seconds.
std::string ChainRequest(int members) {
  std::string body =
      R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:zs="urn:ClientWebServiceIntf-IClientWebService" xmlns:zc="urn:ClientWebServiceIntf"><SOAP-ENV:Body>)";
  const int links = 20000;
  for (int i = 0; i < links; ++i)
    body += "<link id=\"c" + std::to_string(i) + "\" href=\"#c" + std::to_string(i + 1) + "\"/>";
  body += "<value id=\"c" + std::to_string(links) + "\">4242</value>";
  body += R"(<zs:SetUpdateParams><NewValues xsi:type="zc:TUpdateStatus">)";
  for (int i = 0; i < members; ++i)
    body += "<ClaimCode href=\"#c" + std::to_string(i * 7 % links) + "\"/>";
  body += "</NewValues></zs:SetUpdateParams></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return body;
}

void BM_ReferenceChain(benchmark::State& state) {
  static TEngine engine;
  const int members = static_cast<int>(state.range(0));
  const TWebRequest request = SoapRequest("SetUpdateParams", ChainRequest(members));
  const int expected = members <= 1000 ? 200 : 500;
  for (auto _ : state) {
    TWebRequest r = request;
    TWebResponse response;
    WebRequestHandler().HandleRequest(r, response);
    if (response.StatusCode != expected) state.SkipWithError(response.Content.c_str());
    benchmark::DoNotOptimize(response.Content);
  }
  state.counters["request_KB"] = static_cast<double>(request.Body.size()) / 1024;
}
BENCHMARK(BM_ReferenceChain)->Arg(900)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
