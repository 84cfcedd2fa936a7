// The ex-rights and ex-dividend events of both markets, and the details of
// the listed events that need one.
#include <functional>

#include "sources/fetchers.hpp"
#include "update/status.hpp"
#include "update/steps.hpp"

namespace zentavo::updater {

namespace {

// One exchange whose event lists are fetched year by year.
struct Market {
    // Stored in the market column of div_events and used inside the meta keys "div:<code>:<year>".
    const char* code;
    // Shown only in the status message.
    const char* word;
    // Called with an ISO start date and end date, both included.
    std::function<std::vector<fetchers::ExRightsEvent>(const std::string&, const std::string&)> fetch;
};

// Each year is fetched for TWSE first and then for TPEX.
const Market MARKETS[] = {
    {"TWSE", "上市", fetchers::ex_rights_twse},
    {"TPEX", "上櫃", fetchers::ex_rights_tpex},
};

void store_event(Connection& con, const char* market, const fetchers::ExRightsEvent& e) {
    // A complete event replaces the stored one; an incomplete one never
    // overwrites a stored row, completed or not.
    const char* verb = e.detail_done == 1 ? "INSERT OR REPLACE" : "INSERT OR IGNORE";
    con.exec(std::string(verb) +
                 " INTO div_events (code, ex_date, market, kind, value, cash_ps, stock_per_k, detail_done)"
                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {e.code, e.ex_date, market, e.kind, e.value, e.cash_ps, e.stock_per_k, e.detail_done});
}

}  // namespace

// The years run from the year of the earliest stock transaction to this year. For example, a first
// transaction on 2021-03-05 and today 2024-06-10 give 2021 to 2024, so at most eight list fetches,
// and the 2024 range is 2024-01-01 to 2024-06-10.
void update_dividends(Connection& con, Errors& errors) {
    auto first_row = con.rows("SELECT MIN(date) AS d FROM stock_tx");
    // MIN over an empty stock_tx still returns one row, holding null, so the is_string test is
    // what ends the step when there are no transactions.
    if (first_row.empty() || !first_row[0]["d"].is_string()) return;
    const std::string first = first_row[0]["d"].get<std::string>();
    const std::string day = fetchers::today();
    const int first_year = std::stoi(first.substr(0, 4));
    const int this_year = std::stoi(day.substr(0, 4));

    for (int year = first_year; year <= this_year; ++year) {
        const bool current = year == this_year;
        const std::string y = std::to_string(year);
        for (const auto& market : MARKETS) {
            const std::string key = "div:" + std::string(market.code) + ":" + y;
            const auto mark = get_meta(con, key);
            // A past year marked "done" is never fetched again. The current year is skipped only
            // when its mark equals today, so it is fetched again on a later day.
            if (mark == "done" || (current && mark == day)) continue;
            set_message("抓取 " + y + " 年" + market.word + "除權息資料…");
            try {
                const auto events = market.fetch(y + "-01-01", current ? day : y + "-12-31");
                for (const auto& e : events) store_event(con, market.code, e);
                set_meta(con, key, current ? day : std::string("done"));
                con.commit();
            } catch (const std::exception& e) {
                item_failed(con, errors, y + " 年除權息資料抓取失敗：" + fetchers::friendly_error(e));
                // The continue skips polite_sleep after a failed fetch; the mark stays unset, so
                // the next run retries that year.
                continue;
            }
            fetchers::polite_sleep();
        }
    }

    // Only events still missing details are picked, for codes that appear in stock_tx and on or
    // after the first transaction date, oldest first.
    const auto pending = con.rows(
        "SELECT code, ex_date FROM div_events WHERE detail_done = 0 AND ex_date >= ?"
        " AND code IN (SELECT code FROM stock_tx) ORDER BY ex_date, code",
        {first});
    for (const auto& event : pending) {
        const std::string code = event["code"].get<std::string>();
        const std::string ex_date = event["ex_date"].get<std::string>();
        set_message("查詢 " + code + " 除權明細…");
        try {
            const auto detail = fetchers::ex_detail_twse(code, ex_date);
            con.exec("UPDATE div_events SET cash_ps = ?, stock_per_k = ?, detail_done = 1 WHERE code = ? AND ex_date = ?",
                     {detail.cash_ps, detail.stock_per_k, code, ex_date});
            con.commit();
        } catch (const std::exception& e) {
            // A failed detail leaves detail_done = 0, so the same event is picked again on the
            // next run.
            item_failed(con, errors, code + " " + ex_date + " 除權明細抓取失敗：" + fetchers::friendly_error(e));
        }
        fetchers::polite_sleep();
    }
}

}  // namespace zentavo::updater
