// The executable ZentaClientService: installs, uninstalls or dispatches the
// service module, as the command-line switches say.
#include <cstdio>
#include <exception>
#include <iostream>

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
void ReportUnhandled(const std::string& message) {
  std::cerr << message << std::endl;
  auto source = RegisterEventSource("", ExtractFileName(ModuleFileName()));
  ReportEvent(source.get(), EVENTLOG_ERROR_TYPE, 0, 0, message);
}
}  // namespace

int main(int argc, char** argv) {
  // Process initialisation: the registrations of every module, in unit order.
  InitCommandLine(argc, argv);
  SetProgramKind(pkExecutable | pkWindowed);
  InitializeComActivation();
  InitializeDevUtils();
  MaskPasswordInCommandLine();
  InitializePropertyBag();
  InitializeSvcMgrFlex();
  InitializeWebServiceBase();
  SetServiceApplication(new TServiceApplicationFlex(nullptr));

  int exitCode = 0;
  if (ShowHelpIfRequested()) {
    DestroyApplications();
  } else {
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
    try {
      DestroyApplications();
    } catch (const std::exception& e) {
      ReportUnhandled(e.what());
      exitCode = 1;
    }
  }
  FinalizeWebServiceBase();
  FinalizeSvcMgrFlex();
  FinalizeDevUtils();
  FinalizeComActivation();
  return exitCode;
}
