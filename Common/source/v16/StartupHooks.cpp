/*
 * Keeps a linked list of startup and shutdown procedure pairs and decides when each half runs.
 * InitializeStartupHooks either walks the list at once and registers an exit handler, or puts
 * RunStartupProcs into the InitProc hook. Both walks use a snapshot of the list, and the sfHasRun
 * bit ties them together: only an entry that was started is shut down, once per start. gMutex is
 * not recursive, so it is released before a procedure, or a constructor or destructor of
 * TDoneProcComp, runs.
 */
#include "Common/source/v16/StartupHooks.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace zenta {

namespace {

bool NoDevEnvironment() { return false; }

std::mutex gMutex;
// State below is guarded by gMutex.
TStartupEntry* gHead = nullptr;  // newest first
TDoneProcComp* gDoneProcComp = nullptr;
std::unique_ptr<TDoneProcComp> gOwnedDoneProcComp;  // made by RunStartupProcs
TInitProc gInitProc = nullptr;
TInitProc gPreviousInitProc = nullptr;
bool gInstalled = false;
bool gConsoleInstalled = false;
bool gAtExitRegistered = false;

std::atomic<uint16_t> gProgramKind{pkExecutable};
std::atomic<TDevEnvironmentTest> gDevEnvironmentTest{&NoDevEnvironment};

// The pointers stay valid without the lock because entries are deleted only in
// FinalizeStartupHooks. An entry registered during a walk is not in its snapshot.
std::vector<TStartupEntry*> EntriesOldestFirst() {
  std::vector<TStartupEntry*> entries;
  std::lock_guard<std::mutex> lock(gMutex);
  for (TStartupEntry* e = gHead; e != nullptr; e = e->Next) entries.push_back(e);
  return {entries.rbegin(), entries.rend()};
}

void EnsureDoneProcComp() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gDoneProcComp != nullptr) return;
  }
  // Built without the lock, since the constructor takes gMutex. If another instance claimed the
  // reference meanwhile, this one is dropped; comp is declared before lock, so the lock is
  // released first and the destructor can take it.
  auto comp = std::make_unique<TDoneProcComp>();
  std::lock_guard<std::mutex> lock(gMutex);
  if (gDoneProcComp == comp.get()) gOwnedDoneProcComp = std::move(comp);
}

void ReportShutdownError(const char* what) {
  std::cerr << "Shutdown procedure failed: " << what << std::endl;
}

// The console program's exit procedure.
void ShutdownAtExit() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gConsoleInstalled) return;
  }
  try {
    RunShutdownProcs();
  } catch (const std::exception& e) {
    ReportShutdownError(e.what());
  } catch (...) {
    ReportShutdownError("unknown exception");
  }
}

}  // namespace

TStartupEntry* RegisterStartupProc(TStartupProc startupProc, TStartupProc shutdownProc,
                                   uint16_t kindMask) {
  auto* e = new TStartupEntry;
  e->StartupProc = std::move(startupProc);
  e->ShutdownProc = std::move(shutdownProc);
  e->Flags = static_cast<uint16_t>(kindMask & ~sfHasRun);
  std::lock_guard<std::mutex> lock(gMutex);
  e->Next = gHead;
  gHead = e;
  return e;
}

void RunStartupProcs() {
  const uint16_t kind = ProgramKind();
  for (TStartupEntry* e : EntriesOldestFirst()) {
    EnsureDoneProcComp();
    const uint16_t flags = e->Flags.load();
    // A windowed executable has kind 18: mask 2 applies (2 & 18 = 2), mask 1 does not (1 & 18 =
    // 0).
    if ((flags & kind) == 0 || (flags & sfHasRun) != 0) continue;
    if (e->StartupProc) e->StartupProc();
    e->Flags.fetch_or(sfHasRun);
  }
  TInitProc previous;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    previous = gPreviousInitProc;
  }
  if (previous != nullptr) previous();
}

void RunShutdownProcs() {
  for (TStartupEntry* e : EntriesOldestFirst()) {
    // The mark is cleared before the call, so when the exit handler is followed by the destruction
    // of gOwnedDoneProcComp no procedure runs twice. Flags 10 become 2.
    const uint16_t before = e->Flags.fetch_and(static_cast<uint16_t>(~sfHasRun));
    if ((before & sfHasRun) != 0 && e->ShutdownProc) e->ShutdownProc();
  }
}

void SetProgramKind(uint16_t kind) {
  // The development bit is left to ProgramKind, which asks the test on every call.
  gProgramKind.store(static_cast<uint16_t>(kind & ~(sfHasRun | pkDevEnvironment)));
}

uint16_t ProgramKind() {
  uint16_t kind = gProgramKind.load();
  if (gDevEnvironmentTest.load()()) kind |= pkDevEnvironment;
  return kind;
}

void SetDevEnvironmentTest(TDevEnvironmentTest test) {
  gDevEnvironmentTest.store(test != nullptr ? test : &NoDevEnvironment);
}

TInitProc SetInitProc(TInitProc proc) {
  std::lock_guard<std::mutex> lock(gMutex);
  TInitProc previous = gInitProc;
  gInitProc = proc;
  return previous;
}

TInitProc InitProc() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gInitProc;
}

void CallInitProc() {
  TInitProc proc = InitProc();
  if (proc != nullptr) proc();
}

TDoneProcComp::TDoneProcComp() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gDoneProcComp == nullptr) gDoneProcComp = this;
}

TDoneProcComp::~TDoneProcComp() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gDoneProcComp != this) return;
    gDoneProcComp = nullptr;
  }
  // An exception leaving the destructor would end the program, so none gets out.
  try {
    RunShutdownProcs();
  } catch (const std::exception& e) {
    ReportShutdownError(e.what());
  } catch (...) {
    ReportShutdownError("unknown exception");
  }
}

TDoneProcComp* DoneProcComp() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gDoneProcComp;
}

void FreeDoneProcComp() {
  std::unique_ptr<TDoneProcComp> comp;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    comp = std::move(gOwnedDoneProcComp);
  }
  comp.reset();  // outside the lock: the destructor runs the shutdown procedures
}

void InitializeStartupHooks() {
  bool console;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gInstalled) return;
    gInstalled = true;
    const uint16_t kind = gProgramKind.load();
    console = (kind & pkExecutable) != 0 && (kind & pkWindowed) == 0;
    gPreviousInitProc = gInitProc;
    if (!console) gInitProc = &RunStartupProcs;
  }
  if (!console) return;
  RunStartupProcs();
  std::lock_guard<std::mutex> lock(gMutex);
  gConsoleInstalled = true;
  // An exit handler cannot be withdrawn, so it is registered once per process; after
  // FinalizeStartupHooks it finds gConsoleInstalled false and does nothing.
  if (!gAtExitRegistered) {
    std::atexit(&ShutdownAtExit);
    gAtExitRegistered = true;
  }
}

void FinalizeStartupHooks() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstalled && gHead == nullptr) return;
    // A hook that was installed later in place of RunStartupProcs is left alone.
    if (gInstalled && gInitProc == &RunStartupProcs) gInitProc = gPreviousInitProc;
    gPreviousInitProc = nullptr;
    gInstalled = false;
    gConsoleInstalled = false;
  }
  // Must come before the entries are freed: the destructor walks them for shutdown procedures that
  // are due.
  FreeDoneProcComp();
  TStartupEntry* head;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    head = gHead;
    gHead = nullptr;
  }
  while (head != nullptr) {
    TStartupEntry* next = head->Next;
    delete head;
    head = next;
  }
}

}  // namespace zenta
