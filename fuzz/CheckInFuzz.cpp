// The check-in reads an enciphered text that any client may send: whatever it
// is, deciphering gives a text or "", the request parser a dictionary, and
// the server-name helpers a value or their own exception; never a crash or a
// hang. What deciphers also survives enciphering again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "webservice/CheckInEnvelope.h"
#include "webservice/CheckInText.h"

namespace {
const zenta::TCheckInKey gKey = zenta::CheckInKeyOf("fuzz pass phrase");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string plain = zenta::DecipherCheckIn(input, gKey);
  if (!plain.empty() && zenta::DecipherCheckIn(zenta::EncipherCheckIn(plain, gKey), gKey) != plain)
    std::abort();

  for (std::string_view text : {std::string_view(plain), input}) {
    const zenta::TKeyValues items = zenta::ParseKeyValues(text, "ZCS:");
    if (!items.empty() && !text.starts_with("ZCS:")) std::abort();
  }

  try {
    zenta::LooksLikeIPv4(input);
  } catch (const zenta::EConvertError&) {
  }
  try {
    const std::string name = zenta::NormaliseServerName(input, size % 2 == 1);
    if (name.find('\\') != name.rfind('\\')) std::abort();  // machine and instance at most
  } catch (const zenta::EZentaException&) {
  }
  return 0;
}
