/*
 * Reads every table behind the asset items in one pass per table. Stock trades are grouped by code
 * and then by account. When a code is held in several accounts, its dividend records are split
 * with allocated_dividends. replay_events then merges each account's trades with its counting
 * stock dividends into replay order. Fund transactions, calibrations and distributions are
 * collected by fund id and then attached to the funds table's rows. Balances and other values
 * become Series. StockWalk and FundWalk answer positions on ascending days by continuing from the
 * last event consumed, and start over only when asked for an earlier day.
 */
#include "calc/item_records.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>

#include "calc/fields.hpp"
#include "calc/row_reader.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {

struct Trade {
    StockEvent event;
    std::string account;
};

struct CodeData {
    std::vector<Trade> trades;                 // table order
    std::vector<StockDividendRecord> divs;     // newest ex-date first
};

// Trades arrive in id order, so rows of one code are often consecutive. The pointer into the map
// is reused until the code changes; std::map insertions leave it valid.
std::map<std::string, CodeData> read_stocks(Connection& conn) {
    std::map<std::string, CodeData> out;
    RowReader t(conn, "SELECT id, code, side, shares, price, fee, date, account FROM stock_tx ORDER BY id");
    CodeData* current = nullptr;
    std::string current_code;
    while (t.next()) {
        Trade trade;
        trade.event.id = t.id(0);
        // Trades get order 0 and stock dividends order 1, so on a shared date every trade replays
        // before the dividend.
        trade.event.order = 0;
        // Only the side text "buy" makes a buy; any other side, including null, replays as a sell.
        trade.event.buy = t.view(2) == "buy" && !t.is_null(2);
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
    // Dividends come newest ex-date first; records of a code without trades are dropped.
    RowReader d(conn, "SELECT id, code, ex_date, stock_shares, net, kind FROM stock_div ORDER BY ex_date DESC");
    while (d.next()) {
        auto it = out.find(d.text(1));
        if (it == out.end()) continue;  // no trades: no item
        it->second.divs.push_back({d.id(0), d.text(2), d.text(5), d.num(3), d.num(4)});
    }
    return out;
}

// Trimmed, so an empty second part leaves just the first, e.g. the code alone.
std::string joined(const std::string& a, const std::string& b) { return trim(a + " " + b); }

}  // namespace

std::vector<StockEvent> replay_events(std::vector<StockEvent> trades, const std::vector<StockDividendRecord>& divs) {
    // (date, order, id) is unique for every event, so sorting the trades and
    // the dividends apart and merging them gives the one replay order. Both are
    // usually in order already (trades by id, dividends newest first).
    auto before = [](const StockEvent& a, const StockEvent& b) {
        return std::tie(a.date, a.order, a.id) < std::tie(b.date, b.order, b.id);
    };
    std::vector<StockEvent> dividends;
    for (const StockDividendRecord& d : divs) {
        if (d.stock_shares == 0.0 || d.kind == "skip") continue;
        StockEvent e;
        e.date = d.ex_date;
        e.order = 1;
        e.id = d.id;
        e.buy = true;
        e.shares = d.stock_shares;
        dividends.push_back(std::move(e));
    }
    // Fast path: with no counting dividends and trades already sorted, the trades are returned as
    // they are.
    if (dividends.empty() && std::is_sorted(trades.begin(), trades.end(), before)) return trades;
    if (!std::is_sorted(trades.begin(), trades.end(), before)) std::stable_sort(trades.begin(), trades.end(), before);
    // Newest-first dividends are sorted in reverse, so a reversal sorts them without a full sort.
    if (std::is_sorted(dividends.rbegin(), dividends.rend(), before)) std::reverse(dividends.begin(), dividends.end());
    else if (!std::is_sorted(dividends.begin(), dividends.end(), before))
        std::stable_sort(dividends.begin(), dividends.end(), before);
    std::vector<StockEvent> events;
    events.reserve(trades.size() + dividends.size());
    std::merge(std::make_move_iterator(trades.begin()), std::make_move_iterator(trades.end()),
               std::make_move_iterator(dividends.begin()), std::make_move_iterator(dividends.end()),
               std::back_inserter(events), before);
    return events;
}

// Splits the records oldest ex-date first, since each split depends on the earlier stock dividends
// this account already received.
std::vector<StockDividendRecord> allocated_dividends(const std::vector<StockEvent>& all_trades,
                                                     const std::vector<StockEvent>& account_trades,
                                                     const std::vector<StockDividendRecord>& divs) {
    std::vector<const StockDividendRecord*> ordered;
    for (const auto& d : divs) ordered.push_back(&d);
    std::stable_sort(ordered.begin(), ordered.end(), [](const StockDividendRecord* a, const StockDividendRecord* b) {
        return a->ex_date < b->ex_date;
    });
    // Holdings of all accounts together, with every counting stock dividend, replayed once.
    StockReplay total_replay(replay_events(all_trades, divs));
    std::vector<StockDividendRecord> result;
    for (const StockDividendRecord* d : ordered) {
        if (d->kind == "skip") continue;
        const std::string eve = add_days(d->ex_date, -1);
        const double total = total_replay.at(eve).shares;
        // Replays the account's trades with the records already allocated to it, so earlier stock
        // dividends count at the account's share.
        const double held = StockReplay(replay_events(account_trades, result)).at(eve).shares;
        if (total <= 0 || held <= 0) continue;
        // With 1000 shares held in total and 250 in this account, frac is 0.25: 100 dividend
        // shares give 25, and net 5000 gives 1250.
        const double frac = held / total;
        result.push_back({d->id, d->ex_date, d->kind, d->stock_shares * frac, d->net * frac});
    }
    return result;
}

namespace {
// An empty day means no limit.
bool on_or_before(std::string_view date, std::string_view day) { return day.empty() || date <= day; }
}  // namespace

const StockPosition& StockWalk::at(std::string_view day) {
    // Asking for an earlier day, or for any day after "" consumed every event, resets the walk to
    // the start.
    if (started_ && (day_.empty() || (!day.empty() && day < std::string_view(day_)))) {
        next_ = 0;
        pos_ = {};
    }
    started_ = true;
    day_.assign(day);
    for (; next_ < events_.size() && on_or_before(events_[next_].date, day); ++next_) {
        const StockEvent& e = events_[next_];
        if (e.order == 1) {
            // A stock dividend adds shares at no cost, lowering the average cost.
            pos_.shares += e.shares;
        } else if (e.buy) {
            pos_.shares += e.shares;
            pos_.cost += e.shares * e.price + e.fee;
        } else {
            // A sell with nothing held is ignored; a larger sell is capped at the shares held.
            if (pos_.shares <= 0) continue;
            const double avg = pos_.cost / pos_.shares;
            const double q = std::min(e.shares, pos_.shares);
            // Average-cost realisation: 100 shares costing 5000 (avg 50), selling 40 at 60 with
            // fee 10, gives realised 2400 − 10 − 2000 = 390, leaving 60 shares costing 3000.
            pos_.realised += (q * e.price - e.fee) - q * avg;
            pos_.shares -= q;
            pos_.cost -= q * avg;
        }
    }
    return pos_;
}

const FundPosition& FundWalk::at(std::string_view day) {
    if (started_ && (day_.empty() || (!day.empty() && day < std::string_view(day_)))) {
        next_event_ = next_calib_ = 0;
        pos_ = {};
    }
    started_ = true;
    day_.assign(day);
    const Calibration* latest = nullptr;
    // Only calibrations newly reached by this call are scanned; the latest of them replaces the
    // position.
    while (next_calib_ < calibs_.size() && on_or_before(calibs_[next_calib_].date, day))
        latest = &calibs_[next_calib_++];
    if (latest) {
        pos_ = {latest->units, latest->cost};
        while (next_event_ < events_.size() && events_[next_event_].date <= latest->date) ++next_event_;
    }
    for (; next_event_ < events_.size() && on_or_before(events_[next_event_].date, day); ++next_event_) {
        const FundEvent& e = events_[next_event_];
        switch (e.kind) {
            // A reinvestment adds units without cost.
            case FundEvent::reinvest: pos_.units += e.units; break;
            case FundEvent::buy:
                pos_.units += e.units;
                pos_.cost += e.amount;
                break;
            case FundEvent::sell:
                if (pos_.units > 0) {
                    const double q = std::min(e.units, pos_.units);
                    // Cost falls in proportion: 100 units costing 1000, selling 30, leaves 70
                    // units costing 700.
                    pos_.cost -= (pos_.cost * q) / pos_.units;
                    pos_.units -= q;
                }
                break;
        }
    }
    return pos_;
}

std::vector<double> fifo_lots_of(const std::vector<StockEvent>& events) {
    std::vector<double> lots;
    std::size_t front = 0;  // lots before `front` are used up
    for (const StockEvent& e : events) {
        // Stock dividends are buys here, so they form lots of their own.
        if (e.buy) {
            lots.push_back(e.shares);
            continue;
        }
        double left = e.shares;
        // The 1e-09 tolerance absorbs floating leftovers. With lots [100, 50], a sell of 120
        // leaves [0, 30], `front` moves to 1 and the result is [30]. Shares sold beyond the lots
        // are dropped.
        while (left > 1e-09 && front < lots.size()) {
            const double take = std::min(left, lots[front]);
            lots[front] -= take;
            left -= take;
            if (lots[front] <= 1e-09) ++front;
        }
    }
    std::vector<double> out;
    for (std::size_t i = front; i < lots.size(); ++i)
        if (lots[i] > 1e-09) out.push_back(lots[i]);
    return out;
}

void sort_fund_records(FundRecords& f) {
    std::stable_sort(f.events.begin(), f.events.end(), [](const FundEvent& a, const FundEvent& b) {
        return std::tie(a.date, a.id) < std::tie(b.date, b.id);
    });
    std::stable_sort(f.calibs.begin(), f.calibs.end(), [](const Calibration& a, const Calibration& b) {
        return std::tie(a.date, a.id) < std::tie(b.date, b.id);
    });
}

ItemRecords read_item_records(Connection& conn) {
    ItemRecords out;

    std::map<std::string, std::string> names;
    for (RowReader r(conn, "SELECT code, name FROM securities"); r.next();) names[r.text(0)] = r.text(1);
    for (const auto& [code, data] : read_stocks(conn)) {
        StockRecords stock;
        stock.code = code;
        auto it = names.find(code);
        stock.label = joined(code, it == names.end() ? std::string() : it->second);
        std::map<std::string, std::vector<StockEvent>> by_account;
        std::map<std::string, std::vector<Flow>> flows;
        std::vector<StockEvent> all_trades;
        for (const Trade& t : data.trades) {
            by_account[t.account].push_back(t.event);
            all_trades.push_back(t.event);
            const StockEvent& e = t.event;
            const double amount = e.shares * e.price;
            // A buy of 10 shares at 100 with fee 5 gives +1005; a sell of the same gives −995.
            flows[t.account].push_back({e.date, e.buy ? amount + e.fee : -(amount - e.fee)});
        }
        // The map yields accounts in ascending order; an empty account is a key of its own.
        for (auto& [account, trades] : by_account) {
            StockAccountRecords acct;
            acct.account = account;
            // With one account it takes the code's records as they are.
            const std::vector<StockDividendRecord> divs =
                by_account.size() == 1 ? data.divs : allocated_dividends(all_trades, trades, data.divs);
            // Income includes cash-only records whose stock_shares are 0.
            for (const auto& d : divs)
                if (d.kind != "skip") acct.incomes.push_back({d.ex_date, d.net});
            // The trades are moved out here; by_account is not read again.
            acct.events = replay_events(std::move(trades), divs);
            acct.flows = std::move(flows[account]);
            stock.accounts.push_back(std::move(acct));
        }
        out.stocks.push_back(std::move(stock));
    }

    std::map<std::int64_t, FundRecords> funds;
    for (RowReader r(conn, "SELECT id, fund_id, date, kind, units, amount FROM fund_tx ORDER BY id"); r.next();) {
        const std::string kind = r.text(3);
        // Transactions of any other kind are ignored.
        if (kind != "buy" && kind != "sell") continue;
        funds[r.id(1)].events.push_back(
            {r.text(2), r.id(0), kind == "buy" ? FundEvent::buy : FundEvent::sell, r.num(4), r.num(5)});
    }
    for (RowReader r(conn, "SELECT id, fund_id, date, units, cost FROM fund_calib ORDER BY id"); r.next();)
        funds[r.id(1)].calibs.push_back({r.text(2), r.id(0), r.num(3), r.num(4)});
    for (RowReader r(conn, "SELECT fund_id, pay_date, reinvest_units, kind, net FROM fund_div ORDER BY id"); r.next();) {
        // Skipped distributions and those without a pay date give neither units nor income.
        if (r.text(3) == "skip" || r.is_null(1)) continue;
        FundRecords& f = funds[r.id(0)];
        const std::string pay = r.text(1);
        const double units = r.num(2);
        // Reinvestments get id 0; zero units or an empty pay date add income but no event.
        if (units != 0.0 && !pay.empty()) f.events.push_back({pay, 0, FundEvent::reinvest, units, 0.0});
        f.incomes.push_back({pay, r.num(4)});
    }
    for (RowReader r(conn, "SELECT id, code, name, currency, account FROM funds ORDER BY id"); r.next();) {
        FundRecords f;
        // Collected records whose fund id has no funds row are never used.
        if (auto it = funds.find(r.id(0)); it != funds.end()) f = std::move(it->second);
        f.id = r.id(0);
        f.code = r.text(1);
        // A null name stays nullopt.
        if (!r.is_null(2)) f.name = r.text(2);
        f.currency = r.text(3);
        f.account = r.text(4);
        // Transactions before reinvestments in record order, then by (date,
        // id): a reinvestment (id 0) comes first on its date.
        sort_fund_records(f);
        out.funds.push_back(std::move(f));
    }

    std::map<std::int64_t, std::vector<std::pair<std::string, double>>> balances;
    for (RowReader r(conn, "SELECT account_id, date, balance FROM balances ORDER BY id"); r.next();)
        balances[r.id(0)].emplace_back(r.text(1), r.num(2));
    for (RowReader r(conn, "SELECT id, bank, name, currency FROM accounts ORDER BY bank, id"); r.next();)
        out.banks.push_back({r.id(0), joined(r.text(1), r.text(2)), r.text(3), Series(std::move(balances[r.id(0)]))});

    std::map<std::int64_t, std::vector<std::pair<std::string, double>>> values;
    for (RowReader r(conn, "SELECT other_id, date, value FROM other_values ORDER BY id"); r.next();)
        values[r.id(0)].emplace_back(r.text(1), r.num(2));
    for (RowReader r(conn,
                     "SELECT id, category, name, currency, cost, buy_date, account FROM others ORDER BY category, id");
         r.next();) {
        OtherRecords o;
        o.id = r.id(0);
        o.name = joined(r.text(1), r.text(2));
        o.currency = r.text(3);
        o.cost = r.num(4);
        o.account = r.text(6);
        auto pairs = std::move(values[o.id]);
        // A purchase date adds the cost as a value on that date, after the recorded values; an
        // empty buy_date adds none.
        if (!r.text(5).empty()) {
            o.buy_date = r.text(5);
            pairs.emplace_back(*o.buy_date, o.cost);
        }
        o.values = Series(std::move(pairs));
        out.others.push_back(std::move(o));
    }
    return out;
}

}  // namespace zentavo
