/*
 * Times ExpandConst on three texts, two holding brace constants and one holding none, with
 * InitializeConstExpander called before the timed loop so that its cost stays out.
 */
#include <benchmark/benchmark.h>

#include "Common/source/v16/ConstExpander.h"

using namespace zenta;

namespace {

void BM_ExpandConst(benchmark::State& state, const char* text) {
  InitializeConstExpander();
  for (auto _ : state) benchmark::DoNotOptimize(ExpandConst(text));
}
BENCHMARK_CAPTURE(BM_ExpandConst, database_ini, "{app}\\DATABASE.INI");
BENCHMARK_CAPTURE(BM_ExpandConst, log_file,
                  "{tmp}\\{company}\\LogFiles\\Log_{appexename}_{date:yyyymmddhhnn}.txt");
BENCHMARK_CAPTURE(BM_ExpandConst, plain_text, "C:\\Data\\DATABASE.INI");

}  // namespace
