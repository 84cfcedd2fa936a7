/*
 * Tests the fund step of the updater: the date window of onshore NAV queries, storage of onshore
 * and offshore NAVs, and error messages that name each fund. It also checks that dividend pages
 * are read at most once per code and day. FundStep inserts funds rows directly and returns their
 * id so tests can attach transactions, plans and calibrations, and navs() seeds stored fund prices
 * of 10. Each test drives updater::update_funds through step() and checks request counts, the
 * prices and fund_div_events tables, and the fdiv: marks in meta.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "update_env.hpp"

using namespace zentavo;
using namespace zentavo::testing;

namespace {

// Onshore NAV query for a code from start to end, where end defaults to TODAY.
std::string nav_list(const std::string& code, const std::string& start, const std::string& end = TODAY) {
    return NAV_ONSHORE + "?a=" + code + "&B=" + start + "&C=" + end;
}

struct FundStep : UpdateTest {
    // Inserts and commits one fund on its own connection and returns the new row id, which
    // fund_tx, fund_plans and fund_calib rows refer to.
    std::int64_t fund(const std::string& code, const std::string& region, const std::string& name = "測試基金",
                      const std::string& account = "") {
        auto c = api.db();
        c->exec("INSERT INTO funds (code, name, region, account) VALUES (?, ?, ?, ?)", {code, name, region, account});
        auto id = c->last_insert_id();
        c->commit();
        return id;
    }
    void navs(const std::string& code, std::initializer_list<const char*> dates) {
        // Each date becomes a stored fund price of 10 under the code.
        for (const char* d : dates) exec("INSERT INTO prices VALUES ('fund', ?, ?, 10)", {code, d});
    }
};

TEST_F(FundStep, OnshoreWindowFollowsStoredNavsAndTheFundsRecords) {
    // Worked windows with today 2026-10-06: A1 starts 7 days before its latest NAV of 2026-10-01,
    // giving 2026-09-24. A4 takes its earliest record, the plan start 2025-02-15, minus 10 days,
    // giving 2025-02-05. A7 is 2026-09-30 minus 7 days, giving 2026-09-23.
    struct Case {
        const char* code;
        std::vector<const char*> stored;  // NAV dates already stored
        const char* tx;                   // earliest transaction
        const char* plan;                 // earliest plan start
        const char* calib;                // earliest calibration
        const char* expected_start;
    } cases[] = {
        // NAVs reach back to the first purchase: a week before the latest NAV.
        {"A1", {"2024-01-02", "2026-10-01"}, "2024-01-05", nullptr, nullptr, "2026-09-24"},
        // No NAVs yet: ten days before the first purchase.
        {"A2", {}, "2024-01-05", nullptr, nullptr, "2023-12-26"},
        // NAVs start after the first record: fetch again from before it.
        {"A3", {"2024-02-01", "2026-10-01"}, "2024-01-05", nullptr, nullptr, "2023-12-26"},
        // The earliest of plan start, transaction and calibration counts.
        {"A4", {}, "2025-03-01", "2025-02-15", "2025-04-01", "2025-02-05"},
        {"A5", {}, "2025-03-01", nullptr, "2024-12-31", "2024-12-21"},
        // Nothing recorded: ten days before today.
        {"A6", {}, nullptr, nullptr, nullptr, "2026-09-26"},
        {"A7", {"2026-09-30"}, nullptr, nullptr, nullptr, "2026-09-23"},
    };
    // All seven funds are seeded before a single step run, so each expected start is checked
    // against its own code.
    for (const auto& c : cases) {
        const auto id = fund(c.code, "onshore");
        for (const char* d : c.stored) navs(c.code, {d});
        if (c.tx) exec("INSERT INTO fund_tx (fund_id, date, amount, units) VALUES (?, ?, 1000, 100)", {id, c.tx});
        if (c.plan) exec("INSERT INTO fund_plans (fund_id, day, amount, start_date) VALUES (?, 5, 3000, ?)", {id, c.plan});
        if (c.calib) exec("INSERT INTO fund_calib (fund_id, date, units, cost) VALUES (?, ?, 1, 1)", {id, c.calib});
    }
    step(updater::update_funds);
    for (const auto& c : cases) {
        EXPECT_EQ(web.count(nav_list(c.code, c.expected_start)), 1u) << c.code;
        EXPECT_EQ(web.count(NAV_ONSHORE + "?a=" + c.code), 0u);
    }
    // One onshore NAV request per fund, seven in all.
    EXPECT_EQ(web.count(NAV_ONSHORE), std::size(cases));
}

TEST_F(FundStep, NavsAreStoredAndEveryFailureNamesTheFund) {
    // The name is longer than twenty characters, so the progress message shows its first twenty
    // followed by an ellipsis, while errors keep the whole name.
    const std::string long_name = "安聯台灣科技基金新台幣累積型二號超過二十個字的名稱";
    fund("ON1", "onshore", long_name);
    fund("OFF1", "offshore", "摩根美元基金");
    // A fund with an empty name is named by its code in errors, as the OFF2 message shows.
    fund("OFF2", "offshore", "");
    // The delayed reply keeps the step on ON1 for at least 300 ms while the watcher records
    // progress messages.
    web.on(nav_list("ON1", "2026-09-26"), Reply::fixture("moneydj_navlist_onshore.txt", "text/plain").after(
                                               std::chrono::milliseconds(300)));
    web.on(NAV_OFFSHORE + "?a=OFF1", Reply::fixture("moneydj_nav_offshore_new_year.big5.html", "text/html"));
    web.on(NAV_OFFSHORE + "?a=OFF2", Reply::with_status(404));
    web.on(DIV_ONSHORE + "?a=ON1", Reply::with_status(500));

    MessageWatcher watcher;
    const auto errors = step(updater::update_funds);
    const auto seen = watcher.stop();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "更新基金淨值：安聯台灣科技基金新台幣累積型二號超過二十…"), seen.end());

    // Only the ON1 dividend page and the OFF2 NAV page fail, and each error names its fund.
    EXPECT_EQ(errors, (updater::Errors{"基金 " + long_name + " 配息資料抓取失敗：網站回覆錯誤（500）",
                                       "基金 OFF2 淨值抓取失敗：網站回覆錯誤（404）"}));
    // Prices from both fixtures are stored under the fund code, and OFF2 adds none.
    EXPECT_EQ(rows("SELECT code, date, price FROM prices WHERE kind = 'fund' ORDER BY code, date"),
              (std::vector<Row>{{{"code", "OFF1"}, {"date", "2025-12-29"}, {"price", 1012.2}},
                                {{"code", "OFF1"}, {"date", "2025-12-31"}, {"price", 1012.31}},
                                {{"code", "OFF1"}, {"date", "2026-01-02"}, {"price", 1012.3}},
                                {{"code", "OFF1"}, {"date", "2026-01-05"}, {"price", 1012.34}},
                                {{"code", "ON1"}, {"date", "2026-01-02"}, {"price", 10.12}},
                                {{"code", "ON1"}, {"date", "2026-01-05"}, {"price", 10.15}},
                                {{"code", "ON1"}, {"date", "2026-01-08"}, {"price", 10.25}}}));
    EXPECT_TRUE(meta("fdiv:ON1").is_null()) << "a failed dividend page leaves the mark alone";
    // A dividend page read without error is marked with today's date.
    EXPECT_EQ(meta("fdiv:OFF1"), TODAY);

    // An answer without NAVs is reported although nothing failed.
    forget();
    web.on(NAV_ONSHORE, Reply::fixture("moneydj_navlist_onshore.txt", "text/plain"));
    web.on(NAV_OFFSHORE + "?a=OFF1", Reply::fixture("moneydj_nav_offshore_new_year.big5.html", "text/html"));
    web.on(NAV_OFFSHORE + "?a=OFF2", Reply::ok("<html><body>查無資料</body></html>"));
    // OFF2's page answers but holds no NAV, which gives its own message rather than a fetch
    // failure.
    EXPECT_EQ(step(updater::update_funds), (updater::Errors{"基金 OFF2 抓不到淨值"}));
    EXPECT_EQ(web.count(DIV_ONSHORE), 1u) << "the failed dividend page is asked again";
    EXPECT_EQ(web.count(DIV_OFFSHORE), 0u) << "the others were read today";
}

TEST_F(FundStep, DividendPagesAreReadOncePerCodeAndDay) {
    // Two funds share code F1 under different accounts.
    fund("F1", "offshore", "甲", "銀行A");
    fund("F1", "offshore", "甲", "銀行B");
    fund("F2", "onshore", "乙");
    web.on(DIV_OFFSHORE + "?a=F1", Reply::fixture("moneydj_dividends.big5.html", "text/html"));
    // A row stored earlier for record date 2026-01-15 with per_unit 9. The page's row for that
    // date replaces it, as the expected 0.052 USD shows.
    exec("INSERT INTO fund_div_events VALUES ('F1', '2026-01-15', '2026-01-14', NULL, 9, 'TWD')");

    EXPECT_EQ(step(updater::update_funds).size(), 3u) << "three empty NAV answers";
    EXPECT_EQ(web.count(NAV_OFFSHORE + "?a=F1"), 2u) << "both funds of the code read NAVs";
    // Dividends are read once for F1 although two funds carry the code.
    EXPECT_EQ(web.count(DIV_OFFSHORE + "?a=F1"), 1u);
    EXPECT_EQ(web.count(DIV_ONSHORE + "?a=F2"), 1u);
    EXPECT_EQ(rows("SELECT * FROM fund_div_events ORDER BY record_date"),
              (std::vector<Row>{{{"code", "F1"}, {"record_date", "2025-10-15"}, {"ex_date", "2025-10-16"},
                                 {"pay_date", "2025-10-23"}, {"per_unit", 0.048}, {"currency", "TWD"}},
                                {{"code", "F1"}, {"record_date", "2025-12-15"}, {"ex_date", "2025-12-16"},
                                 {"pay_date", nullptr}, {"per_unit", 0.05}, {"currency", "USD"}},
                                {{"code", "F1"}, {"record_date", "2026-01-15"}, {"ex_date", "2026-01-16"},
                                 {"pay_date", "2026-01-23"}, {"per_unit", 0.052}, {"currency", "USD"}}}));

    forget();
    step(updater::update_funds);
    // NAVs are still asked for every fund on a second same-day run; only dividend pages are
    // skipped.
    EXPECT_EQ(web.count(NAV_OFFSHORE), 2u);
    EXPECT_EQ(web.count(NAV_ONSHORE), 1u);
    EXPECT_EQ(web.count(DIV_OFFSHORE) + web.count(DIV_ONSHORE), 0u) << "a second run on the same day";

    forget();
    set_today_override("2026-10-07");
    step(updater::update_funds);
    // On the next day the dividend pages of both codes are read again, one request each.
    EXPECT_EQ(web.count(DIV_OFFSHORE) + web.count(DIV_ONSHORE), 2u);
}

}  // namespace
