// The check-in's own work per call, apart from HTTP and SOAP: the key
// digest, the envelope both ways, and the whole answer with EventLogView off
// (the site values set as on a configured site).
#include <benchmark/benchmark.h>

#include <string>

#include "Common/source/v16/HostServices.h"
#include "webservice/CheckInEnvelope.h"
#include "webservice/CheckInPassPhrase.h"
#include "webservice/ClientCheckIn.h"
#include "webservice/SiteValues.h"

using namespace zenta;

namespace {

const char* const Phrase = "bench-pass-phrase-20";

void BM_KeyDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CheckInKeyOf(Phrase));
}
BENCHMARK(BM_KeyDigest);

void BM_Envelope(benchmark::State& state) {
  const TCheckInKey key = CheckInKeyOf(Phrase);
  const std::string request = "ZCS:DC=corp.example;DBSRV=SRV01\\SQLEXPRESS";
  for (auto _ : state)
    benchmark::DoNotOptimize(DecipherCheckIn(EncipherCheckIn(request, key), key));
}
BENCHMARK(BM_Envelope);

void BM_HostDomain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HostDomain());
}
BENCHMARK(BM_HostDomain);

void BM_AnswerCheckIn(benchmark::State& state) {
  SetCheckInPassPhrase(Phrase);
  ServiceDBServer.Store("(local)\\SQLEXPRESS");
  ServiceMachineID.Store("MID-1");
  EventLogView = false;
  const std::string data =
      EncipherCheckIn("ZCS:DC=" + HostDomain() + ";DBSRV=" + ComputerName() + "\\SQLEXPRESS");
  for (auto _ : state) benchmark::DoNotOptimize(AnswerCheckIn(data));
}
BENCHMARK(BM_AnswerCheckIn)->ThreadRange(1, 2);

}  // namespace
