// Registry value read and write and event appends (committed, from 1 and 4
// threads; goal at least 100,000 entries/s) on the SQLite stores, in a
// temporary state directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/store/EventSource.h"
#include "platform/store/RegistryStore.h"
#include "platform/store/SqliteEventLogStore.h"

using namespace zenta;

namespace {

// A private state directory for the whole run, removed at exit.
struct TBenchStateDir {
  std::string Dir;
  TBenchStateDir() {
    Dir = (std::filesystem::temp_directory_path() / "zenta-bench-XXXXXX").string();
    if (::mkdtemp(Dir.data())) ::setenv("ZENTA_STATE_DIR", Dir.c_str(), 1);
  }
  ~TBenchStateDir() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
} StateDir;

TRegKey BenchKey(IRegistryStore& store) {
  TRegKey key;
  store.CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                  "SYSTEM\\CurrentControlSet\\Services\\Bench\\Parameters", KEY_ALL_ACCESS, key);
  store.SetValue(key, "Port", TRegValue::DWord(8090));
  store.SetValue(key, "IniFileName", TRegValue::String("{app}\\DATABASE.INI"));
  return key;
}

void BM_RegistryQueryValue(benchmark::State& state) {
  auto store = RegistryStore();
  TRegKey key = BenchKey(*store);
  TRegValue v;
  for (auto _ : state) {
    if (store->QueryValue(key, "IniFileName", v)) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RegistryQueryValue);

// Open by path, then read: what a path-based registry read costs.
void BM_RegistryOpenAndQueryValue(benchmark::State& state) {
  auto store = RegistryStore();
  BenchKey(*store);
  TRegValue v;
  for (auto _ : state) {
    TRegKey key;
    if (store->OpenKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE),
                       "SYSTEM\\CurrentControlSet\\Services\\Bench\\Parameters", KEY_READ, key) ||
        store->QueryValue(key, "Port", v))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RegistryOpenAndQueryValue);

void BM_RegistrySetValue(benchmark::State& state) {
  auto store = RegistryStore();
  TRegKey key = BenchKey(*store);
  uint32_t n = 0;
  for (auto _ : state)
    if (store->SetValue(key, "Port", TRegValue::DWord(++n))) state.SkipWithError("set failed");
}
BENCHMARK(BM_RegistrySetValue);

// Reports through event sources into a store without the per-source rate
// limit (it would drop most of them): each iteration reports 1000 entries
// and waits until they are committed, so the rate counts committed entries.
std::shared_ptr<TSqliteEventLogStore> gBenchLog;

void BM_EventAppendCommitted(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gBenchLog = std::make_shared<TSqliteEventLogStore>(StateDir.Dir + "/bench-events.db");
    SetEventLogStore(gBenchLog);
  }
  TEventSource source("Bench" + std::to_string(state.thread_index()));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i)
      if (source.Report(EVENTLOG_INFORMATION_TYPE, 0, 1, "Connection Info from /srv/DATABASE.INI"))
        state.SkipWithError("report failed");
    if (EventLogStore()->Flush()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  if (state.thread_index() == 0) {
    SetEventLogStore(nullptr);
    gBenchLog.reset();
  }
}
BENCHMARK(BM_EventAppendCommitted)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
