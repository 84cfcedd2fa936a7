/*
 * Tests the stock step of the updater. It covers refreshing the TWSE and TPEX securities lists and
 * storing the list's latest close for traded codes. It also covers month-by-month price history
 * for each traded code, with the per-code stock_hist mark in meta listing the past months already
 * fetched. StockStep serves fixed list answers and counts month queries, and the Months test
 * checks updater::_months on its own. Expectations take today as 2026-10-06.
 */
#include <gtest/gtest.h>

#include "update_env.hpp"

using namespace zentavo;
using namespace zentavo::testing;

namespace {

// List rows use ROC dates, so 1151005 is 2026-10-05. The 2330 code carries a trailing space and
// 0050 has no close, so only 2330's 1,450.00 can become a price.
const char* const QUOTES_TWSE = R"([
 {"Date": "1151005", "Code": "2330 ", "Name": "台積電", "ClosingPrice": "1,450.00"},
 {"Date": "1151005", "Code": "0050", "Name": "元大台灣50", "ClosingPrice": ""}])";
// The TPEX list uses its own field names for code, name and close.
const char* const QUOTES_TPEX = R"([
 {"Date": "1151005", "SecuritiesCompanyCode": "6488", "CompanyName": "環球晶", "Close": "480.50"}])";

struct StockStep : UpdateTest {
    void serve_lists() {
        web.on(TWSE_ALL, Reply::ok(QUOTES_TWSE));
        web.on(TPEX_ALL, Reply::ok(QUOTES_TPEX));
    }
    // Counts month queries to either market.
    std::size_t month_requests() { return web.count(TWSE_MONTH) + web.count(TPEX_MONTH); }
};

TEST(Months, FromTheMonthOfStartToTheMonthOfEnd) {
    using YM = std::vector<std::pair<int, int>>;
    struct Case {
        const char* start;
        const char* end;
        YM expected;
    } cases[] = {
        {"2026-10-31", "2026-10-01", {{2026, 10}}},
        {"2025-11-15", "2026-02-01", {{2025, 11}, {2025, 12}, {2026, 1}, {2026, 2}}},
        {"2026-11-01", "2026-10-06", {}},
        {"2027-01-01", "2026-12-31", {}},
    };
    // Only year and month matter. A start day after the end day in the same month still yields
    // that month, and a start month after the end month yields nothing.
    for (const auto& c : cases) EXPECT_EQ(updater::_months(c.start, c.end), c.expected) << c.start << " " << c.end;
}

TEST_F(StockStep, WithoutTradesOnlyAStaleListIsRefreshed) {
    list_refreshed_today();
    // With a list refreshed today and no trades, the step makes no request.
    EXPECT_TRUE(step(updater::update_stocks).empty());
    EXPECT_TRUE(web.requests().empty());

    serve_lists();
    // A list dated the day before is stale, so both lists are fetched and the mark moves to today.
    exec("UPDATE meta SET value = '2026-10-05' WHERE key = 'securities_updated'");
    EXPECT_TRUE(step(updater::update_stocks).empty());
    EXPECT_EQ(targets(), (std::vector<std::string>{TWSE_ALL, TPEX_ALL}));
    EXPECT_EQ(meta("securities_updated"), TODAY);
    EXPECT_EQ(rows("SELECT code, name, market FROM securities ORDER BY code"),
              (std::vector<Row>{{{"code", "0050"}, {"name", "元大台灣50"}, {"market", "TWSE"}},
                                {{"code", "2330"}, {"name", "台積電"}, {"market", "TWSE"}},
                                {{"code", "6488"}, {"name", "環球晶"}, {"market", "TPEX"}}}));
    EXPECT_TRUE(rows("SELECT * FROM prices").empty()) << "no traded code, no close stored";
}

TEST_F(StockStep, HistoryReachesBackFiveYearsAndPastMonthsAreFetchedOnce) {
    security("2330", "TWSE");
    list_refreshed_today();
    // The 2019 trade lies beyond the five-year limit, so history starts at 2021-10 rather than
    // 2019-03.
    buy("2330", "2019-03-04");
    buy("2330", "2024-05-02");
    web.on(twse_month("2330", "202603"), Reply::fixture("twse_stock_day_2330_202603.json"));
    web.on(twse_month("2330", "202403"), Reply::with_status(500));

    EXPECT_EQ(step(updater::update_stocks), (updater::Errors{"股票 2330 2024/03 股價抓取失敗：網站回覆錯誤（500）"}));
    auto asked = targets();
    ASSERT_EQ(asked.size(), 61u) << "October 2021 to October 2026";
    EXPECT_EQ(asked.front(), twse_month("2330", "202110")) << "today - 1827 days is 2021-10-05";
    EXPECT_EQ(asked.back(), twse_month("2330", "202610"));

    const std::string mark = meta("stock_hist:2330").get<std::string>();
    EXPECT_EQ(mark.substr(0, 13), "202110,202111");
    EXPECT_EQ(mark.substr(mark.size() - 6), "202609") << "the current month is never marked";
    EXPECT_EQ(mark.find("202403"), std::string::npos) << "a failed month stays out";
    // The months around the failed one are joined directly, with no empty entry left in its place.
    EXPECT_NE(mark.find("202402,202404"), std::string::npos);
    EXPECT_EQ(mark.find(",,"), std::string::npos);
    // The March 2026 fixture stores more than fifteen trading days.
    EXPECT_GT(value("SELECT COUNT(*) FROM prices WHERE kind = 'stock' AND code = '2330' AND date LIKE '2026-03-%'"), 15);

    forget();
    EXPECT_TRUE(step(updater::update_stocks).empty());
    EXPECT_EQ(targets(), (std::vector<std::string>{twse_month("2330", "202403"), twse_month("2330", "202610")}))
        << "the failed month again, and the current month as on every run";
    EXPECT_NE(meta("stock_hist:2330").get<std::string>().find("202402,202403,202404"), std::string::npos)
        << "a month answered without rows counts as fetched";
}

TEST_F(StockStep, OtcCodesUseTheOtcMonthQuery) {
    security("6488", "TPEX");
    list_refreshed_today();
    buy("6488", "2026-09-15");
    web.on(tpex_month("6488", "2026/09"), Reply::fixture("tpex_trading_stock_6488_202609.json"));

    EXPECT_TRUE(step(updater::update_stocks).empty());
    // TPEX months are written yyyy/mm. September is marked, while October, the current month, is
    // asked but not marked.
    EXPECT_EQ(targets(), (std::vector<std::string>{tpex_month("6488", "2026/09"), tpex_month("6488", "2026/10")}));
    EXPECT_EQ(meta("stock_hist:6488"), "202609");
    EXPECT_GT(value("SELECT COUNT(*) FROM prices WHERE kind = 'stock' AND code = '6488'"), 0);
}

TEST_F(StockStep, AnUnknownCodeRefreshesTheListOnEveryRunAndIsReported) {
    serve_lists();
    list_refreshed_today();
    buy("2330", "2026-10-01");
    // 9999 is in neither list, so every run fetches both lists again and reports the code.
    buy("9999", "2026-10-01");
    for (int run = 0; run < 2; ++run) {
        forget();
        serve_lists();
        EXPECT_EQ(step(updater::update_stocks), (updater::Errors{"找不到股票 9999 的股價（請確認代號是否正確）"}));
        EXPECT_EQ(targets(), (std::vector<std::string>{TWSE_ALL, TPEX_ALL, twse_month("2330", "202610")}));
    }
    EXPECT_EQ(rows("SELECT date, price FROM prices WHERE kind = 'stock' AND code = '2330'"),
              (std::vector<Row>{{{"date", "2026-10-05"}, {"price", 1450.0}}}))
        << "the latest close of the list is stored for a traded code";

    // A price entered by hand is enough to silence the report.
    exec("INSERT INTO prices VALUES ('stock', '9999', '2026-10-01', 12.5)");
    // With a stored price, the unknown code is no longer reported.
    EXPECT_TRUE(step(updater::update_stocks).empty());
}

TEST_F(StockStep, AFailedListIsReportedOnlyWhenNoListWasEverStored) {
    buy("2330", "2026-10-01");
    web.on(TPEX_ALL, Reply::with_status(503));
    web.on(TWSE_ALL, Reply::ok(QUOTES_TWSE));
    // With the TPEX list failed, nothing from the TWSE list is stored either. Without a securities
    // row, 2330 gets no month query and is reported as having no price.
    EXPECT_EQ(step(updater::update_stocks), (updater::Errors{"證券清單下載失敗：網站回覆錯誤（503）",
                                                             "找不到股票 2330 的股價（請確認代號是否正確）"}));
    EXPECT_TRUE(rows("SELECT * FROM securities").empty()) << "a failed list stores nothing";
    // The refresh date stays unset after the failed list.
    EXPECT_TRUE(meta("securities_updated").is_null());

    security("2330", "TWSE");
    // Once a securities row exists, the failing list is no longer reported, and 2330 gets its
    // current-month query.
    EXPECT_EQ(step(updater::update_stocks), (updater::Errors{"找不到股票 2330 的股價（請確認代號是否正確）"}))
        << "the old list serves; the month is still asked";
    EXPECT_EQ(web.count(twse_month("2330", "202610")), 1u);
}

TEST_F(StockStep, AMonthThatFailsWhileStoringLeavesNothingOfItBehind) {
    security("2330", "TWSE");
    list_refreshed_today();
    buy("2330", "2026-08-03");
    // Two September days, with their closes in column 6.
    const std::string two_days = R"({"stat": "OK", "data": [
        ["115/09/01", "1", "1", "1", "1", "1", "1,000.00", "0", "1"],
        ["115/09/02", "1", "1", "1", "1", "1", "1,010.00", "0", "1"]]})";
    web.on(twse_month("2330", "202609"), Reply::ok(two_days));
    // The October answer carries a single day, 2026-10-05.
    web.on(twse_month("2330", "202610"), Reply::ok(R"({"data": [["115/10/05", "", "", "", "", "", "1,450.00"]]})"));
    // The database refuses the second day of September.
    api.db()->db().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON prices WHEN NEW.date = '2026-09-02'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // The trigger's abort message becomes the month's error.
    EXPECT_EQ(step(updater::update_stocks), (updater::Errors{"股票 2330 2026/09 股價抓取失敗：refused"}));
    EXPECT_TRUE(rows("SELECT * FROM prices WHERE date LIKE '2026-09-%'").empty())
        << "the first day of the failed month was not committed with the next month";
    EXPECT_EQ(rows("SELECT date FROM prices"), (std::vector<Row>{{{"date", "2026-10-05"}}}));
    // August was fetched and marked, September stays out of the mark, and October is the current
    // month.
    EXPECT_EQ(meta("stock_hist:2330"), "202608");
}

}  // namespace
