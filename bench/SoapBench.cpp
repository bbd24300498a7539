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

}  // namespace
