#include "webservice/SiteValues.h"

namespace zenta {

TSiteText ServiceDBServer;
TSiteText ServiceHostID;
TSiteText DataFolder;
constinit std::atomic<bool> EventLogView{false};
TSiteText ServiceMachineID;

namespace {
// Dynamic initialisation at process start; the clock's state is constant-initialised.
const TDateTime gServiceStartTime = Now();
}  // namespace

TDateTime ServiceStartTime() { return gServiceStartTime; }

}  // namespace zenta
