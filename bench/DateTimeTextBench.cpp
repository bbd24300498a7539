/*
 * Times both directions between TDateTime and ISO text: one fixed moment is written under four
 * flag values, and five texts are read, one of them named as rejected.
 */
#include <benchmark/benchmark.h>

#include "Common/source/v16/DateTimeText.h"
#include "platform/core/DateTime.h"

using namespace zenta;

namespace {

// Encoded during static initialisation, so no benchmark pays for it.
const TDateTime kValue = EncodeDateTime({2024, 10, 1, 14, 30, 5, 123});

void BM_DateTimeToISOText(benchmark::State& state) {
  const auto flags = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(DateTimeToISOText(kValue, flags));
}
// 99: SOAP schedule, 1: INI date, 22: INI time, 0: general value.
BENCHMARK(BM_DateTimeToISOText)->Arg(99)->Arg(1)->Arg(22)->Arg(0);

void BM_TryISOTextToDateTime(benchmark::State& state, const char* text) {
  TDateTime value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TryISOTextToDateTime(text, value));
    // The result arrives through a reference, so it is kept alive as well as the returned flag.
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK_CAPTURE(BM_TryISOTextToDateTime, schedule, "2024-10-01T14:30");
BENCHMARK_CAPTURE(BM_TryISOTextToDateTime, basic_date, "20241001");
BENCHMARK_CAPTURE(BM_TryISOTextToDateTime, general, "2024-10-01 14:30:05:123");
BENCHMARK_CAPTURE(BM_TryISOTextToDateTime, zone, "2024-10-01T14:30+03:00");
BENCHMARK_CAPTURE(BM_TryISOTextToDateTime, rejected, "31.12.2024");

}  // namespace
