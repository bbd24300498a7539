// The SOAP request decoder takes HTTP bodies from the network: whatever it
// gets, it answers an envelope (an answer or a fault) that a strict XML 1.0
// reader accepts, without crashing, hanging or growing without bound.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/StrictXml.h"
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
  if (!zenta::testing::ParseStrictXml(response.Content).Ok) __builtin_trap();
  if (response.StatusCode != 200 && response.StatusCode != 500) __builtin_trap();
  return 0;
}
