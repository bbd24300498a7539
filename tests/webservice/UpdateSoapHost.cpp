// Test helper: the web module and HTTP server with a started update engine
// whose version list comes from WEBBASE, on the site data folder DATAFOLDER.
//   update_soap_host DATAFOLDER WEBBASE
// Prints the port it listens on, then runs the main loop until standard
// input closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/http/HttpServer.h"
#include "platform/runtime/EventLoop.h"
#include "update/ZentaClientWebData.h"
#include "webservice/SiteValues.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: update_soap_host DATAFOLDER WEBBASE\n";
    return 2;
  }
  DataFolder.Store(argv[1]);
  TCatalogueSettings settings;
  settings.WebHost = argv[2];
  settings.HostedDomains = {"nowhere.invalid"};
  auto engine = std::make_unique<TZentaClientWebData>(nullptr);
  engine->SetCatalogueSettings(settings);

  UseZentaClientWebModule();
  THttpServer server;
  server.DefaultPort = 0;
  server.SetActive(true);
  std::printf("%u\n", static_cast<unsigned>(server.BoundPort()));
  std::fflush(stdout);
  engine->Start();
  std::thread input([] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    TEventLoop::Main().Quit();
  });
  TEventLoop::Main().Run();
  input.join();
  server.SetActive(false);
  engine.reset();
  return 0;
}
