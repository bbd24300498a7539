// The peer of the benchmark: a gSOAP server made from the service's own
// WSDL (soapcpp2 -S -j), one thread per connection with keep-alive, that
// answers UpdateCheck with the same RPC/encoded answer as the service and
// Client with the record it was sent.
// Usage: gsoap_server PORT
#include <thread>

#include "IClientWebServicebinding.nsmap"
#include "soapIClientWebServicebindingService.h"

int IClientWebServicebindingService::UpdateCheck(zc__TUpdateStatus*, zs__UpdateCheckResponse& r) {
  r.return_ = true;
  r.Current = soap_new_zc__TUpdateStatus(soap);
  r.Current->soap_default(soap);
  r.Current->State = zc__TUpdateState__Unknown;
  r.Current->MAGDate = 0;
  return SOAP_OK;
}
// The comparable check-in: the record comes back as it came.
int IClientWebServicebindingService::Client(zc__TZentaClient* v, zs__ClientResponse& r) {
  r.return_ = v;
  return SOAP_OK;
}
int IClientWebServicebindingService::SetUpdateParams(zc__TUpdateStatus* v,
                                                     zs__SetUpdateParamsResponse& r) {
  r.return_ = true;
  r.NewValues = v;
  return SOAP_OK;
}
int IClientWebServicebindingService::VersionInfo(const std::string&, zs__VersionInfoResponse&) {
  return SOAP_OK;
}
int IClientWebServicebindingService::ZentaURLList(zs__ZentaURLListResponse&) { return SOAP_OK; }

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 8091;
  IClientWebServicebindingService server(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
  server.soap->bind_flags = SO_REUSEADDR;
  server.soap->accept_timeout = 0;
  if (!soap_valid_socket(server.bind("127.0.0.1", port, 128))) {
    server.soap_stream_fault(std::cerr);
    return 1;
  }
  for (;;) {
    SOAP_SOCKET s = server.accept();
    if (!soap_valid_socket(s)) continue;
    IClientWebServicebindingService* copy = server.copy();
    copy->soap->recv_timeout = 30;
    copy->soap->send_timeout = 30;
    std::thread([copy] {
      copy->serve();  // keep-alive: every request of the connection
      copy->destroy();
      delete copy;
    }).detach();
  }
}
