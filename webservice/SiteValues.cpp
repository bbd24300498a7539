#include "webservice/SiteValues.h"

namespace zenta {

constinit TSiteText ServiceDBServer;
constinit TSiteText ServiceHostID;
constinit TSiteText DataFolder;
constinit std::atomic<bool> EventLogView{false};
constinit TSiteText ServiceMachineID;

namespace {
// Dynamic initialisation at process start; the clock's state is constant-initialised.
const TDateTime gServiceStartTime = Now();
}  // namespace

TDateTime ServiceStartTime() { return gServiceStartTime; }

}  // namespace zenta
