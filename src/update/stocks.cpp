// The exchange-rate step, the security list and the monthly stock closes.
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "sources/fetchers.hpp"
#include "update/status.hpp"
#include "update/steps.hpp"
#include "util/dates.hpp"
#include "util/log.hpp"

namespace zentavo::updater {

namespace {

// An unparsable date throws, and the exception leaves _months and update_stocks.
std::pair<int, int> year_month(const std::string& date) {
    auto ymd = parse_date(date);
    if (!ymd) throw std::invalid_argument("invalid date: " + date);
    return {static_cast<int>(ymd->year()), static_cast<int>(static_cast<unsigned>(ymd->month()))};
}

// Zero-pads the month: 3 gives "03", so month keys look like "202403" and sort in time order.
std::string two_digits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Splits comma-separated month keys and skips empty pieces: "202401,,202402" gives two keys, and a
// missing value gives none. The condition start <= size lets the loop take the last piece, which
// has no comma after it.
std::set<std::string> split_months(const std::optional<std::string>& text) {
    std::set<std::string> out;
    if (!text) return out;
    std::size_t start = 0;
    while (start <= text->size()) {
        auto comma = text->find(',', start);
        if (comma == std::string::npos) comma = text->size();
        if (comma > start) out.insert(text->substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The set is ordered, so the stored text lists the months in ascending order.
std::string join_months(const std::set<std::string>& months) {
    std::string out;
    for (const auto& m : months) {
        if (!out.empty()) out += ",";
        out += m;
    }
    return out;
}

}  // namespace

// A failed rollback is only logged, and the message is appended either way.
void item_failed(Connection& con, Errors& errors, std::string message) {
    try {
        con.rollback();
    } catch (const std::exception& e) {
        logger("updater")->warn("rollback failed: {}", e.what());
    }
    errors.push_back(std::move(message));
}

std::vector<fetchers::Quote> refresh_securities(Connection& con) {
    auto quotes = fetchers::stock_all_latest();
    for (const auto& q : quotes) {
        con.exec("INSERT OR REPLACE INTO securities (code, name, market) VALUES (?, ?, ?)", {q.code, q.name, q.market});
    }
    set_meta(con, "securities_updated", fetchers::today());
    con.commit();
    return quotes;
}

void _save_prices(Connection& con, const std::string& kind, const std::string& code, const PricePairs& pairs) {
    for (const auto& [date, price] : pairs) {
        if (!price) continue;
        con.exec("INSERT OR REPLACE INTO prices (kind, code, date, price) VALUES (?, ?, ?, ?)",
                 {kind, code, date, *price});
    }
}

// Example: start 2023-11-15 and end 2024-02-01 give (2023,11), (2023,12), (2024,1) and (2024,2);
// the days are ignored.
std::vector<std::pair<int, int>> _months(const std::string& start, const std::string& end) {
    auto [y, m] = year_month(start);
    const auto [end_y, end_m] = year_month(end);
    std::vector<std::pair<int, int>> out;
    while (y < end_y || (y == end_y && m <= end_m)) {
        out.emplace_back(y, m);
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return out;
}

void update_fx(Connection& con, Errors& errors) {
    set_message("更新匯率…");
    try {
        const auto rates = fetchers::fx_latest();
        const std::string day = fetchers::today();
        // Each currency gets one price row under today; a rate fetched again on the same day
        // replaces that row.
        for (const auto& [currency, value] : rates) _save_prices(con, "fx", currency, {{day, value}});
        con.commit();
    } catch (const std::exception& e) {
        item_failed(con, errors, "匯率抓取失敗：" + fetchers::friendly_error(e));
    }
}

void update_stocks(Connection& con, Errors& errors) {
    std::vector<std::string> codes;
    for (const auto& r : con.rows("SELECT DISTINCT code FROM stock_tx ORDER BY code")) {
        codes.push_back(r["code"].get<std::string>());
    }
    const std::string day = fetchers::today();
    // A meta value that was never set also counts as stale, because nullopt never equals today.
    const bool stale = get_meta(con, "securities_updated") != day;
    // With no traded codes, the list is refreshed only once a day.
    if (codes.empty() && !stale) return;

    std::set<std::string> known;
    for (const auto& r : con.rows("SELECT code FROM securities")) {
        if (r["code"].is_string()) known.insert(r["code"].get<std::string>());
    }
    bool missing = false;
    // A traded code that is not in securities forces a refresh even when the list is already from
    // today.
    for (const auto& c : codes) missing = missing || !known.count(c);

    if (stale || missing) {
        set_message("更新證券清單…");
        try {
            const auto quotes = refresh_securities(con);
            std::map<std::string, const fetchers::Quote*> by_code;
            for (const auto& q : quotes) by_code[q.code] = &q;
            for (const auto& c : codes) {
                auto it = by_code.find(c);
                // A missing or zero close is not stored as a price.
                if (it == by_code.end() || !it->second->close || *it->second->close == 0.0) continue;
                _save_prices(con, "stock", c, {{it->second->date, it->second->close}});
            }
            con.commit();
        } catch (const std::exception& e) {
            logger("updater")->warn("證券清單下載失敗：{}", e.what());
            con.rollback();
            // When some list is already stored, the failure is only logged and the old list is
            // used; it becomes an error only when there is no list at all.
            if (known.empty()) errors.push_back("證券清單下載失敗：" + fetchers::friendly_error(e));
        }
    }

    // The earliest month fetched lies 1827 days before today, so older transactions do not reach
    // back further.
    const std::string limit = add_days(day, -STOCK_HISTORY_DAYS);
    const auto [this_year, this_month] = year_month(day);
    for (const auto& code : codes) {
        auto market = con.rows("SELECT market FROM securities WHERE code = ?", {code});
        // A code that is not in securities gets no history here; the final check reports it if it
        // has no price at all.
        if (market.empty()) continue;
        const std::string market_code = market[0]["market"].is_string() ? market[0]["market"].get<std::string>() : "";
        auto first = con.rows("SELECT MIN(date) AS d FROM stock_tx WHERE code = ?", {code});
        // The code comes from stock_tx and date is NOT NULL there, so MIN returns a text value.
        std::string start = first[0]["d"].get<std::string>();
        if (start < limit) start = limit;
        const std::string mark = "stock_hist:" + code;
        auto done = split_months(get_meta(con, mark));

        for (const auto& [y, m] : _months(start, day)) {
            const std::string key = std::to_string(y) + two_digits(m);
            const bool current = y == this_year && m == this_month;
            // The current month is always fetched again and is never added to the done set, so its
            // closes keep updating during the month.
            if (done.count(key) && !current) continue;
            const std::string when = std::to_string(y) + "/" + two_digits(m);
            set_message("回補 " + code + " " + when + " 股價…");
            try {
                PricePairs pairs;
                for (const auto& c : fetchers::stock_month(code, market_code, y, m)) pairs.emplace_back(c.date, c.close);
                _save_prices(con, "stock", code, pairs);
                if (!current) {
                    done.insert(key);
                    set_meta(con, mark, join_months(done));
                }
                con.commit();
            } catch (const std::exception& e) {
                // The key was added before the commit that failed; rollback discards the stored
                // mark, and erasing the key keeps the in-memory set in step with it.
                if (!current) done.erase(key);
                item_failed(con, errors, "股票 " + code + " " + when + " 股價抓取失敗：" + fetchers::friendly_error(e));
            }
            // Unlike the event step, this pauses after a failed month too.
            fetchers::polite_sleep();
        }
    }

    // Runs after all fetches, so a code that got even one stored close from the list or the
    // history passes.
    for (const auto& code : codes) {
        if (con.rows("SELECT 1 FROM prices WHERE kind = 'stock' AND code = ? LIMIT 1", {code}).empty()) {
            errors.push_back("找不到股票 " + code + " 的股價（請確認代號是否正確）");
        }
    }
}

}  // namespace zentavo::updater
