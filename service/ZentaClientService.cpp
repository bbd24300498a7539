// The executable ZentaClientService: installs, uninstalls or dispatches the
// service module, as the command-line switches say.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>

#include "Common/source/IniClassFiler.h"
#include "Common/source/PropertyBag.h"
#include "Common/source/v16/ComActivation.h"
#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/DevUtils.h"
#include "Common/source/v16/HelpRegistry.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/SysUtils.h"
#include "platform/store/EventSource.h"
#include "service/ClientServiceMain.h"
#include "service/SvcMgrFlex.h"
#include "update/ZentaClientWebData.h"
#include "webservice/ZentaClientWebModule.h"

using namespace zenta;

namespace {
// Writes the message both to standard error and to the event log, since a dispatched service may
// have no console to show it on.
void ReportUnhandled(const std::string& message) {
  std::cerr << message << std::endl;
  auto source = RegisterEventSource("", ExtractFileName(ModuleFileName()));
  ReportEvent(source.get(), EVENTLOG_ERROR_TYPE, 0, 0, message);
}

// The Linux manners beside the design's switches: --help (the design's help
// screen), --version, and any other "--" switch refused. Returns the exit
// code, or -1 to go on.
int GnuSwitches(int argc, char** argv, bool& help) {
  // "--help" only sets the flag and the scan goes on, so a later switch can still decide: "--help
  // --version" prints the version and returns 0. Arguments shorter than three characters, a bare
  // "--" among them, are passed over.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.size() < 3 || a.substr(0, 2) != "--") continue;
    if (a == "--help") {
      help = true;
    } else if (a == "--version") {
      std::cout << "ZentaClientService " << ZENTA_VERSION << "\n";
      return 0;
    } else {
      std::cerr << "ZentaClientService: unknown switch \"" << a << "\" (see --help or /?)\n";
      return 64;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool gnuHelp = false;
  // Runs before anything is initialised, so returning here leaves nothing to finalise.
  if (int rc = GnuSwitches(argc, argv, gnuHelp); rc >= 0) return rc;
  // Process initialisation: the registrations of every module, in unit order.
  InitCommandLine(argc, argv);
  SetProgramKind(pkExecutable | pkWindowed);
  InitializeComActivation();
  InitializeDevUtils();
  // Must follow InitCommandLine, which keeps the text being masked, and come before anything
  // prints it.
  MaskPasswordInCommandLine();
  InitializePropertyBag();
  InitializeSvcMgrFlex();
  InitializeWebServiceBase();
  SetServiceApplication(new TServiceApplicationFlex(nullptr));

  int exitCode = 0;
  if (gnuHelp) {
    WriteHelpScreen(std::cout);
    DestroyApplications();
  } else if (ShowHelpIfRequested()) {
    DestroyApplications();
  } else {
    // Both modules have to exist before Run, which installs, uninstalls or dispatches what has
    // been created. An exception from any step skips the rest and makes the exit code 1.
    try {
      TServiceApplication& app = ServiceApplication();
      UseZentaClientWebModule();
      app.Initialize();
      app.CreateForm<TZentaDesktopClientWService>();
      app.CreateForm<TZentaClientWebData>();
      app.Run();
      exitCode = app.ExitCode();
    } catch (const std::exception& e) {
      ReportUnhandled(e.what());
      exitCode = 1;
    }
    // A separate try, so the teardown also runs after a failed Run, and an error in it is reported
    // without skipping the finalisers below.
    try {
      DestroyApplications();
    } catch (const std::exception& e) {
      ReportUnhandled(e.what());
      exitCode = 1;
    }
  }
  // Finalisers run in the reverse of the initialisation order.
  FinalizeWebServiceBase();
  FinalizeSvcMgrFlex();
  FinalizeDevUtils();
  FinalizeComActivation();
  return exitCode;
}
