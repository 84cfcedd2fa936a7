// Fund NAVs and fund distribution events.
#include <algorithm>

#include "sources/fetchers.hpp"
#include "update/status.hpp"
#include "update/steps.hpp"
#include "util/dates.hpp"

namespace zentavo::updater {

namespace {

// Onshore NAVs are fetched again from this many days before the latest stored
// one, so late corrections by the site arrive ...
constexpr int NAV_OVERLAP_DAYS = 7;
// ... or, for a fund whose stored NAVs do not reach back to its first record,
// from this many days before that record.
constexpr int NAV_LEAD_DAYS = 10;

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

std::optional<std::string> first_value(Connection& con, const std::string& sql, const Args& args) {
    auto r = con.rows(sql, args);
    if (r.empty() || !r[0]["v"].is_string()) return std::nullopt;
    return r[0]["v"].get<std::string>();
}

// The window of an onshore fund's NAV request: (start, end).
std::pair<std::string, std::string> nav_window(Connection& con, std::int64_t id, const std::string& code,
                                               const std::string& day) {
    const auto last = first_value(con, "SELECT MAX(date) AS v FROM prices WHERE kind = 'fund' AND code = ?", {code});
    const auto first = first_value(con, "SELECT MIN(date) AS v FROM prices WHERE kind = 'fund' AND code = ?", {code});
    std::optional<std::string> earliest;
    for (const char* sql : {"SELECT MIN(start_date) AS v FROM fund_plans WHERE fund_id = ?",
                            "SELECT MIN(date) AS v FROM fund_tx WHERE fund_id = ?",
                            "SELECT MIN(date) AS v FROM fund_calib WHERE fund_id = ?"}) {
        auto v = first_value(con, sql, {id});
        if (v && (!earliest || *v < *earliest)) earliest = v;
    }
    const std::string from = earliest.value_or(day);
    if (first && *first <= from && last) return {add_days(*last, -NAV_OVERLAP_DAYS), day};
    return {add_days(from, -NAV_LEAD_DAYS), day};
}

}  // namespace

void update_funds(Connection& con, Errors& errors) {
    const std::string day = fetchers::today();
    for (const auto& fund : con.rows("SELECT id, code, name, region FROM funds ORDER BY id")) {
        const std::int64_t id = fund["id"].get<std::int64_t>();
        const std::string code = text_of(fund["code"]);
        const std::string region = text_of(fund["region"]);
        // A fund stored without a name is named by its code.
        std::string name = text_of(fund["name"]);
        if (name.empty()) name = code;

        set_message("更新基金淨值：" + first_chars(name, 20) + "…");
        try {
            std::vector<fetchers::NavPair> navs;
            if (region == "onshore") {
                const auto [start, end] = nav_window(con, id, code, day);
                navs = fetchers::fund_nav_onshore(code, start, end);
            } else {
                navs = fetchers::fund_nav_offshore(code);
            }
            if (navs.empty()) errors.push_back("基金 " + name + " 抓不到淨值");
            PricePairs pairs;
            for (const auto& p : navs) pairs.emplace_back(p.date, p.nav);
            _save_prices(con, "fund", code, pairs);
            con.commit();
        } catch (const std::exception& e) {
            item_failed(con, errors, "基金 " + name + " 淨值抓取失敗：" + fetchers::friendly_error(e));
        }

        const std::string mark = "fdiv:" + code;
        if (get_meta(con, mark) == day) continue;
        set_message("更新基金配息：" + first_chars(name, 20) + "…");
        try {
            for (const auto& d : fetchers::fund_dividends(code, region)) {
                con.exec(
                    "INSERT OR REPLACE INTO fund_div_events (code, record_date, ex_date, pay_date, per_unit, currency)"
                    " VALUES (?, ?, ?, ?, ?, ?)",
                    {code, d.record_date, d.ex_date, d.pay_date ? Json(*d.pay_date) : Json(), d.per_unit, d.currency});
            }
            set_meta(con, mark, day);
            con.commit();
        } catch (const std::exception& e) {
            item_failed(con, errors, "基金 " + name + " 配息資料抓取失敗：" + fetchers::friendly_error(e));
        }
    }
}

}  // namespace zentavo::updater
