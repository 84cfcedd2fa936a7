/*
 * Works out the amounts of a stock dividend, keeps the automatic stock_div rows in step with the
 * finished market events and the trades, and shares a code's dividend records out among the
 * accounts that hold it. sync_dividends goes through the traded codes one at a time. For each
 * ex-date it replays the trades, plus every stock dividend counted so far, to find the shares held
 * the day before, and then inserts, updates or deletes that date's automatic row. stock_groups
 * groups the trades by code and then by account, and uses divs_by_code and account_divs to give
 * each account its dividend records.
 */
#include "calc/stock_dividends.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "calc/derive_lock.hpp"
#include "calc/fields.hpp"
#include "calc/positions.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"

namespace zentavo {

DividendAmounts dividend_amounts(double shares, double cash_ps, double stock_per_k) {
    DividendAmounts a;
    // The 0.000001 nudge stops a product that should be whole but lands just under it in binary
    // from flooring one lower. For example, 12000 shares at 2.5 give a cash of 30000, so the
    // premium is 30000 * 0.0211, which rounds to 633.
    a.cash = static_cast<std::int64_t>(std::floor(shares * cash_ps + 0.000001));
    const double cash = static_cast<double>(a.cash);
    // The premium is taken from the floored cash, and only from the threshold up: a cash of 19999
    // pays no premium at all.
    a.nhi = cash >= NHI_THRESHOLD ? static_cast<std::int64_t>(round_half_even(cash * NHI_RATE)) : 0;
    // stock_per_k counts new shares per thousand held: 1500 shares at 50 give floor(75.000001),
    // which is 75.
    a.stock_shares = static_cast<std::int64_t>(std::floor(shares * stock_per_k / 1000 + 0.000001));
    return a;
}

void sync_dividends(Connection& conn) {
    DerivationScope scope(conn);

    std::map<std::string, std::vector<Row>> trades;
    // Only codes that have trades are visited here; codes without any are cleared by the delete
    // after the loop.
    for (auto& t : conn.rows("SELECT * FROM stock_tx ORDER BY id")) trades[field_text(t, "code")].push_back(std::move(t));

    for (const auto& [code, txs] : trades) {
        // One record is kept per ex_date: emplace leaves in place the first row the query returned
        // for that date.
        std::map<std::string, Row> existing;
        for (auto& r : conn.rows("SELECT * FROM stock_div WHERE code = ?", {code})) {
            std::string key = field_text(r, "ex_date");
            existing.emplace(std::move(key), std::move(r));
        }
        // Ascending ex_date matters: a stock dividend on an earlier date is in `counted` before
        // the eve of a later date is replayed.
        const auto events = conn.rows(
            "SELECT ex_date, cash_ps, stock_per_k FROM div_events WHERE code = ? AND detail_done = 1 ORDER BY ex_date",
            {code});

        const std::vector<StockEvent> trade_events = stock_events(txs);
        // `counted` starts with the user's records, whatever their date. Automatic records join it
        // only as they are recomputed, so stored automatic amounts never feed the replay.
        std::vector<Row> counted;
        for (const auto& [date, r] : existing)
            if (field_text(r, "source") != "auto") counted.push_back(r);
        std::set<std::string> wanted;

        for (const Row& ev : events) {
            const std::string ex_date = field_text(ev, "ex_date");
            auto rec = existing.find(ex_date);
            // A record of another source blocks derivation for this date, and it already counts
            // through `counted`.
            if (rec != existing.end() && field_text(rec->second, "source") != "auto") continue;
            const double cash_ps = field_num(ev, "cash_ps");
            const double stock_per_k = field_num(ev, "stock_per_k");
            if (cash_ps == 0.0 && stock_per_k == 0.0) continue;
            // The replay is rebuilt for each event because `counted` grows as earlier dates are
            // derived.
            const double shares = StockReplay(with_dividends(trade_events, counted)).at(add_days(ex_date, -1)).shares;
            // When nobody held the code on the eve, no record is made, and any automatic record
            // for this date is deleted below.
            if (shares <= 0) continue;
            const DividendAmounts a = dividend_amounts(shares, cash_ps, stock_per_k);
            const std::int64_t net = a.cash - a.nhi;
            // Stored as REAL, like every amount column.
            const Args values = {cash_ps, stock_per_k, shares, static_cast<double>(a.cash), static_cast<double>(a.nhi),
                                 static_cast<double>(net), static_cast<double>(a.stock_shares)};
            if (rec != existing.end()) {
                Args args = values;
                // The id goes last, to match the final placeholder, WHERE id = ?.
                args.push_back(rec->second["id"]);
                conn.exec(
                    "UPDATE stock_div SET cash_ps = ?, stock_per_k = ?, shares = ?, cash = ?, nhi = ?, net = ?, "
                    "stock_shares = ? WHERE id = ?",
                    args);
            } else {
                Args args = {code, ex_date};
                args.insert(args.end(), values.begin(), values.end());
                conn.exec(
                    "INSERT INTO stock_div (code, ex_date, cash_ps, stock_per_k, shares, cash, nhi, net, stock_shares, "
                    "source, kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'auto', 'div')",
                    args);
            }
            wanted.insert(ex_date);
            // This adds the new record's stock shares, so the eve of any later ex-date holds them.
            counted.push_back(
                Json{{"ex_date", ex_date}, {"stock_shares", static_cast<double>(a.stock_shares)}, {"kind", "div"}});
        }
        // An automatic record whose date produced no amounts in this run is deleted; records of
        // other sources are left alone.
        for (const auto& [date, r] : existing)
            if (field_text(r, "source") == "auto" && !wanted.count(date))
                conn.exec("DELETE FROM stock_div WHERE id = ?", {r["id"]});
    }
    conn.exec("DELETE FROM stock_div WHERE source = 'auto' AND code NOT IN (SELECT code FROM stock_tx)");
    // One commit covers every code's inserts, updates and deletes.
    scope.commit();
}

std::map<std::string, std::vector<Row>> divs_by_code(Connection& conn) {
    std::map<std::string, std::vector<Row>> out;
    for (auto& r : conn.rows("SELECT * FROM stock_div ORDER BY ex_date DESC"))
        out[field_text(r, "code")].push_back(std::move(r));
    return out;
}

std::vector<Row> account_divs(const std::vector<Row>& all_txs, const std::vector<Row>& acct_txs,
                              const std::vector<Row>& divs) {
    // The pointers are sorted ascending by ex_date. The sort is stable, so records on the same
    // date keep their input order, and `divs` itself is not reordered.
    std::vector<const Row*> ordered;
    for (const auto& d : divs) ordered.push_back(&d);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Row* a, const Row* b) { return field_text(*a, "ex_date") < field_text(*b, "ex_date"); });

    // All of the code's records count for the total, whatever the account.
    StockReplay total_replay(all_txs, divs);
    const std::vector<StockEvent> acct_trades = stock_events(acct_txs);
    std::vector<Row> result;
    for (const Row* d : ordered) {
        if (field_text(*d, "kind") == "skip") continue;
        const std::string eve = add_days(field_text(*d, "ex_date"), -1);
        const double total = total_replay.at(eve).shares;
        // The account's own share of earlier stock dividends counts for it.
        const double mine = StockReplay(with_dividends(acct_trades, result)).at(eve).shares;
        // The account is skipped when nobody, or not this account, held shares on the eve.
        if (total <= 0 || mine <= 0) continue;
        // For example, with 3000 shares in total and 1000 of them in this account, frac is 1/3, so
        // a cash of 900 becomes 300, with no rounding.
        const double frac = mine / total;
        Row copy = *d;
        for (const char* key : {"stock_shares", "net", "cash", "nhi"}) copy[key] = field_num(*d, key) * frac;
        copy["shares"] = mine;
        result.push_back(std::move(copy));
    }
    return result;
}

std::map<std::string, StockGroup> stock_groups(Connection& conn) {
    std::map<std::string, StockGroup> groups;
    for (auto& t : conn.rows("SELECT * FROM stock_tx ORDER BY id")) {
        if (field_text(t, "account").empty()) t["account"] = "";
        groups[field_text(t, "code")].txs.push_back(std::move(t));
    }
    auto divs = divs_by_code(conn);
    static const std::vector<Row> no_divs;
    for (auto& [code, group] : groups) {
        for (const Row& t : group.txs) group.accounts[field_text(t, "account")].txs.push_back(t);
        auto found = divs.find(code);
        const std::vector<Row>& code_divs = found == divs.end() ? no_divs : found->second;
        // With a single account, that account gets the code's records as they were read (newest
        // first, skips included). With several, each gets account_divs (ascending, skips dropped,
        // amounts scaled).
        if (group.accounts.size() == 1) {
            group.accounts.begin()->second.divs = code_divs;
        } else {
            for (auto& [account, holding] : group.accounts)
                holding.divs = account_divs(group.txs, holding.txs, code_divs);
        }
    }
    return groups;
}

}  // namespace zentavo
