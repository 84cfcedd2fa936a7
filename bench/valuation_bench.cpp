// The valuation on generated portfolios: summary (with its refreshes, which
// find nothing to change), daily history, period report and the daily CSV.
#include <benchmark/benchmark.h>

#include "calc/history.hpp"
#include "calc/items.hpp"
#include "calc/report.hpp"
#include "calc/snapshot.hpp"
#include "calc/summary.hpp"
#include "portfolios.hpp"
#include "server/routes.hpp"
#include "util/dates.hpp"

using namespace zentavo;
using zentavo::bench::portfolio;

namespace {

const char* const SIZES[] = {"small", "medium", "large"};

void BM_Summary(benchmark::State& state) {
    const auto& p = portfolio(SIZES[state.range(0)]);
    auto conn = connect_path(p.db_path);
    for (auto _ : state) benchmark::DoNotOptimize(summary(*conn, p.shape.end));
    state.SetLabel(p.shape.name);
}
BENCHMARK(BM_Summary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same with the three refreshes run in full every time, as after any
// change to the database (they still find nothing to change).
void BM_SummaryRefreshing(benchmark::State& state) {
    const auto& p = portfolio(SIZES[state.range(0)]);
    auto conn = connect_path(p.db_path);
    for (auto _ : state) {
        clear_snapshots();  // forget that the records were settled
        benchmark::DoNotOptimize(summary(*conn, p.shape.end));
    }
    state.SetLabel(p.shape.name);
}
BENCHMARK(BM_SummaryRefreshing)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// History of the large portfolio over `days` days back from its last day.
void BM_History(benchmark::State& state) {
    const auto& p = portfolio("large");
    auto conn = connect_path(p.db_path);
    for (auto _ : state) benchmark::DoNotOptimize(history(*conn, p.shape.end, state.range(0)));
    state.SetLabel("large");
}
BENCHMARK(BM_History)->Arg(365)->Arg(1827)->Unit(benchmark::kMillisecond);

// History as the endpoint answers it, written as JSON.
void BM_HistoryJson(benchmark::State& state) {
    const auto& p = portfolio("large");
    auto conn = connect_path(p.db_path);
    for (auto _ : state) benchmark::DoNotOptimize(dump_json(history_json(history(*conn, p.shape.end, 1827))));
    state.SetLabel("large");
}
BENCHMARK(BM_HistoryJson)->Unit(benchmark::kMillisecond);

// Report over the whole five years of the large portfolio, with its daily table.
void BM_Report5y(benchmark::State& state) {
    const auto& p = portfolio("large");
    auto conn = connect_path(p.db_path);
    const std::string start = add_days(p.shape.end, -1826);
    for (auto _ : state) benchmark::DoNotOptimize(report(*conn, p.shape.end, start, p.shape.end, "all"));
    state.SetLabel("large");
}
BENCHMARK(BM_Report5y)->Unit(benchmark::kMillisecond);

// The CSV download (day layout, five years): connection, report and file.
void BM_DailyCsv5y(benchmark::State& state) {
    const auto& p = portfolio("large");
    register_all_endpoints();
    set_data_dir_for_tests(p.dir);
    set_today_override(p.shape.end);
    const Query q{{"start", {add_days(p.shape.end, -1826)}}, {"end", {p.shape.end}}, {"kind", {"daily"}}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        Response r = routes().report_csv(Request{}, q);
        bytes = r.body.size();
        benchmark::DoNotOptimize(r);
    }
    set_today_override(std::nullopt);
    state.counters["csv_kB"] = static_cast<double>(bytes) / 1024.0;
    state.SetLabel("large");
}
BENCHMARK(BM_DailyCsv5y)->Unit(benchmark::kMillisecond);

// Building the asset items alone (records, market data of one year).
void BM_BuildItems(benchmark::State& state) {
    const auto& p = portfolio("large");
    auto conn = connect_path(p.db_path);
    const DateRange range{add_days(p.shape.end, -365), p.shape.end};
    for (auto _ : state) benchmark::DoNotOptimize(build_items(*conn, range));
    state.SetLabel("large");
}
BENCHMARK(BM_BuildItems)->Unit(benchmark::kMillisecond);

}  // namespace
