#include "calc/items.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <map>
#include <set>
#include <stdexcept>

#include "calc/fields.hpp"
#include "calc/positions.hpp"
#include "calc/price_cache.hpp"
#include "calc/row_reader.hpp"
#include "calc/series.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

namespace zentavo {

std::string_view type_name(std::string_view type) {
    if (type == "stock") return "股票";
    if (type == "fund") return "基金";
    if (type == "bank") return "銀行存款";
    if (type == "other") return "債券與其他";
    return {};
}

void AssetItem::values(const std::vector<std::string>& days, double* out) {
    for (const std::string& d : days) *out++ = value(d);
}

namespace {

bool in_period(std::string_view date, std::string_view a, std::string_view b) { return a < date && date <= b; }

// Market data of one build: price series from the shared store, exchange
// rates (few and sparse) read whole, once per currency.
class SeriesLoader {
public:
    SeriesLoader(Connection& conn, const std::optional<DateRange>& range)
        : conn_(conn), from_(range ? range->first : std::string()), prices_(conn) {}

    std::shared_ptr<const Series> load(const char* kind, const std::string& code) {
        return prices_.series(kind, code, from_);
    }

    // One shared rate series per currency; null for TWD (and no currency).
    std::shared_ptr<const RateSeries> rates(const std::string& currency) {
        auto it = rates_.find(currency);
        if (it != rates_.end()) return it->second;
        auto shared = std::make_shared<const RateSeries>(fx_series(conn_, currency));
        rates_.emplace(currency, shared);
        return shared;
    }

private:
    Connection& conn_;
    std::string from_;
    PriceSeriesSource prices_;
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

struct Flow {
    std::string date;
    double amount;
};

class StockItem final : public AssetItem {
public:
    // `events` sorted as stock_events sorts them; `flows` the trades' money
    // (+ cost of a buy, - proceeds of a sell) and `incomes` the net cash of the
    // counting dividend records, each in record order.
    StockItem(std::vector<StockEvent> events, std::vector<Flow> flows, std::vector<Flow> incomes,
              std::shared_ptr<const Series> closes)
        : replay_(std::move(events)), closes_(std::move(closes)), close_(*closes_), flows_(std::move(flows)),
          incomes_(std::move(incomes)) {}

    double value(std::string_view day) override {
        const StockPosition& p = replay_.at(day);
        if (p.shares <= 0) return 0.0;
        const auto close = close_.on(day);
        return close ? p.shares * *close : p.cost;
    }
    std::optional<double> net_in(std::string_view a, std::string_view b) override { return sum(flows_, a, b); }
    double income(std::string_view a, std::string_view b) override { return sum(incomes_, a, b); }

private:
    static double sum(const std::vector<Flow>& flows, std::string_view a, std::string_view b) {
        double n = 0.0;
        for (const auto& f : flows)
            if (in_period(f.date, a, b)) n += f.amount;
        return n;
    }
    StockReplay replay_;
    std::shared_ptr<const Series> closes_;
    SeriesCursor close_;
    std::vector<Flow> flows_;
    std::vector<Flow> incomes_;
};

// A fund's records as the fund replay reads them.
struct FundRecords {
    std::vector<FundEvent> events;     // buys, sells and reinvestments, in record order
    std::vector<Calibration> calibs;   // in record order
    std::vector<Flow> incomes;         // net cash of the counting distributions, by pay date
};

// Units and cost of a fund on ascending days, exactly as a replay from the
// start gives them: from the latest calibration on or before the day, then
// the events after it (a reinvestment, id 0, before the transactions of its
// date). A day earlier than the last one starts again.
class FundWalk {
public:
    explicit FundWalk(const FundRecords& r) : events_(r.events), calibs_(r.calibs) {
        std::stable_sort(events_.begin(), events_.end(), [](const FundEvent& a, const FundEvent& b) {
            return std::tie(a.date, a.id) < std::tie(b.date, b.id);
        });
        std::stable_sort(calibs_.begin(), calibs_.end(), [](const Calibration& a, const Calibration& b) {
            return std::tie(a.date, a.id) < std::tie(b.date, b.id);
        });
    }

    const FundPosition& at(std::string_view day) {
        if (started_ && day < std::string_view(day_)) {
            next_event_ = next_calib_ = 0;
            pos_ = {};
        }
        started_ = true;
        day_.assign(day);
        const Calibration* latest = nullptr;
        while (next_calib_ < calibs_.size() && calibs_[next_calib_].date <= day) latest = &calibs_[next_calib_++];
        if (latest) {
            pos_ = {latest->units, latest->cost};
            while (next_event_ < events_.size() && events_[next_event_].date <= latest->date) ++next_event_;
        }
        for (; next_event_ < events_.size() && events_[next_event_].date <= day; ++next_event_) {
            const FundEvent& e = events_[next_event_];
            switch (e.kind) {
                case FundEvent::reinvest: pos_.units += e.units; break;
                case FundEvent::buy:
                    pos_.units += e.units;
                    pos_.cost += e.amount;
                    break;
                case FundEvent::sell:
                    if (pos_.units > 0) {
                        const double q = std::min(e.units, pos_.units);
                        pos_.cost -= (pos_.cost * q) / pos_.units;
                        pos_.units -= q;
                    }
                    break;
            }
        }
        return pos_;
    }

private:
    std::vector<FundEvent> events_;
    std::vector<Calibration> calibs_;
    std::size_t next_event_ = 0;
    std::size_t next_calib_ = 0;
    FundPosition pos_;
    std::string day_;
    bool started_ = false;
};

class FundItem final : public AssetItem {
public:
    FundItem(const FundRecords& records, std::shared_ptr<const Series> navs, std::shared_ptr<const RateSeries> rates)
        : walk_(records), cost_walk_(records), navs_(std::move(navs)), nav_(*navs_), rate_(std::move(rates)),
          incomes_(records.incomes) {}

    double value(std::string_view day) override {
        const FundPosition& p = walk_.at(day);
        if (p.units <= 0) return 0.0;
        const auto nav = nav_.on(day);
        if (!nav) return p.cost;
        return p.units * *nav * rate_.on(day);
    }
    std::optional<double> net_in(std::string_view a, std::string_view b) override {
        const double at_a = cost_walk_.at(a).cost;
        return cost_walk_.at(b).cost - at_a;
    }
    double income(std::string_view a, std::string_view b) override {
        double n = 0.0;
        for (const auto& f : incomes_)
            if (in_period(f.date, a, b)) n += f.amount;
        return n;
    }

private:
    FundWalk walk_;
    FundWalk cost_walk_;  // for net_in, so the value walk keeps its place
    std::shared_ptr<const Series> navs_;
    SeriesCursor nav_;
    RateCursor rate_;
    std::vector<Flow> incomes_;
};

// A bank account or other holding: a dated series of amounts in a currency.
class SeriesItem : public AssetItem {
public:
    SeriesItem(Series amounts, std::shared_ptr<const RateSeries> rates)
        : amounts_(std::move(amounts)), amount_(amounts_), rate_(std::move(rates)) {}

    double value(std::string_view day) override {
        const auto v = amount_.on(day);
        if (!v || *v == 0.0) return 0.0;
        return *v * rate_.on(day);
    }
    double income(std::string_view, std::string_view) override { return 0.0; }

protected:
    Series amounts_;
    SeriesCursor amount_;
    RateCursor rate_;
};

class BankItem final : public SeriesItem {
public:
    using SeriesItem::SeriesItem;
    std::optional<double> net_in(std::string_view, std::string_view) override { return std::nullopt; }
};

class OtherItem final : public SeriesItem {
public:
    OtherItem(Series amounts, std::shared_ptr<const RateSeries> rates, std::optional<std::string> buy_date, double cost)
        : SeriesItem(std::move(amounts), std::move(rates)), buy_date_(std::move(buy_date)), cost_(cost) {}

    std::optional<double> net_in(std::string_view a, std::string_view b) override {
        if (buy_date_ && in_period(*buy_date_, a, b)) return cost_ * rate_.at(*buy_date_);
        return 0.0;
    }

private:
    std::optional<std::string> buy_date_;
    double cost_;
};

// The trades and dividend records of one code, read without building row
// records (the valuation reads every trade of the portfolio).
struct StockTrade {
    StockEvent event;
    std::string account;  // empty when none was recorded
};

struct StockDividend {
    std::int64_t id = 0;
    std::string ex_date;
    std::string kind;
    double stock_shares = 0.0;
    double net = 0.0;
};

struct CodeRecords {
    std::vector<StockTrade> trades;     // table order
    std::vector<StockDividend> divs;    // newest ex-date first
};

std::map<std::string, CodeRecords> stock_records(Connection& conn) {
    std::map<std::string, CodeRecords> out;
    RowReader t(conn, "SELECT id, code, side, shares, price, fee, date, account FROM stock_tx ORDER BY id");
    CodeRecords* current = nullptr;
    std::string current_code;
    while (t.next()) {
        StockTrade trade;
        trade.event.id = t.id(0);
        trade.event.order = 0;
        trade.event.buy = t.text(2) == "buy";
        trade.event.shares = t.num(3);
        trade.event.price = t.num(4);
        trade.event.fee = t.num(5);
        trade.event.date = t.text(6);
        trade.account = t.text(7);
        std::string code = t.text(1);
        if (!current || code != current_code) {
            current = &out[code];
            current_code = std::move(code);
        }
        current->trades.push_back(std::move(trade));
    }
    RowReader d(conn, "SELECT id, code, ex_date, stock_shares, net, kind FROM stock_div ORDER BY ex_date DESC");
    while (d.next()) {
        auto it = out.find(d.text(1));
        if (it == out.end()) continue;  // no trades: no item
        it->second.divs.push_back({d.id(0), d.text(2), d.text(5), d.num(3), d.num(4)});
    }
    return out;
}

// Trades and the counting stock dividends in replay order (date, trades
// before dividends, id), as the position replay orders them.
std::vector<StockEvent> replay_events(std::vector<StockEvent> events, const std::vector<StockDividend>& divs) {
    for (const StockDividend& d : divs) {
        if (d.stock_shares == 0.0 || d.kind == "skip") continue;
        StockEvent e;
        e.date = d.ex_date;
        e.order = 1;
        e.id = d.id;
        e.buy = true;
        e.shares = d.stock_shares;
        events.push_back(std::move(e));
    }
    std::stable_sort(events.begin(), events.end(), [](const StockEvent& a, const StockEvent& b) {
        return std::tie(a.date, a.order, a.id) < std::tie(b.date, b.order, b.id);
    });
    return events;
}

// One account's share of a code's dividend records when the code is held in
// several accounts: for each counting record, oldest first, the account's
// fraction of the shares held on the eve of the ex-date (its own share of
// earlier stock dividends included), applied unrounded to the dividend shares
// and the net cash.
std::vector<StockDividend> allocated(const std::vector<StockEvent>& all_trades, const std::vector<StockEvent>& mine,
                                     const std::vector<StockDividend>& divs) {
    std::vector<const StockDividend*> ordered;
    for (const auto& d : divs) ordered.push_back(&d);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const StockDividend* a, const StockDividend* b) { return a->ex_date < b->ex_date; });
    StockReplay total_replay(replay_events(all_trades, divs));
    std::vector<StockDividend> result;
    for (const StockDividend* d : ordered) {
        if (d->kind == "skip") continue;
        const std::string eve = add_days(d->ex_date, -1);
        const double total = total_replay.at(eve).shares;
        const double held = StockReplay(replay_events(mine, result)).at(eve).shares;
        if (total <= 0 || held <= 0) continue;
        const double frac = held / total;
        result.push_back({d->id, d->ex_date, d->kind, d->stock_shares * frac, d->net * frac});
    }
    return result;
}

std::string joined_label(const std::string& a, const std::string& b) { return trim(a + " " + b); }

// Rows of a query grouped by an integer column, each group in query order.
std::map<std::int64_t, std::vector<Row>> grouped(Connection& conn, std::string_view sql, const char* by) {
    std::map<std::int64_t, std::vector<Row>> out;
    for (Row& r : conn.rows(sql)) {
        const std::int64_t id = field_id(r, by);
        out[id].push_back(std::move(r));
    }
    return out;
}

Series dated_series(const std::vector<Row>& rows, const char* column) {
    std::vector<std::pair<std::string, double>> pairs;
    pairs.reserve(rows.size() + 1);
    for (const Row& r : rows) pairs.emplace_back(field_text(r, "date"), field_num(r, column));
    return Series(std::move(pairs));
}

const std::vector<Row>& group_of(const std::map<std::int64_t, std::vector<Row>>& groups, std::int64_t id) {
    static const std::vector<Row> none;
    auto it = groups.find(id);
    return it == groups.end() ? none : it->second;
}

}  // namespace

ItemList build_items(Connection& conn, const std::optional<DateRange>& range) {
    ItemList items;
    SeriesLoader loader(conn, range);

    std::map<std::string, std::string> names;
    for (RowReader r(conn, "SELECT code, name FROM securities"); r.next();) names[r.text(0)] = r.text(1);

    for (const auto& [code, records] : stock_records(conn)) {
        auto it = names.find(code);
        const std::string label = joined_label(code, it == names.end() ? std::string() : it->second);
        const std::shared_ptr<const Series> closes = loader.load("stock", code);
        std::map<std::string, std::vector<const StockTrade*>> accounts;
        std::vector<StockEvent> all_trades;
        for (const StockTrade& t : records.trades) {
            accounts[t.account].push_back(&t);
            all_trades.push_back(t.event);
        }
        for (const auto& [account, trades] : accounts) {
            std::vector<StockEvent> mine;
            std::vector<Flow> flows;
            for (const StockTrade* t : trades) {
                mine.push_back(t->event);
                const StockEvent& e = t->event;
                const double amount = e.shares * e.price;
                flows.push_back({e.date, e.buy ? amount + e.fee : -(amount - e.fee)});
            }
            const std::vector<StockDividend> divs =
                accounts.size() == 1 ? records.divs : allocated(all_trades, mine, records.divs);
            std::vector<Flow> incomes;
            for (const StockDividend& d : divs)
                if (d.kind != "skip") incomes.push_back({d.ex_date, d.net});
            auto item = std::make_unique<StockItem>(replay_events(std::move(mine), divs), std::move(flows),
                                                    std::move(incomes), closes);
            item->key = "stock:" + code + ":" + account;
            item->type = "stock";
            item->account = account;
            item->name = label;
            items.push_back(std::move(item));
        }
    }

    std::map<std::int64_t, FundRecords> funds;
    {
        RowReader r(conn, "SELECT id, fund_id, date, kind, units, amount FROM fund_tx ORDER BY id");
        while (r.next()) {
            const std::string kind = r.text(3);
            if (kind != "buy" && kind != "sell") continue;
            funds[r.id(1)].events.push_back(
                {r.text(2), r.id(0), kind == "buy" ? FundEvent::buy : FundEvent::sell, r.num(4), r.num(5)});
        }
    }
    {
        RowReader r(conn, "SELECT id, fund_id, date, units, cost FROM fund_calib ORDER BY id");
        while (r.next()) funds[r.id(1)].calibs.push_back({r.text(2), r.id(0), r.num(3), r.num(4)});
    }
    {
        RowReader r(conn, "SELECT fund_id, pay_date, reinvest_units, kind, net FROM fund_div ORDER BY id");
        while (r.next()) {
            if (r.text(3) == "skip" || r.is_null(1)) continue;
            FundRecords& f = funds[r.id(0)];
            const std::string pay = r.text(1);
            const double units = r.num(2);
            if (units != 0.0 && !pay.empty()) f.events.push_back({pay, 0, FundEvent::reinvest, units, 0.0});
            f.incomes.push_back({pay, r.num(4)});
        }
    }
    static const FundRecords no_records;
    for (const Row& f : conn.rows("SELECT id, code, name, currency, account FROM funds ORDER BY id")) {
        const std::int64_t id = field_id(f, "id");
        auto it = funds.find(id);
        auto item = std::make_unique<FundItem>(it == funds.end() ? no_records : it->second,
                                               loader.load("fund", field_text(f, "code")),
                                               loader.rates(field_text(f, "currency")));
        item->key = "fund:" + std::to_string(id);
        item->type = "fund";
        item->account = field_text(f, "account");
        if (!field_null(f, "name")) item->name = field_text(f, "name");
        items.push_back(std::move(item));
    }

    const auto balances = grouped(conn, "SELECT account_id, date, balance FROM balances ORDER BY id", "account_id");
    for (const Row& a : conn.rows("SELECT id, bank, name, currency FROM accounts ORDER BY bank, id")) {
        const std::int64_t id = field_id(a, "id");
        auto item = std::make_unique<BankItem>(dated_series(group_of(balances, id), "balance"),
                                               loader.rates(field_text(a, "currency")));
        item->key = "bank:" + std::to_string(id);
        item->type = "bank";
        item->account = joined_label(field_text(a, "bank"), field_text(a, "name"));
        item->name = item->account;
        items.push_back(std::move(item));
    }

    const auto values = grouped(conn, "SELECT other_id, date, value FROM other_values ORDER BY id", "other_id");
    for (const Row& o :
         conn.rows("SELECT id, category, name, currency, cost, buy_date, account FROM others ORDER BY category, id")) {
        const std::int64_t id = field_id(o, "id");
        std::vector<std::pair<std::string, double>> pairs;
        for (const Row& v : group_of(values, id)) pairs.emplace_back(field_text(v, "date"), field_num(v, "value"));
        std::optional<std::string> buy_date;
        const double cost = field_num(o, "cost");
        if (!field_text(o, "buy_date").empty()) {
            buy_date = field_text(o, "buy_date");
            pairs.emplace_back(*buy_date, cost);
        }
        auto item = std::make_unique<OtherItem>(Series(std::move(pairs)), loader.rates(field_text(o, "currency")),
                                                buy_date, cost);
        item->key = "other:" + std::to_string(id);
        item->type = "other";
        item->account = field_text(o, "account");
        item->name = joined_label(field_text(o, "category"), field_text(o, "name"));
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> account_labels(const ItemList& items) {
    std::set<std::string> labels;
    for (const auto& item : items)
        if (!item->account.empty()) labels.insert(item->account);
    return {labels.begin(), labels.end()};
}

ItemList filter_items(ItemList items, std::string_view scope) {
    if (scope.empty() || scope == "all") return items;
    const auto colon = scope.find(':');
    const std::string_view kind = scope.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : scope.substr(colon + 1);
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
            if (st.getColumn(0).isNull()) return;
            std::string d = st.getColumn(0).getString();
            if (!first || d < *first) first = std::move(d);
        });
    }
    return first;
}

std::vector<std::string> _dates(std::string_view start, std::string_view end) {
    const auto a = parse_date(start);
    const auto b = parse_date(end);
    if (!a) throw std::invalid_argument("not a date: '" + std::string(start) + "'");
    if (!b) throw std::invalid_argument("not a date: '" + std::string(end) + "'");
    std::vector<std::string> out;
    for (std::chrono::sys_days d{*a}; d <= std::chrono::sys_days{*b}; d += std::chrono::days(1))
        out.push_back(format_date(d));
    return out;
}

}  // namespace zentavo
