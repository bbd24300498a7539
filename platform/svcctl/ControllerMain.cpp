// zenta-sc-controller: the controller process of one running service, started
// by StartService (see Controller.h). Not meant to be run by hand.
//   zenta-sc-controller --service NAME [--inherit-output] [--result-fd N] [--args-fd N]
// The start arguments come through the --args-fd pipe (control-channel
// framing, read to its end), never on this command line, which anyone may
// read in ps.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/core/SysUtils.h"
#include "platform/store/ChannelEventLogStore.h"
#include "platform/svcctl/Channel.h"
#include "platform/svcctl/Controller.h"

namespace {

const char* const Usage =
    "Usage: zenta-sc-controller --service NAME [--inherit-output] [--result-fd N] [--args-fd N]\n"
    "       zenta-sc-controller --help | --version\n\n"
    "The controller process of one running service: started by \"zentactl sc start\"\n"
    "or \"zentactl sc run\" (the service control layer), not by hand. It starts the\n"
    "service's program, keeps its status in <state dir>/services/NAME.status and\n"
    "its output in NAME.log, and passes controls on to it.\n\n"
    "  --service NAME     the installed service to run\n"
    "  --inherit-output   the service writes to this process's output, not the log\n"
    "  --result-fd N      where the start's result is written for the starter\n"
    "  --args-fd N        where the start arguments are read from (never argv)\n\n"
    "Exit status: 0 started (the controller goes on detached); 64 bad arguments;\n"
    "66 the start arguments cannot be read; 71 fork failed.\n";

// The start arguments from the pipe; false when they cannot be read whole.
bool ReadArgs(int fd, std::vector<std::string>& args) {
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > zenta::svc::MaxMessageSize) return false;
  }
  ::close(fd);
  return zenta::DecodeChannelFields(data, args);
}

}  // namespace

int main(int argc, char** argv) {
  zenta::svc::TControllerOptions options;
  int argsFd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--service" && i + 1 < argc) {
      options.ServiceName = argv[++i];
    } else if (a == "--inherit-output") {
      options.InheritOutput = true;
    } else if (a == "--result-fd" && i + 1 < argc) {
      options.ResultFd = zenta::StrToIntDef(argv[++i], -1);
    } else if (a == "--args-fd" && i + 1 < argc) {
      argsFd = zenta::StrToIntDef(argv[++i], -1);
    } else if (a == "--help") {
      std::printf("%s", Usage);
      return 0;
    } else if (a == "--version") {
      std::printf("zenta-sc-controller %s\n", ZENTA_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "zenta-sc-controller: unknown argument \"%s\" (see --help)\n", argv[i]);
      return 64;
    }
  }
  if (options.ServiceName.empty()) {
    std::fprintf(stderr, "zenta-sc-controller: --service NAME is needed (see --help)\n");
    return 64;
  }
  // The answer is for the starter alone: the service must not hold it open.
  if (options.ResultFd >= 0) ::fcntl(options.ResultFd, F_SETFD, FD_CLOEXEC);
  if (argsFd >= 0 && !ReadArgs(argsFd, options.Args)) {
    std::fprintf(stderr, "zenta-sc-controller: cannot read the start arguments\n");
    return 66;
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
