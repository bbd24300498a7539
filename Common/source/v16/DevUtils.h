// The diagnostics library's module initialization, in one place.
//
// The original design does its registrations (help procedures, constants,
// startup hooks) in module initialization. C++ static initializers of a
// static library are dropped by the linker or run in an unknown order, so
// every unit that registers something offers an idempotent Initialize/
// Finalize pair instead, and InitializeDevUtils runs them in unit order:
//   1. CommandLine     (nothing to register; the entry calls InitCommandLine
//                       before this)
//   2. HelpRegistry, DevUtilsHelp   the library's help procedure
//   3. NamedConsts     (the registry itself; types register their constants)
//   4. ConstExpander   the library's constants (company, group, ...)
//   4a. Templates, DataFormatTemplates  the template manager with the
//                      "Default" and "Database" format templates
//   5. LogFacility     reads /LogFile and /LogLevel, registers the main
//                      log's startup and shutdown procedures
//   6. StartupHooks    installation last, so that the library's own startup
//                      entries take part when a console program runs them
//                      at once.
// FinalizeDevUtils runs the Finalize halves in reverse order.
//
// An entry point therefore reads:
//   InitCommandLine(argc, argv);
//   SetProgramKind(pkExecutable | pkWindowed);  // this service: kind 18
//   InitializeDevUtils();
//   if (ShowHelpIfRequested()) return 0;
//   ...                                          // application runs
//   FinalizeDevUtils();
// Tests call the pair (or a single unit's pair) around what they exercise.
//
// Thread-safety: call from the main thread; both are idempotent.
#pragma once

namespace zenta {

void InitializeDevUtils();
void FinalizeDevUtils();

}  // namespace zenta
