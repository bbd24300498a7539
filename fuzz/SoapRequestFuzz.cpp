// The SOAP request decoder takes HTTP bodies from the network: whatever it
// gets, it answers a well-formed envelope (an answer or a fault) without
// crashing, hanging or growing without bound.
#include <stdlib.h>
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "update/ZentaClientWebData.h"
#include "webservice/SoapDispatcher.h"
#include "webservice/ZentaClientWebModule.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/zenta-fuzz-XXXXXX";
  if (mkdtemp(dir)) setenv("ZENTA_STATE_DIR", dir, 1);
  static auto* engine = new zenta::TZentaClientWebData(nullptr);  // lives to process end
  (void)engine;
  zenta::UseZentaClientWebModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zenta::TWebRequest request;
  request.Method = "POST";
  request.PathInfo = "/soap/IClientWebService";
  request.Body.assign(reinterpret_cast<const char*>(data), size);
  zenta::TWebResponse response;
  zenta::DispatchSoap(request, response);
  pugi::xml_document doc;
  if (!doc.load_buffer(response.Content.data(), response.Content.size())) __builtin_trap();
  if (response.StatusCode != 200 && response.StatusCode != 500) __builtin_trap();
  return 0;
}
