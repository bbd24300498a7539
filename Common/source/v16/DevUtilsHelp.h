// The help procedure of the diagnostics library: the help switches
// themselves and the log switches /LogFile and /LogLevel.
//
// The detailed help of /LogFile shows the default log folder and file name
// with their constants expanded. The constant expander lives in its own unit
// and is handed in through SetHelpTextExpander; until then the texts are
// shown unexpanded.
//
// Thread-safety: any thread; the expander is swapped atomically.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace zenta {

void DevUtilsHelpProc(int kind, std::ostream& out);

using THelpTextExpander = std::string (*)(std::string_view text);
// nullptr shows the texts unexpanded.
void SetHelpTextExpander(THelpTextExpander expander);

// Registers DevUtilsHelpProc (once); Finalize removes it.
void InitializeDevUtilsHelp();
void FinalizeDevUtilsHelp();

}  // namespace zenta
