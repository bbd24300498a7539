// Startup and shutdown hooks of library modules.
//
// A module registers a pair of procedures with the kinds of program the pair
// applies to. RunStartupProcs runs the startup halves that apply and have
// not run yet, oldest registration first, and marks them run (bit 8 of the
// entry's flags); RunShutdownProcs runs the shutdown halves of the marked
// entries in the same order and clears the marks.
//
// When they run (InitializeStartupHooks installs this):
//  - a console program (executable, not windowed) runs the startup halves at
//    once and the shutdown halves from std::atexit;
//  - any other program installs RunStartupProcs as the application
//    initialization hook (InitProc), which the application object calls from
//    its Initialize through CallInitProc; the shutdown halves run when the
//    TDoneProcComp is destroyed.
// This service is an executable that is not a console program: its entry
// calls SetProgramKind(pkExecutable | pkWindowed) (kind 18) before the
// library is initialized.
//
// TDoneProcComp stands in for the component that the application object
// owns: RunStartupProcs creates one on first contact with an entry when none
// exists, and FreeDoneProcComp (what the application object does when it
// frees its components) destroys it. A program without an application object
// may instead keep a TDoneProcComp on the stack of its entry.
//
// A startup procedure that raises leaves RunStartupProcs at once: later
// entries do not run, its own entry stays unmarked (its shutdown half will
// not run) and the exception reaches the caller. A shutdown procedure that
// raises leaves RunShutdownProcs likewise; the entries after it stay marked.
//
// Thread-safety: registration may happen on any thread; the walks belong to
// the main thread. Procedures run without the registry's lock held, so a
// startup procedure may register further entries (they run on the next walk).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zenta {

// Program kinds; a kind mask combines them. 8 is never a kind.
constexpr uint16_t pkLibrary = 1;
constexpr uint16_t pkExecutable = 2;
constexpr uint16_t pkDevEnvironment = 4;
constexpr uint16_t pkWindowed = 16;
// The has-run mark in an entry's flags.
constexpr uint16_t sfHasRun = 8;

using TStartupProc = std::function<void()>;

// One registration; owned by the registry until FinalizeStartupHooks.
struct TStartupEntry {
  TStartupEntry* Next = nullptr;   // the next older entry
  TStartupProc StartupProc;        // may be empty
  TStartupProc ShutdownProc;       // may be empty
  std::atomic<uint16_t> Flags{0};  // the kind mask, plus sfHasRun
};

// Puts a new entry in front of the registry. Bit 8 of kindMask is ignored.
TStartupEntry* RegisterStartupProc(TStartupProc startupProc, TStartupProc shutdownProc,
                                   uint16_t kindMask);
void RunStartupProcs();
void RunShutdownProcs();

// The kind of this process: the kind set here (pkExecutable unless set),
// plus pkDevEnvironment when the development-environment test says so.
void SetProgramKind(uint16_t kind);
uint16_t ProgramKind();
// No development environment hosts this library on Linux, so the default
// test answers false; tests replace it. nullptr restores the default.
using TDevEnvironmentTest = bool (*)();
void SetDevEnvironmentTest(TDevEnvironmentTest test);

// The platform's application initialization hook. SetInitProc returns the
// hook it replaces; CallInitProc calls the current one, if any.
using TInitProc = void (*)();
TInitProc SetInitProc(TInitProc proc);
TInitProc InitProc();
void CallInitProc();

// Destroying the process-wide instance runs the shutdown procedures. At most
// one instance holds the process-wide reference: a constructor takes it when
// it is free, and only the holder runs the shutdown procedures.
class TDoneProcComp {
 public:
  TDoneProcComp();
  ~TDoneProcComp();  // errors of shutdown procedures go to standard error
  TDoneProcComp(const TDoneProcComp&) = delete;
  TDoneProcComp& operator=(const TDoneProcComp&) = delete;
};
// The instance holding the reference, or nullptr.
TDoneProcComp* DoneProcComp();
// Destroys the instance that RunStartupProcs created, if it still exists.
void FreeDoneProcComp();

// Installation as described above (idempotent). Finalize undoes it: restores
// the previous InitProc, frees the instance made by RunStartupProcs (so the
// shutdown halves that are due run) and frees every entry.
void InitializeStartupHooks();
void FinalizeStartupHooks();

}  // namespace zenta
