// UpdateFile merging a large INI file with a few changed keys (the merge
// should grow no faster than n log n), and a read through the registry INI
// store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Common/source/ZentaIniFile.h"
#include "Common/source/ZentaRegIniFile.h"

namespace {

using zenta::TZentaIniFile;

// Uses /tmp when TMPDIR is unset or empty. mkdtemp fills in the X's within templ and creates the
// folder; if it fails, the result is an empty string.
std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zenta-bench-XXXXXX";
  char* made = mkdtemp(templ.data());
  return made ? std::string(made) : std::string();
}

constexpr int KeysPerSection = 100;

void BM_UpdateFileMerge(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  std::string dir = MakeTempDir(), path = dir + "/bench.ini";
  {
    // The inner block closes the stream, so the whole file is written before TZentaIniFile opens
    // it.
    std::ofstream out(path);
    for (int k = 0; k < keys; ++k) {
      if (k % KeysPerSection == 0) out << "[Section" << k / KeysPerSection << "]\n";
      out << "Key" << k << "=value of key " << k << "\n";
    }
  }
  int round = 0;
  for (auto _ : state) {
    // Opening the file and setting the keys stay untimed; UpdateFile and the destruction of ini
    // are measured.
    state.PauseTiming();
    TZentaIniFile ini(path);
    ++round;
    // 100 changed keys spread over the file.
    for (int c = 0; c < 100; ++c) {
      // With 10000 keys the step is 100, so c = 99 gives Key9900 in Section99. The names follow
      // the same formula as the generated file, so the merge changes existing keys instead of
      // adding new ones.
      int k = c * (keys / 100);
      // The round number makes the values differ from those the previous iteration left in the
      // file.
      ini.WriteString("Section" + std::to_string(k / KeysPerSection), "Key" + std::to_string(k),
                      "round " + std::to_string(round));
    }
    state.ResumeTiming();
    ini.UpdateFile();
  }
  state.SetComplexityN(keys);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpdateFileMerge)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_RegistryIniRead(benchmark::State& state) {
  std::string dir = MakeTempDir();
  // Must precede the writer, so that the registry data lands in the temporary folder.
  setenv("ZENTA_STATE_DIR", dir.c_str(), 1);
  zenta::TZentaRegIniFile writer(zenta::HKEY_LOCAL_MACHINE,
                                 "SYSTEM\\CurrentControlSet\\Services\\Bench\\Parameters");
  writer.WriteString("", "INI", "/srv/zenta/DATABASE.INI");
  writer.WriteInteger("", "Port", 8090);
  // The object is built anew in each iteration, so the time covers construction plus two reads.
  for (auto _ : state) {
    zenta::TZentaRegIniFile ini(zenta::HKEY_LOCAL_MACHINE,
                                "SYSTEM\\CurrentControlSet\\Services\\Bench\\Parameters",
                                zenta::KEY_ALL_ACCESS, true);
    benchmark::DoNotOptimize(ini.ReadString("", "INI", ""));
    benchmark::DoNotOptimize(ini.ReadInteger("", "Port", 0));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RegistryIniRead)->Unit(benchmark::kMicrosecond);

}  // namespace
