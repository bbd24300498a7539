// Test and benchmark helper: the service's web module and HTTP server with
// the site values set directly, as the site configuration will set them.
//   checkin_soap_host PASSFILE DBSERVER MACHINEID [EVENTLOGVIEW(0|1)]
// Prints the port it listens on, then serves until standard input closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/http/HttpServer.h"
#include "webservice/CheckInPassPhrase.h"
#include "webservice/SiteValues.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: checkin_soap_host PASSFILE DBSERVER MACHINEID [EVENTLOGVIEW]\n";
    return 2;
  }
  std::string phrase, error;
  if (!ReadCheckInPassPhraseFile(argv[1], phrase, error)) {
    std::cerr << error << "\n";
    return 2;
  }
  SetCheckInPassPhrase(phrase);
  ServiceDBServer.Store(argv[2]);
  ServiceMachineID.Store(argv[3]);
  EventLogView = argc > 4 && std::string(argv[4]) == "1";

  UseZentaClientWebModule();
  THttpServer server;
  server.DefaultPort = 0;
  server.SetActive(true);
  std::printf("%u\n", static_cast<unsigned>(server.BoundPort()));
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  server.SetActive(false);
  return 0;
}
