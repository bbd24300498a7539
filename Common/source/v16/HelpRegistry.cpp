/*
 * Keeps help procedures in a linked list, newest first, and builds the help screen from them. Each
 * walk works on a copy taken under the lock and reversed to registration order, so the procedures
 * run unlocked. Their output is collected in memory first and then filtered line by line into the
 * real stream.
 */
#include "Common/source/v16/HelpRegistry.h"

#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "Common/source/v16/CommandLine.h"
#include "platform/core/Format.h"

namespace zenta {

namespace {

std::mutex gMutex;
THelpNode* gHead = nullptr;  // newest first; guarded by gMutex

std::vector<THelpProc> ProcsOldestFirst() {
  std::vector<THelpProc> procs;
  std::lock_guard<std::mutex> lock(gMutex);
  for (THelpNode* n = gHead; n != nullptr; n = n->Next) procs.push_back(n->Proc);
  return {procs.rbegin(), procs.rend()};
}

}  // namespace

THelpNode* RegisterHelpProc(THelpProc proc) {
  auto* node = new THelpNode;
  node->Proc = proc;
  std::lock_guard<std::mutex> lock(gMutex);
  node->Next = gHead;
  gHead = node;
  return node;
}

void UnregisterHelpProc(THelpProc proc) {
  THelpNode* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Walks over the links rather than the nodes, so removing the head needs no special case.
    for (THelpNode** link = &gHead; *link != nullptr; link = &(*link)->Next) {
      if ((*link)->Proc == proc) {
        found = *link;
        *link = found->Next;
        break;
      }
    }
  }
  delete found;
}

int HelpProcCount() { return static_cast<int>(ProcsOldestFirst().size()); }

bool IsHelpRequested() {
  for (std::string_view name : {"?", "h", "help", "yardim"})
    if (FindSwitch(name)) return true;
  return false;
}

void WriteHelpScreen(std::ostream& out) {
  const std::vector<THelpProc> procs = ProcsOldestFirst();
  std::ostringstream screen;
  for (int kind : {hkHelpSwitch, hkSummary, hkDetails})
    for (THelpProc proc : procs) proc(kind, screen);
  // Several procedures may list the same switch (the help switch itself):
  // the screen shows a switch line once, without the empty line after it.
  std::set<std::string> seen;
  std::istringstream lines(screen.str());
  bool dropped = false;
  for (std::string line; std::getline(lines, line);) {
    // dropped stays true here, so a run of several empty lines after a repeated switch line
    // disappears as a whole.
    if (dropped && line.empty()) continue;
    // Lines count as repeated when the whole text matches; the same switch with another
    // description is shown again. Lines not starting with "/" are never entered in the set.
    dropped = !line.empty() && line[0] == '/' && !seen.insert(line).second;
    if (!dropped) out << line << '\n';
  }
  out.flush();
}

bool ShowHelpIfRequested(std::ostream& out) {
  if (!IsHelpRequested()) return false;
  WriteHelpScreen(out);
  return true;
}

void WriteHelpLine(std::ostream& out, std::string_view switchText, std::string_view description) {
  out << Format("%-20s", switchText) << description << '\n';
}

}  // namespace zenta
