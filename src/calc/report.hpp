#pragma once
// The period report: for each selected asset item its value at the start and
// end of a period, the change, the net investment, the income and the
// investment profit, rounded to whole TWD, with totals and a day-by-day table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

struct ReportRow {
    std::string key;
    std::string type;
    std::string type_name;
    std::optional<std::string> name;
    std::string account;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t change = 0;
    std::optional<std::int64_t> net_in;  // null for bank accounts
    std::int64_t income = 0;
    std::optional<std::int64_t> pnl;     // null for bank accounts
};

struct ReportColumn {
    std::string key;
    std::optional<std::string> name;
    std::string account;
};

struct ReportTotals {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t change = 0;
    std::int64_t net_in = 0;   // over the rows with a profit (all but bank rows)
    std::int64_t income = 0;
    std::int64_t pnl = 0;
    std::int64_t bank_change = 0;
};

struct PeriodReport {
    std::string start;  // the period after clipping to today and ordering
    std::string end;
    std::string scope;  // as given
    std::vector<ReportRow> items;
    std::vector<ReportColumn> columns;  // the kept items, in item order
    std::vector<std::string> dates;     // every day from start to end
    std::vector<std::int64_t> values;   // dates.size() x columns.size(), day by day
    std::vector<std::int64_t> day_totals;
    ReportTotals totals;

    const std::int64_t* day_values(std::size_t day) const { return values.data() + day * columns.size(); }
    // The answer's form: "start", "end", "scope", "items", "columns", "daily", "totals".
    Json to_json() const;
};

// The period (start, end] as a report: end is cut to today, and a start after
// the end swaps the two. Items whose start value, end value, income and net
// investment are all exactly 0 are left out. Reads the records as stored (no
// refresh). Throws std::invalid_argument when start or end is not a date
// YYYY-MM-DD.
PeriodReport report(Connection& conn, std::string_view today, std::string_view start, std::string_view end,
                    std::string_view scope = "all");

}  // namespace zentavo
