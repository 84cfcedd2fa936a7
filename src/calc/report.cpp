/*
 * Builds a period report for the items of a scope. Each kept item gets its start and end value,
 * change, income, net investment and profit, each rounded by round_half_even to a whole number,
 * and becomes one column of a day-by-day table. Items whose figures are all zero are dropped
 * before any row, column or cell is made, so rows, columns and table columns share the same index.
 * Totals add the rounded figures, so they match the rows exactly. to_json turns the result into
 * one JSON object.
 */
#include "calc/report.hpp"

#include <stdexcept>
#include <utility>

#include "calc/items.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"

namespace zentavo {

namespace {

std::int64_t rounded(double v) { return static_cast<std::int64_t>(round_half_even(v)); }

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

PeriodReport report(Connection& conn, std::string_view today, std::string_view start_in, std::string_view end_in,
                    std::string_view scope) {
    // Both bounds are checked as given, before any clipping or swapping.
    for (std::string_view d : {start_in, end_in})
        if (!is_date(d)) throw std::invalid_argument("not a date: '" + std::string(d) + "'");
    std::string start(start_in), end(end_in);
    // ISO dates order correctly as text. Clipping to today happens before the order check.
    if (end > today) end = std::string(today);
    if (start > end) std::swap(start, end);

    PeriodReport rep;
    rep.start = start;
    rep.end = end;
    rep.scope = std::string(scope);
    rep.dates = _dates(start, end);
    // Items are built for the clipped range and then narrowed to the scope.
    ItemList items = filter_items(build_items(conn, DateRange{start, end}), scope);

    std::vector<AssetItem*> kept;
    for (const auto& item : items) {
        const double s = item->value(start);
        const double e = item->value(end);
        const std::optional<double> n = item->net_in(start, end);
        const double inc = item->income(start, end);
        // n is nullopt for items without a net investment, and then counts as zero in this test.
        if (s == 0.0 && e == 0.0 && inc == 0.0 && (!n || *n == 0.0)) continue;
        ReportRow row;
        row.key = item->key;
        row.type = item->type;
        row.type_name = std::string(type_name(item->type));
        row.name = item->name;
        row.account = item->account;
        row.start = rounded(s);
        row.end = rounded(e);
        row.change = rounded(e - s);
        row.income = rounded(inc);
        // Profit exists only with a net investment. It is computed unrounded and rounded once:
        // start 100, end 130, net_in 20 and income 5 give 130 - 100 - 20 + 5 = 15.
        if (n) {
            row.net_in = rounded(*n);
            row.pnl = rounded(e - s - *n + inc);
        }
        rep.items.push_back(std::move(row));
        rep.columns.push_back({item->key, item->name, item->account});
        // kept points into items, which lives until the function returns.
        kept.push_back(item.get());
    }

    const std::size_t days = rep.dates.size();
    const std::size_t cols = kept.size();
    // Laid out by day: the cell of day d and column c sits at d*cols+c, which is the layout
    // day_values reads.
    rep.values.assign(days * cols, 0);
    rep.day_totals.assign(days, 0);
    // One buffer with one slot per date is reused for every column.
    std::vector<double> buf(days);
    for (std::size_t c = 0; c < cols; ++c) {
        kept[c]->values(rep.dates, buf.data());
        for (std::size_t d = 0; d < days; ++d) rep.values[d * cols + c] = rounded(buf[d]);
    }
    // Day totals add the rounded cells, so each total equals the sum of the values shown for that
    // day.
    for (std::size_t d = 0; d < days; ++d) {
        std::int64_t t = 0;
        for (std::size_t c = 0; c < cols; ++c) t += rep.values[d * cols + c];
        rep.day_totals[d] = t;
    }

    ReportTotals& t = rep.totals;
    for (const ReportRow& r : rep.items) {
        t.start += r.start;
        t.end += r.end;
        t.change += r.change;
        t.income += r.income;
        // Only rows with a profit add to net_in. Such rows always carry net_in, so value_or(0)
        // never supplies the zero.
        if (r.pnl) {
            t.net_in += r.net_in.value_or(0);
            t.pnl += *r.pnl;
        }
        // Bank rows are picked by the type text "bank".
        if (r.type == "bank") t.bank_change += r.change;
    }
    return rep;
}

// Absent name, net_in and pnl become JSON null. Each daily entry lists one value per column, in
// column order.
Json PeriodReport::to_json() const {
    Json out = Json::object();
    out["start"] = start;
    out["end"] = end;
    out["scope"] = scope;
    Json rows = Json::array();
    for (const ReportRow& r : items) {
        Json row = Json::object();
        row["key"] = r.key;
        row["type"] = r.type;
        row["type_name"] = r.type_name;
        row["name"] = opt_json(r.name);
        row["account"] = r.account;
        row["start"] = r.start;
        row["end"] = r.end;
        row["change"] = r.change;
        row["net_in"] = opt_json(r.net_in);
        row["income"] = r.income;
        row["pnl"] = opt_json(r.pnl);
        rows.push_back(std::move(row));
    }
    out["items"] = std::move(rows);
    Json cols = Json::array();
    for (const ReportColumn& c : columns) {
        Json col = Json::object();
        col["key"] = c.key;
        col["name"] = opt_json(c.name);
        col["account"] = c.account;
        cols.push_back(std::move(col));
    }
    out["columns"] = std::move(cols);
    Json daily = Json::array();
    for (std::size_t d = 0; d < dates.size(); ++d) {
        Json day = Json::object();
        day["date"] = dates[d];
        day["total"] = day_totals[d];
        Json vals = Json::array();
        const std::int64_t* v = day_values(d);
        for (std::size_t c = 0; c < columns.size(); ++c) vals.push_back(v[c]);
        day["values"] = std::move(vals);
        daily.push_back(std::move(day));
    }
    out["daily"] = std::move(daily);
    Json tot = Json::object();
    tot["start"] = totals.start;
    tot["end"] = totals.end;
    tot["change"] = totals.change;
    tot["net_in"] = totals.net_in;
    tot["income"] = totals.income;
    tot["pnl"] = totals.pnl;
    tot["bank_change"] = totals.bank_change;
    out["totals"] = std::move(tot);
    return out;
}

}  // namespace zentavo
