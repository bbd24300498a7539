#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/LogFacility.h"

using namespace zenta;

namespace {

TLogStream gStream;
std::string gDir;

// One line as a writer writes it (lock, prefix + text, unlock): the line
// reaches the file at every unlock.
void BM_LogLine(benchmark::State& state) {
  if (state.thread_index() == 0) {
    InitializeConstExpander();
    SetLogLevel(1);
    gDir = (std::filesystem::temp_directory_path() / "zenta-bench-XXXXXX").string();
    if (::mkdtemp(gDir.data()) == nullptr) state.SkipWithError("no temporary folder");
    OpenLog(gStream, gDir + "/bench.txt");
  }
  for (auto _ : state) WriteLogLine(gStream, "Update check: version 17.04f is up to date");
  if (state.thread_index() == 0) {
    CloseLog(gStream);
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
