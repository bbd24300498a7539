// Test helper for checkin_check.py: the service's digest and envelope on
// standard input.
//   checkin_probe digest          raw bytes -> key in hex
//   checkin_probe encipher FILE   UTF-8 text -> envelope (pass phrase in FILE)
//   checkin_probe decipher FILE   envelope -> UTF-8 text; exit 1 with the reason
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "webservice/CheckInEnvelope.h"
#include "webservice/CheckInPassPhrase.h"

using namespace zenta;

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  if (verb == "digest") {
    const TCheckInKey key = CheckInKeyDigest(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    for (uint8_t b : key) std::printf("%02x", b);
    std::printf("\n");
    return 0;
  }
  if ((verb != "encipher" && verb != "decipher") || argc < 3) {
    std::cerr << "usage: checkin_probe digest | encipher FILE | decipher FILE\n";
    return 2;
  }
  std::string phrase, error;
  if (!ReadCheckInPassPhraseFile(argv[2], phrase, error)) {
    std::cerr << error << "\n";
    return 2;
  }
  const TCheckInKey key = CheckInKeyOf(phrase);
  if (verb == "encipher") {
    std::cout << EncipherCheckIn(input, key) << "\n";
    return 0;
  }
  std::string text = input;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string plain;
  if (!TryDecipherCheckIn(text, key, plain, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << plain;
  return 0;
}
