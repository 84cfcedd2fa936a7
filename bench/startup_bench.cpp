#include <benchmark/benchmark.h>

#include "util/json.hpp"

// Placeholder until the portfolio benchmarks land: JSON writing of a small answer.
static void BM_DumpJson(benchmark::State& state) {
    zentavo::Json j = {{"app", "zentavo-v1"}, {"pid", 1234}, {"value", 20.0}};
    for (auto _ : state) benchmark::DoNotOptimize(zentavo::dump_json(j));
}
BENCHMARK(BM_DumpJson);
