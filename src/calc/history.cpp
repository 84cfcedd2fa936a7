/*
 * Builds the daily value history. The start date is the later of the first record date and today
 * minus `days`. The items are built once over that date range. Each item fills its daily values
 * into a buffer, which is added to one of four category sums. Every day's sums are rounded half to
 * even, and the total adds the rounded values.
 */
#include "calc/history.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "calc/items.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"

namespace zentavo {

namespace {

// Item types other than stock, fund and bank all count as "other" (index 3).
int category(const std::string& type) {
    if (type == "stock") return 0;
    if (type == "fund") return 1;
    if (type == "bank") return 2;
    return 3;
}

std::int64_t rounded(double v) { return static_cast<std::int64_t>(round_half_even(v)); }

}  // namespace

std::vector<HistoryRow> history(Connection& conn, std::string_view today, std::int64_t days) {
    const auto first = first_date(conn);
    if (!first) return {};
    const auto now = parse_date(today);
    if (!now) throw std::invalid_argument("not a date: '" + std::string(today) + "'");
    // today - days, kept inside the years 1..9999 that the text form can hold.
    const std::int64_t now_n = std::chrono::sys_days(*now).time_since_epoch().count();
    const std::int64_t min_n = std::chrono::sys_days(std::chrono::year(1) / 1 / 1).time_since_epoch().count();
    std::string start = *first;
    if (days < 0) return {};
    // Dates compare as text, so max picks the later start: with days 365 and a first record two
    // years back, the start is today minus 365.
    if (days <= now_n - min_n) start = std::max(start, add_days(today, -static_cast<int>(days)));

    const std::vector<std::string> dates = _dates(start, today);
    if (dates.empty()) return {};
    ItemList items = build_items(conn, DateRange{dates.front(), dates.back()});

    const std::size_t n = dates.size();
    std::vector<double> sums[4];
    for (auto& s : sums) s.assign(n, 0.0);
    std::vector<double> buf(n);
    // Item by item; every day's sums still add the items in item order.
    for (const auto& item : items) {
        // The buffer receives one value per date, for all n dates.
        item->values(dates, buf.data());
        std::vector<double>& s = sums[category(item->type)];
        for (std::size_t d = 0; d < n; ++d) s[d] += buf[d];
    }
    std::vector<HistoryRow> rows(n);
    for (std::size_t d = 0; d < n; ++d) {
        HistoryRow& r = rows[d];
        r.stock = rounded(sums[0][d]);
        r.fund = rounded(sums[1][d]);
        r.bank = rounded(sums[2][d]);
        r.other = rounded(sums[3][d]);
        // The total sums the rounded parts, so it can differ from rounding the raw sum: 0.5 stock
        // and 0.5 fund round to 0 each, total 0, while 1.0 rounded would be 1.
        r.total = r.stock + r.fund + r.bank + r.other;
        r.date = dates[d];
    }
    return rows;
}

Json history_json(const std::vector<HistoryRow>& rows) {
    Json out = Json::array();
    for (const HistoryRow& r : rows) {
        Json row = Json::object();
        row["stock"] = r.stock;
        row["fund"] = r.fund;
        row["bank"] = r.bank;
        row["other"] = r.other;
        row["total"] = r.total;
        row["date"] = r.date;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace zentavo
