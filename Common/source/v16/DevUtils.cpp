/*
 * Starts and stops the units of the diagnostics library as one block, with a flag that makes
 * repeated calls harmless. The lock is held for the whole run and is not recursive, so no unit's
 * Initialize or Finalize may call back into this pair.
 */
#include "Common/source/v16/DevUtils.h"

#include <mutex>

#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/DataFormatTemplates.h"
#include "Common/source/v16/DevUtilsHelp.h"
#include "Common/source/v16/LogFacility.h"
#include "Common/source/v16/NamedConsts.h"
#include "Common/source/v16/StartupHooks.h"

namespace zenta {

namespace {
std::mutex gMutex;
bool gInitialized = false;  // guarded by gMutex
}  // namespace

void InitializeDevUtils() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gInitialized) return;
  InitializeDevUtilsHelp();
  InitializeNamedConsts();
  InitializeConstExpander();
  InitializeDataFormatTemplates();
  InitializeLogFacility();
  InitializeStartupHooks();
  // Set last, so that after an exception a later call starts again from the first unit.
  gInitialized = true;
}

void FinalizeDevUtils() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gInitialized) return;
  FinalizeStartupHooks();
  FinalizeLogFacility();
  FinalizeDataFormatTemplates();
  FinalizeTemplates();
  FinalizeConstExpander();
  FinalizeNamedConsts();
  FinalizeDevUtilsHelp();
  gInitialized = false;
}

}  // namespace zenta
