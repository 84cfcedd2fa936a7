/*
 * Builds the whole portfolio summary for a day: stocks per code and per account, funds, bank
 * accounts, other holdings, totals, warnings and account labels. It first runs the refreshes of
 * derived records (stock dividends, plan purchases and fund dividends). It skips them when the
 * process-wide Settled record shows that the same committed state and the same day already
 * produced no change. Each table is then read once and its rows grouped by code or by owner id.
 * Latest prices and NAVs come through TailSeries and a Snapshot created after the writes that come
 * before its reads. Once a holding's figures are computed, its rows are moved into the output.
 */
#include "calc/summary.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "calc/costs.hpp"
#include "calc/fields.hpp"
#include "calc/fund_dividends.hpp"
#include "calc/item_records.hpp"
#include "calc/plans.hpp"
#include "calc/row_reader.hpp"
#include "calc/series.hpp"
#include "calc/snapshot.hpp"
#include "calc/stock_dividends.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {

// An object with room for `n` fields. Adding a field beyond the room copies
// every field (the keys are const), the large lists included.
Json object_with_room(std::size_t n) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(n);
    return out;
}

// Grows an object's room to `n` fields in one step.
void make_room(Json& obj, std::size_t n) { obj.get_ref<Json::object_t&>().reserve(n); }

// A missing value gives a JSON null, not 0, so the client can tell that there is no price or NAV.
Json opt_value(const std::optional<DatedValue>& v) { return v ? Json(v->value) : Json(nullptr); }
Json opt_date(const std::optional<DatedValue>& v) { return v ? Json(v->date) : Json(nullptr); }

// The last two entries of price series: all that a latest value and the
// change between the last two points need. One statement for all codes; what
// it read is kept in the snapshot store while nothing is committed.
class TailSeries {
public:
    // Rows with a null date or price are left out, and at most the two newest are returned. ?1 is
    // the kind and ?2 the code.
    explicit TailSeries(Connection& conn)
        : reader_(conn,
                  "SELECT date, price FROM prices WHERE kind = ?1 AND code = ?2 AND date IS NOT NULL AND price IS NOT "
                  "NULL ORDER BY date DESC LIMIT 2") {}

    // `snapshot` must have been taken after the last write of this valuation.
    std::shared_ptr<const Series> of(Snapshot& snapshot, const char* kind, const std::string& code) {
        // The key joins the prefix, the kind and the code with a separator character, so the stock
        // and fund series of one code are stored apart.
        return snapshot.get<Series>(std::string("tail\x1f") + kind + "\x1f" + code, [&] {
            // The reader is shared by every code, so it must be reset before it is bound again.
            // This loader runs only when the store has no value for the key.
            reader_.reset();
            reader_.bind(1, kind).bind(2, code);
            std::vector<std::pair<std::string, double>> pairs;
            while (reader_.next()) pairs.emplace_back(std::string(reader_.view(0)), reader_.real(1));
            return Series(std::move(pairs));
        });
    }

private:
    RowReader reader_;
};

// A record with the keys it is sorted by: newest date first, then highest id.
struct Record {
    std::string date;
    std::int64_t id = 0;
    Row row;
};

template <class Ptr>
void sort_newest_first(std::vector<Ptr>& records) {
    // Dates are compared as text; records with the same date put the higher id first.
    std::stable_sort(records.begin(), records.end(), [](const Record* a, const Record* b) {
        if (a->date != b->date) return a->date > b->date;
        return a->id > b->id;
    });
}

// The vector is taken by value, so the sort leaves the caller's group in its original order.
Json newest_first(std::vector<const Record*> records) {
    sort_newest_first(records);
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(records.size());
    for (const Record* r : records) out.push_back(r->row);
    return out;
}

// The same, taking the rows over: for records not needed afterwards.
Json newest_first_taken(std::vector<Record*> records) {
    sort_newest_first(records);
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(records.size());
    // The rows are moved out of the records, so each group can be taken only once; any later read
    // of those records sees moved-from rows.
    for (Record* r : records) out.push_back(std::move(r->row));
    return out;
}

// All rows of a table as records, in id order, keyed by `date_column`.
std::vector<Record> read_records(Connection& conn, const std::string& table, const char* date_column) {
    std::vector<Record> out;
    // The table name becomes part of the statement text; every caller in this file passes a fixed
    // name.
    RowReader r(conn, ("SELECT * FROM " + table + " ORDER BY id").c_str());
    const int date = r.column(date_column), id = r.column("id");
    while (r.next()) out.push_back({r.text(date), r.id(id), r.row()});
    return out;
}

// One stock trade: its replay event, its account and its record.
struct Trade {
    StockEvent event;
    std::string account;
    Record record;
};

struct CodeData {
    std::vector<Trade> trades;                 // id order
    std::vector<StockDividendRecord> divs;     // newest ex-date first
};

struct PositionContext {
    // All of these are references, so a context must not outlive the loop pass that built it.
    const std::string& code;
    const Series& closes;
    const std::optional<DatedValue>& close;
    std::string_view today;
    const FeeSettings& fees;
};

// The position fields of some trades of one code, appended to `entry`. With
// `take` the trades' rows are moved into the entry.
void add_position(Json& entry, const PositionContext& ctx, const std::vector<Trade*>& trades,
                  const std::vector<StockDividendRecord>& divs, bool take) {
    std::vector<StockEvent> trade_events;
    std::vector<Record*> records;
    for (Trade* t : trades) {
        trade_events.push_back(t->event);
        records.push_back(&t->record);
    }
    // The trades and the dividend records are merged into one event list, which serves both the
    // walk and the FIFO lots.
    const std::vector<StockEvent> events = replay_events(std::move(trade_events), divs);
    StockWalk walk(events);
    const StockPosition p = walk.at({});
    double value = 0.0;
    // Without a close, the value falls back to shares times average cost, which is the cost
    // itself. For example, 1000 shares costing 50000 give a value of 50000 and a pnl of 0. Without
    // shares the value is 0.
    if (ctx.close) value = p.shares * ctx.close->value;
    else if (p.shares != 0.0) value = p.shares * (p.cost / p.shares);
    // With a close, the selling cost is computed from the FIFO lots at the close price; without
    // one, it is estimated from the fallback value.
    const double sell = ctx.close ? sell_cost_lots(ctx.code, fifo_lots_of(events), ctx.close->value, ctx.today, ctx.fees)
                                  : sell_cost(ctx.code, value, ctx.today, ctx.fees);
    double dividends = 0.0;
    for (const auto& d : divs)
        if (d.kind != "skip") dividends += d.net;
    entry["shares"] = p.shares;
    entry["avg_cost"] = p.shares != 0.0 ? p.cost / p.shares : 0.0;
    entry["cost"] = p.cost;
    entry["value"] = value;
    entry["pnl"] = value - p.cost;
    entry["realized"] = p.realised;
    entry["sell_cost"] = sell;
    entry["net_pnl"] = value - p.cost - sell;
    entry["dividends"] = dividends;
    entry["day_change"] = p.shares != 0.0 ? _change(ctx.closes, p.shares) : 0.0;
    // The code-level entry passes take = false because the account entries later take the same
    // records.
    entry["txs"] = take ? newest_first_taken(std::move(records))
                        : newest_first(std::vector<const Record*>(records.begin(), records.end()));
}

// Exchange-rate series, loaded once per currency.
class Rates {
public:
    explicit Rates(Connection& conn) : conn_(conn) {}
    const RateSeries& of(const std::string& currency) {
        auto it = cache_.find(currency);
        // fx_series runs once per currency for each Rates object, and each summary builds one.
        if (it == cache_.end()) it = cache_.emplace(currency, fx_series(conn_, currency)).first;
        return it->second;
    }
    // A day with no rate gives 0, which makes the holding's converted value 0.
    double on(const std::string& currency, std::string_view day) { return fx_on(of(currency), day).value_or(0.0); }

private:
    Connection& conn_;
    std::map<std::string, RateSeries> cache_;
};

// How a fund is named in the warnings: its name, else its code, else its id.
std::string fund_label(const Row& f) {
    // Only a null name falls through to the code; an empty but non-null name is returned as it is.
    if (!field_null(f, "name")) return field_text(f, "name");
    if (!field_text(f, "code").empty()) return field_text(f, "code");
    return "#" + std::to_string(field_id(f, "id"));
}

// The outcome of the last run of the three refreshes that found nothing to
// change. Refreshes are functions of the stored records and the date alone:
// while nothing was committed since and the date is the same, running them
// again would change nothing and report the same missing deductions.
struct Settled {
    // The mutex guards the fields because settled() returns one object shared by every thread that
    // calls summary.
    std::mutex mutex;
    std::optional<DataVersion> at;
    std::string today;
    MissingDeductions missing;
};

Settled& settled() {
    static Settled s;
    return s;
}

// Records grouped by the id in `column`; the groups point into `records`.
template <class R>
std::map<std::int64_t, std::vector<R*>> grouped(std::vector<std::remove_const_t<R>>& records, const char* column) {
    std::map<std::int64_t, std::vector<R*>> out;
    // The groups hold pointers into `records`, so `records` must not grow or shrink while the map
    // is in use. Each group keeps the order of `records`.
    for (auto& r : records) out[field_id(r.row, column)].push_back(&r);
    return out;
}

template <class R>
const std::vector<R*>& group_of(const std::map<std::int64_t, std::vector<R*>>& groups, std::int64_t id) {
    // An id with no group gets this shared empty vector rather than a new map entry.
    static const std::vector<R*> none;
    auto it = groups.find(id);
    return it == groups.end() ? none : it->second;
}

}  // namespace

Json summary(Connection& conn, std::string_view today_view) {
    const std::string today(today_view);
    Json warnings = Json::array();
    std::set<std::string> labels;  // account labels of all asset items

    // 1-2: names, then the stock dividend refresh (skipped while it is known
    // to change nothing).
    std::map<std::string, std::string> names;
    for (RowReader r(conn, "SELECT code, name FROM securities"); r.next();) names[r.text(0)] = r.text(1);
    auto name_of = [&](const std::string& code) {
        auto it = names.find(code);
        return it == names.end() ? std::string() : it->second;
    };
    // The version is taken before any refresh. When it is nullopt (no file, or inside a
    // transaction), the shortcut is neither used nor stored.
    const std::optional<DataVersion> before = data_version(conn);
    std::optional<MissingDeductions> known;
    {
        Settled& st = settled();
        std::lock_guard lock(st.mutex);
        // The stored outcome is reused only when both the committed state and the day match.
        if (before && st.at == before && st.today == today) known = st.missing;
    }
    if (!known) sync_dividends(conn);

    // 3-4: the dividend records (newest first; also the order of the
    // dividend list), the fee settings, and the trades by code and account.
    std::map<std::string, CodeData> codes;
    Json dividend_list = Json::array();
    std::map<std::string, std::vector<StockDividendRecord>> divs;
    {
        // The newest ex-date comes first, with ties broken by code descending, for both the
        // dividend list and each code's records.
        RowReader r(conn, "SELECT * FROM stock_div ORDER BY ex_date DESC, code DESC");
        const int id = r.column("id"), code = r.column("code"), ex = r.column("ex_date"),
                  shares = r.column("stock_shares"), net = r.column("net"), kind = r.column("kind");
        while (r.next()) {
            const std::string c = r.text(code);
            divs[c].push_back({r.id(id), r.text(ex), r.text(kind), r.num(shares), r.num(net)});
            Row row = r.row(1);
            row["name"] = name_of(c);
            dividend_list.push_back(std::move(row));
        }
    }
    const FeeSettings fees = fee_settings(conn);
    {
        // Trades are read in id order, and `codes` keeps the codes ascending.
        RowReader r(conn, "SELECT * FROM stock_tx ORDER BY id");
        const int id = r.column("id"), code = r.column("code"), side = r.column("side"), shares = r.column("shares"),
                  price = r.column("price"), fee = r.column("fee"), date = r.column("date"),
                  account = r.column("account");
        while (r.next()) {
            Trade t;
            t.event.id = r.id(id);
            t.event.buy = r.text(side) == "buy";
            t.event.shares = r.num(shares);
            t.event.price = r.num(price);
            t.event.fee = r.num(fee);
            t.event.date = r.text(date);
            t.account = r.text(account);
            t.record = {t.event.date, t.event.id, r.row()};
            t.record.row["account"] = t.account;  // empty text where none was recorded
            codes[r.text(code)].trades.push_back(std::move(t));
        }
    }

    // 5: one entry per traded code, with its accounts.
    static const std::vector<StockDividendRecord> no_divs;
    TailSeries tails(conn);
    // This snapshot is created after sync_dividends has written; only stock prices are read
    // through it.
    Snapshot stock_snapshot(conn);
    Json stocks = Json::array();
    std::set<std::string> stock_accounts;
    double stock_value = 0.0, stock_cost = 0.0, stock_divs = 0.0, stock_change = 0.0;
    for (auto& [code, data] : codes) {
        const std::shared_ptr<const Series> close_series = tails.of(stock_snapshot, "stock", code);
        const Series& closes = *close_series;
        const std::optional<DatedValue> close = closes.last();
        // A code with no price gets a warning, and its value falls back to cost in add_position.
        if (!close) warnings.push_back("股票 " + code + " 尚無價格資料");
        const PositionContext ctx{code, closes, close, today, fees};
        auto found = divs.find(code);
        const std::vector<StockDividendRecord>& code_divs = found == divs.end() ? no_divs : found->second;

        std::vector<Trade*> all;
        std::vector<StockEvent> all_events;
        // The accounts come out in ascending text order, with the empty account first.
        std::map<std::string, std::vector<Trade*>> accounts;
        for (Trade& t : data.trades) {
            all.push_back(&t);
            all_events.push_back(t.event);
            accounts[t.account].push_back(&t);
        }
        Json entry = object_with_room(16);
        entry["code"] = code;
        entry["name"] = name_of(code);
        entry["price"] = opt_value(close);
        entry["price_date"] = opt_date(close);
        // take = false keeps the rows in place, because the per-account entries below move them.
        add_position(entry, ctx, all, code_divs, false);
        Json by_account = Json::array();
        for (const auto& [account, trades] : accounts) {
            std::vector<StockEvent> mine;
            for (const Trade* t : trades) mine.push_back(t->event);
            Json acct = object_with_room(12);
            acct["account"] = account;
            add_position(acct, ctx, trades,
                         accounts.size() == 1 ? code_divs : allocated_dividends(all_events, mine, code_divs), true);
            by_account.push_back(std::move(acct));
            // Trades without an account still get an entry, but they add no label.
            if (!account.empty()) {
                stock_accounts.insert(account);
                labels.insert(account);
            }
        }
        entry["by_account"] = std::move(by_account);
        stock_value += entry["value"].get<double>();
        stock_cost += entry["cost"].get<double>();
        stock_divs += entry["dividends"].get<double>();
        stock_change += entry["day_change"].get<double>();
        stocks.push_back(std::move(entry));
    }

    // 7-8: plan purchases, then the fund dividend records that depend on them.
    const MissingDeductions missing = known ? *known : sync_plans(conn, today);
    if (!known) {
        sync_fund_dividends(conn, today);
        // The outcome is stored only when the three refreshes committed nothing. For example, a
        // first call that writes changes the version and stores nothing; the next call finds
        // nothing to change and stores the outcome; a third call on the same day then skips the
        // refreshes.
        if (before && data_version(conn) == before) {
            Settled& st = settled();
            std::lock_guard lock(st.mutex);
            st.at = before;
            st.today = today;
            st.missing = missing;
        }
    }

    // 9: funds.
    Rates rates(conn);
    // Created after the fund refreshes, so the NAVs it stores reflect their writes.
    Snapshot fund_snapshot(conn);
    // Each fund's records are read for its position, then moved into its entry.
    std::vector<Record> fund_txs = read_records(conn, "fund_tx", "date");
    std::vector<Record> fund_calibs = read_records(conn, "fund_calib", "date");
    std::vector<Record> fund_plans = read_records(conn, "fund_plans", "start_date");
    std::vector<Record> fund_divs = read_records(conn, "fund_div", "record_date");
    const auto txs_of = grouped<Record>(fund_txs, "fund_id"), calibs_of = grouped<Record>(fund_calibs, "fund_id"),
               plans_of = grouped<Record>(fund_plans, "fund_id"), divs_of = grouped<Record>(fund_divs, "fund_id");
    Json funds = Json::array();
    double fund_value = 0.0, fund_cost = 0.0, fund_divs_total = 0.0, fund_change = 0.0;
    // Columns are read by position below: 1 is code, 4 is currency and 7 is account.
    for (RowReader fr(conn, "SELECT id, code, name, region, currency, note, div_mode, account FROM funds ORDER BY id");
         fr.next();) {
        const Row f = fr.row();
        const std::int64_t id = fr.id(0);
        const std::string currency = fr.text(4);
        const auto& txs = group_of(txs_of, id);
        const auto& calibs = group_of(calibs_of, id);
        const auto& fdivs = group_of(divs_of, id);

        FundRecords records;
        for (const Record* t : txs) {
            const std::string kind = field_text(t->row, "kind");
            // Only buy and sell rows become walk events; rows of every kind are still listed in
            // the entry's txs.
            if (kind != "buy" && kind != "sell") continue;
            records.events.push_back({t->date, t->id, kind == "buy" ? FundEvent::buy : FundEvent::sell,
                                      field_num(t->row, "units"), field_num(t->row, "amount")});
        }
        double dividends = 0.0, reinvested = 0.0;
        for (const Record* d : fdivs) {
            const Row& row = d->row;
            if (field_text(row, "kind") == "skip" || field_null(row, "pay_date")) continue;
            const std::string pay = field_text(row, "pay_date");
            const double units = field_num(row, "reinvest_units");
            // Reinvested units join the walk at their pay date even when it is after today. Only
            // pay dates up to today (compared as text) add to the dividends and reinvested totals.
            if (units != 0.0 && !pay.empty()) records.events.push_back({pay, 0, FundEvent::reinvest, units, 0.0});
            if (pay > today) continue;
            dividends += field_num(row, "net");
            reinvested += units;
        }
        for (const Record* c : calibs)
            records.calibs.push_back({c->date, c->id, field_num(c->row, "units"), field_num(c->row, "cost")});
        sort_fund_records(records);
        FundWalk walk(records);
        const FundPosition p = walk.at({});

        const std::shared_ptr<const Series> nav_series = tails.of(fund_snapshot, "fund", fr.text(1));
        const Series& navs = *nav_series;
        const std::optional<DatedValue> nav = navs.last();
        const double fx = rates.on(currency, today);
        // The value is units times NAV times the rate; without a NAV it is the cost, unconverted.
        // For example, 100 units at a NAV of 12 with a rate of 30 give 36000.
        const double value = nav ? p.units * nav->value * fx : p.cost;
        double day_change = 0.0;
        if (nav) {
            const std::optional<DatedValue> prev = navs.prev_before(nav->date);
            // With no earlier NAV, or an earlier NAV of zero, the latest NAV is used, leaving only
            // the rate change. For example, with 100 units at 12 against 11.5, and the rate at 30
            // on both days, the day change is 36000 − 34500 = 1500.
            const double prev_nav = prev && prev->value != 0.0 ? prev->value : nav->value;
            const double prev_fx = prev ? rates.on(currency, prev->date) : fx;
            day_change = value - p.units * prev_nav * prev_fx;
        } else {
            warnings.push_back("基金 " + fund_label(f) + " 尚無淨值資料");
        }
        Json missing_dates = Json::array();
        if (auto m = missing.find(id); m != missing.end())
            for (const std::string& d : m->second) missing_dates.push_back(d);
        if (!missing_dates.empty())
            warnings.push_back("基金 " + fund_label(f) + " 有 " + std::to_string(missing_dates.size()) +
                               " 期扣款找不到淨值，請用對帳單校正");

        Json entry = f;
        // Room for the 15 fields added below, on top of the row's own, so that no addition copies
        // the object.
        make_room(entry, entry.size() + 15);
        entry["units"] = p.units;
        entry["cost"] = p.cost;
        entry["nav"] = opt_value(nav);
        entry["nav_date"] = opt_date(nav);
        entry["fx"] = fx;
        entry["value"] = value;
        entry["pnl"] = value - p.cost;
        entry["dividends"] = dividends;
        entry["reinvested"] = reinvested;
        // The dividend rows are moved only now, after the loop above has read them for the walk
        // and the totals.
        entry["divs"] = newest_first_taken(fdivs);
        entry["day_change"] = day_change;
        Json plans = Json::array();
        // Plans keep id order; unlike the other lists, they are not sorted newest first.
        for (Record* r : group_of(plans_of, id)) plans.push_back(std::move(r->row));
        entry["plans"] = std::move(plans);
        entry["calibs"] = newest_first_taken(calibs);
        entry["txs"] = newest_first_taken(txs);
        entry["missing"] = std::move(missing_dates);
        fund_value += value;
        fund_cost += p.cost;
        fund_divs_total += dividends;
        fund_change += day_change;
        if (!fr.text(7).empty()) labels.insert(fr.text(7));
        funds.push_back(std::move(entry));
    }

    // 10: bank accounts.
    std::vector<Record> balances = read_records(conn, "balances", "date");
    const auto balances_of = grouped<Record>(balances, "account_id");
    Json banks = Json::array();
    double bank_value = 0.0;
    for (RowReader ar(conn, "SELECT id, bank, name, currency, note FROM accounts ORDER BY bank, id"); ar.next();) {
        // Newest first, so the front is the latest balance; an account with no balances shows 0
        // and a null date.
        Json history = newest_first_taken(group_of(balances_of, ar.id(0)));
        const double balance = history.empty() ? 0.0 : field_num(history.front(), "balance");
        const double fx = rates.on(ar.text(3), today);
        Json entry = ar.row(5);
        entry["balance"] = history.empty() ? Json(0.0) : history.front()["balance"];
        entry["balance_date"] = history.empty() ? Json(nullptr) : history.front()["date"];
        entry["fx"] = fx;
        entry["value"] = balance * fx;
        entry["history"] = std::move(history);
        bank_value += balance * fx;
        // The label is the bank and the name joined by a space and trimmed, so a blank name leaves
        // only the bank.
        const std::string label = trim(ar.text(1) + " " + ar.text(2));
        if (!label.empty()) labels.insert(label);
        banks.push_back(std::move(entry));
    }

    // 11: other holdings.
    std::vector<Record> values = read_records(conn, "other_values", "date");
    const auto values_of = grouped<Record>(values, "other_id");
    Json others = Json::array();
    double other_value = 0.0, other_cost = 0.0;
    for (RowReader orr(conn, "SELECT id, category, name, currency, cost, buy_date, face, coupon, maturity, note, "
                             "account FROM others ORDER BY category, id");
         orr.next();) {
        Json history = newest_first_taken(group_of(values_of, orr.id(0)));
        const double cost = orr.num(4);
        // Without any recorded value, the current value is the cost, so pnl is 0.
        const double current = history.empty() ? cost : field_num(history.front(), "value");
        const double fx = rates.on(orr.text(3), today);
        Json entry = orr.row(6);
        entry["current"] = current;
        entry["value_date"] = history.empty() ? Json(nullptr) : history.front()["date"];
        entry["fx"] = fx;
        entry["value"] = current * fx;
        entry["pnl"] = (current - cost) * fx;
        entry["history"] = std::move(history);
        other_value += current * fx;
        other_cost += cost * fx;
        if (!orr.text(10).empty()) labels.insert(orr.text(10));
        others.push_back(std::move(entry));
    }

    // 12: totals and the lists of labels.
    const double invest_cost = stock_cost + fund_cost + other_cost;
    Json totals = Json::object();
    totals["stock"] = stock_value;
    totals["fund"] = fund_value;
    totals["bank"] = bank_value;
    totals["other"] = other_value;
    Json out = object_with_room(21);  // the summary endpoint adds three fields
    out["today"] = today;
    out["total"] = stock_value + fund_value + bank_value + other_value;
    out["totals"] = std::move(totals);
    out["invest_cost"] = invest_cost;
    out["invest_pnl"] = stock_value + fund_value + other_value - invest_cost;
    out["dividends"] = stock_divs + fund_divs_total;
    out["stock_dividends"] = stock_divs;
    out["fund_dividends"] = fund_divs_total;
    out["day_change"] = stock_change + fund_change;
    out["stocks"] = std::move(stocks);
    out["dividend_list"] = std::move(dividend_list);
    out["funds"] = std::move(funds);
    out["banks"] = std::move(banks);
    out["others"] = std::move(others);
    out["warnings"] = std::move(warnings);
    // The labels come from a set, so they are unique and sorted ascending.
    out["account_labels"] = Json(std::vector<std::string>(labels.begin(), labels.end()));
    out["stock_accounts"] = Json(std::vector<std::string>(stock_accounts.begin(), stock_accounts.end()));
    out["fees"] = fees.to_json();
    return out;
}

}  // namespace zentavo
