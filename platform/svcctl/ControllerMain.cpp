// zenta-sc-controller: the controller process of one running service, started
// by StartService (see Controller.h). Not meant to be run by hand.
//   zenta-sc-controller --service NAME [--inherit-output] [--result-fd N] [-- ARGS...]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "platform/svcctl/Controller.h"

int main(int argc, char** argv) {
  zenta::svc::TControllerOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--service" && i + 1 < argc) {
      options.ServiceName = argv[++i];
    } else if (a == "--inherit-output") {
      options.InheritOutput = true;
    } else if (a == "--result-fd" && i + 1 < argc) {
      options.ResultFd = zenta::StrToIntDef(argv[++i], -1);
    } else {
      std::fprintf(stderr, "zenta-sc-controller: unknown argument \"%s\"\n", argv[i]);
      return 64;
    }
  }
  for (; i < argc; ++i) options.Args.push_back(argv[i]);
  if (options.ServiceName.empty()) {
    std::fprintf(stderr,
                 "usage: zenta-sc-controller --service NAME [--inherit-output] "
                 "[--result-fd N] [-- ARGS...]\n");
    return 64;
  }
  // Detach: the starter waits only for this first process, the controller
  // lives on in the session that the starter gave it.
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("zenta-sc-controller: fork");
    return 71;
  }
  if (pid > 0) ::_exit(0);
  return zenta::svc::RunController(options);
}
