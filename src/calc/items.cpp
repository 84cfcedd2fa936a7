/*
 * Builds the asset items that value each holding on any day. build_items reads the item records
 * once through a snapshot, loads each stock's closing prices once for all its accounts, and loads
 * each currency's rate series once for all items in that currency. Stock and fund items replay
 * their records with incremental walks and price them with series cursors, so asking value() for
 * ascending days stays cheap; bank and other holdings read a dated amount series. Every item holds
 * the shared records pointer because it keeps only references into those records. filter_items,
 * account_labels, first_date and _dates help callers choose the items and days to ask about.
 */
#include "calc/items.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <map>
#include <set>
#include <stdexcept>

#include "calc/fields.hpp"
#include "calc/item_records.hpp"
#include "calc/positions.hpp"
#include "calc/snapshot.hpp"
#include "calc/row_reader.hpp"
#include "calc/series.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

namespace zentavo {

// Unknown types, the empty one included, give an empty view; the views returned point at string
// literals and stay valid after the call.
std::string_view type_name(std::string_view type) {
    if (type == "stock") return "股票";
    if (type == "fund") return "基金";
    if (type == "bank") return "銀行存款";
    if (type == "other") return "債券與其他";
    return {};
}

// Writes one value per day and advances `out`, so the caller must provide at least days.size()
// slots; ascending days let each item's cursors move forward only.
void AssetItem::values(const std::vector<std::string>& days, double* out) {
    for (const std::string& d : days) *out++ = value(d);
}

namespace {

// The period is half-open: a date exactly equal to `a` is left out and one equal to `b` counts.
// Plain string comparison orders ISO YYYY-MM-DD dates correctly.
bool in_period(std::string_view date, std::string_view a, std::string_view b) { return a < date && date <= b; }

// Market data of one build: price series from the shared store, exchange
// rates (few and sparse) read whole, once per currency.
class SeriesLoader {
public:
    // from_ is the range's first day, or empty without a range, and is passed as the start of
    // every price load.
    SeriesLoader(Connection& conn, const std::optional<DateRange>& range)
        : conn_(conn), from_(range ? range->first : std::string()), snapshot_(conn) {}

    std::shared_ptr<const Series> load(const char* kind, const std::string& code) {
        return snapshot_.prices(kind, code, from_);
    }
    Snapshot& snapshot() { return snapshot_; }

    // One shared rate series per currency; null for TWD (and no currency).
    std::shared_ptr<const RateSeries> rates(const std::string& currency) {
        // Checked first, so items in the same currency get the same pointer without a second
        // snapshot lookup.
        auto it = rates_.find(currency);
        if (it != rates_.end()) return it->second;
        // On a snapshot miss the lambda reads the series with fx_series; the prefixed key keeps
        // rate entries apart from the "items" entry.
        auto shared = snapshot_.get<RateSeries>("fx\x1f" + currency, [&] { return fx_series(conn_, currency); });
        rates_.emplace(currency, shared);
        return shared;
    }

private:
    Connection& conn_;
    std::string from_;
    Snapshot snapshot_;
    std::map<std::string, std::shared_ptr<const RateSeries>> rates_;
};

// The rate of a currency on ascending days: 1.0 without a series, else the
// latest rate on or before the day, the first one before any; a currency
// without any rate counts 0.
class RateCursor {
public:
    explicit RateCursor(std::shared_ptr<const RateSeries> rates)
        : rates_(std::move(rates)), cursor_(*rates_ ? std::optional<SeriesCursor>(SeriesCursor(**rates_)) : std::nullopt) {}
    double on(std::string_view day) {
        if (!cursor_) return 1.0;
        return cursor_->on(day, true).value_or(0.0);
    }
    // A lookup that leaves the walk where it is.
    double at(std::string_view day) const { return fx_on(*rates_, day).value_or(0.0); }

private:
    std::shared_ptr<const RateSeries> rates_;
    std::optional<SeriesCursor> cursor_;
};

// Sums every flow in (a, b]; the flows need not be sorted since each is tested, and an empty list
// or a period without flows gives 0.
double flow_sum(const std::vector<Flow>& flows, std::string_view a, std::string_view b) {
    double n = 0.0;
    for (const auto& f : flows)
        if (in_period(f.date, a, b)) n += f.amount;
    return n;
}

// One stock in one account: walk_ replays that account's trade events, and close_ walks the
// stock's closing prices, which all accounts of the stock share.
class StockItem final : public AssetItem {
public:
    StockItem(std::shared_ptr<const ItemRecords> base, const StockAccountRecords& records,
              std::shared_ptr<const Series> closes)
        : base_(std::move(base)), records_(records), walk_(records.events), closes_(std::move(closes)), close_(*closes_) {}

    double value(std::string_view day) override {
        const StockPosition& p = walk_.at(day);
        // A position of zero or negative shares is worth 0 whatever the price.
        if (p.shares <= 0) return 0.0;
        const auto close = close_.on(day);
        // Shares times the day's close, e.g. 1,000 shares at 50.5 give 50,500; with no close yet,
        // the position's remaining cost stands in as the value.
        return close ? p.shares * *close : p.cost;
    }
    std::optional<double> net_in(std::string_view a, std::string_view b) override {
        // Never nullopt: the account's recorded flows in (a, b], 0 when there are none.
        return flow_sum(records_.flows, a, b);
    }
    double income(std::string_view a, std::string_view b) override { return flow_sum(records_.incomes, a, b); }

private:
    std::shared_ptr<const ItemRecords> base_;  // keeps records_ alive
    // A reference into *base_, valid only while base_ holds the records.
    const StockAccountRecords& records_;
    StockWalk walk_;
    std::shared_ptr<const Series> closes_;
    SeriesCursor close_;
};

class FundItem final : public AssetItem {
public:
    FundItem(std::shared_ptr<const ItemRecords> base, const FundRecords& records, std::shared_ptr<const Series> navs,
             std::shared_ptr<const RateSeries> rates)
        : base_(std::move(base)), records_(records), walk_(records), cost_walk_(records), navs_(std::move(navs)),
          nav_(*navs_), rate_(std::move(rates)) {}

    double value(std::string_view day) override {
        const FundPosition& p = walk_.at(day);
        if (p.units <= 0) return 0.0;
        const auto nav = nav_.on(day);
        if (!nav) return p.cost;
        // Converted to TWD with the day's rate: 120.5 units at NAV 10.2 and rate 31.0 give
        // 38,102.1. With no NAV yet, the cost is returned as it stands, without a rate.
        return p.units * *nav * rate_.on(day);
    }
    std::optional<double> net_in(std::string_view a, std::string_view b) override {
        // Money put in is the change in remaining cost: cost 10,000 at a and 13,000 at b give
        // 3,000, so sells lower it and a calibration's cost replaces it. Reading a before b keeps
        // the cost walk moving forward when a <= b.
        const double at_a = cost_walk_.at(a).cost;
        return cost_walk_.at(b).cost - at_a;
    }
    double income(std::string_view a, std::string_view b) override { return flow_sum(records_.incomes, a, b); }

private:
    std::shared_ptr<const ItemRecords> base_;
    const FundRecords& records_;
    FundWalk walk_;
    FundWalk cost_walk_;  // for net_in, so the value walk keeps its place
    std::shared_ptr<const Series> navs_;
    SeriesCursor nav_;
    RateCursor rate_;
};

// A bank account or other holding: a dated series of amounts in a currency.
class SeriesItem : public AssetItem {
public:
    SeriesItem(std::shared_ptr<const ItemRecords> base, const Series& amounts, std::shared_ptr<const RateSeries> rates)
        : base_(std::move(base)), amount_(amounts), rate_(std::move(rates)) {}

    double value(std::string_view day) override {
        const auto v = amount_.on(day);
        // A missing or zero amount returns 0 before the rate cursor is consulted.
        if (!v || *v == 0.0) return 0.0;
        return *v * rate_.on(day);
    }
    // Series holdings record no income.
    double income(std::string_view, std::string_view) override { return 0.0; }

protected:
    std::shared_ptr<const ItemRecords> base_;
    SeriesCursor amount_;
    RateCursor rate_;
};

class BankItem final : public SeriesItem {
public:
    using SeriesItem::SeriesItem;
    // nullopt tells callers that balances alone give no figure for money put in.
    std::optional<double> net_in(std::string_view, std::string_view) override { return std::nullopt; }
};

class OtherItem final : public SeriesItem {
public:
    OtherItem(std::shared_ptr<const ItemRecords> base, const OtherRecords& records,
              std::shared_ptr<const RateSeries> rates)
        : SeriesItem(base, records.values, std::move(rates)), records_(records) {}

    std::optional<double> net_in(std::string_view a, std::string_view b) override {
        // The purchase is the only money put in: its cost converted at the buy date's rate when
        // that date falls in (a, b], e.g. cost 1,000 at rate 30.0 gives 30,000, otherwise 0. at()
        // is used so the value walk's rate cursor keeps its place.
        if (records_.buy_date && in_period(*records_.buy_date, a, b))
            return records_.cost * rate_.at(*records_.buy_date);
        return 0.0;
    }

private:
    const OtherRecords& records_;
};

}  // namespace

ItemList build_items(Connection& conn, const std::optional<DateRange>& range) {
    SeriesLoader loader(conn, range);
    const std::shared_ptr<const ItemRecords> base =
        loader.snapshot().get<ItemRecords>("items", [&] { return read_item_records(conn); });
    ItemList items;
    for (const StockRecords& stock : base->stocks) {
        // Loaded once per stock and shared by the items of all its accounts.
        const std::shared_ptr<const Series> closes = loader.load("stock", stock.code);
        for (const StockAccountRecords& acct : stock.accounts) {
            auto item = std::make_unique<StockItem>(base, acct, closes);
            item->key = "stock:" + stock.code + ":" + acct.account;
            item->type = "stock";
            item->account = acct.account;
            item->name = stock.label;
            items.push_back(std::move(item));
        }
    }
    for (const FundRecords& f : base->funds) {
        auto item = std::make_unique<FundItem>(base, f, loader.load("fund", f.code), loader.rates(f.currency));
        item->key = "fund:" + std::to_string(f.id);
        item->type = "fund";
        item->account = f.account;
        item->name = f.name;
        items.push_back(std::move(item));
    }
    for (const BankRecords& b : base->banks) {
        // A bank item is built from its balance series alone and keeps no records reference of its
        // own.
        auto item = std::make_unique<BankItem>(base, b.balances, loader.rates(b.currency));
        item->key = "bank:" + std::to_string(b.id);
        item->type = "bank";
        item->account = b.label;
        item->name = b.label;
        items.push_back(std::move(item));
    }
    for (const OtherRecords& o : base->others) {
        auto item = std::make_unique<OtherItem>(base, o, loader.rates(o.currency));
        item->key = "other:" + std::to_string(o.id);
        item->type = "other";
        item->account = o.account;
        item->name = o.name;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> account_labels(const ItemList& items) {
    // The set drops duplicates and orders the labels ascending; items without an account are
    // skipped.
    std::set<std::string> labels;
    for (const auto& item : items)
        if (!item->account.empty()) labels.insert(item->account);
    return {labels.begin(), labels.end()};
}

// Takes the list by value and moves the matching items out; items that do not match are destroyed
// with `items` on return.
ItemList filter_items(ItemList items, std::string_view scope) {
    if (scope.empty() || scope == "all") return items;
    const auto colon = scope.find(':');
    const std::string_view kind = scope.substr(0, colon);
    // Only the first colon splits, so "item:stock:A:B" compares the whole key "stock:A:B"; without
    // a colon the value is empty.
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : scope.substr(colon + 1);
    // A pointer to member picks the string field the scope compares, so one loop serves all three
    // kinds.
    const std::string AssetItem::*field = nullptr;
    if (kind == "type") field = &AssetItem::type;
    else if (kind == "acct") field = &AssetItem::account;
    else if (kind == "item") field = &AssetItem::key;
    else return items;
    ItemList kept;
    for (auto& item : items)
        if ((*item).*field == value) kept.push_back(std::move(item));
    return kept;
}

std::optional<std::string> first_date(Connection& conn) {
    std::optional<std::string> first;
    for (const char* sql : {"SELECT MIN(date) FROM stock_tx", "SELECT MIN(date) FROM fund_tx",
                            "SELECT MIN(date) FROM fund_calib", "SELECT MIN(date) FROM balances",
                            "SELECT MIN(date) FROM other_values", "SELECT MIN(buy_date) FROM others"}) {
        conn.each(sql, {}, [&](SQLite::Statement& st) {
            // Each query yields one row, and MIN over an empty table is NULL, which is skipped.
            if (st.getColumn(0).isNull()) return;
            std::string d = st.getColumn(0).getString();
            // Dates compare as strings, which orders ISO dates correctly.
            if (!first || d < *first) first = std::move(d);
        });
    }
    return first;
}

std::vector<std::string> _dates(std::string_view start, std::string_view end) {
    const auto a = parse_date(start);
    const auto b = parse_date(end);
    // Both ends are checked before any day is produced, so a bad end throws even when start is
    // fine.
    if (!a) throw std::invalid_argument("not a date: '" + std::string(start) + "'");
    if (!b) throw std::invalid_argument("not a date: '" + std::string(end) + "'");
    std::vector<std::string> out;
    // Stepping through sys_days rolls over month and year ends: from the 30th of a 30-day month to
    // the 2nd of the next gives three days. A start after end never enters the loop.
    for (std::chrono::sys_days d{*a}; d <= std::chrono::sys_days{*b}; d += std::chrono::days(1))
        out.push_back(format_date(d));
    return out;
}

}  // namespace zentavo
