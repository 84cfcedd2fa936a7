/*
 * Tests the exchange fetchers against canned replies registered on `server`: the latest closes of
 * both markets, one stock's daily closes for a month, and ex-rights and ex-dividend events with
 * their per-share detail. Each test maps request paths to replies, calls a fetcher, then checks
 * the request target the fetcher built and the records it parsed. Answers that only mean "no data"
 * give empty results. A malformed row or answer makes the whole call throw, so no partial list
 * comes back.
 */
#include <gtest/gtest.h>

#include "sources/exchange.hpp"
#include "sources_env.hpp"

namespace zentavo::testing {
namespace {

using fetchers::DailyClose;
using fetchers::ExRightsEvent;

// Replies are looked up by these paths, so each must match the path the fetcher requests. Query
// strings are checked separately through `requests(...).target`.
const char* ALL_TWSE = "/v1/exchangeReport/STOCK_DAY_ALL";
const char* ALL_TPEX = "/openapi/v1/tpex_mainboard_daily_close_quotes";
const char* MONTH_TWSE = "/exchangeReport/STOCK_DAY";
const char* MONTH_TPEX = "/www/zh-tw/afterTrading/tradingStock";
const char* EVENTS_TWSE = "/rwd/zh/exRight/TWT49U";
const char* DETAIL_TWSE = "/rwd/zh/exRight/TWT49UDetail";
const char* EVENTS_TPEX = "/www/zh-tw/bulletin/exDailyQ";

using ExchangeTest = SourcesTest;

// Puts every event field into one string so that a mismatch shows all of them at once.
// std::to_string keeps six decimals, so 2.86203464 and 2.862035 both print as 2.862035 and compare
// equal.
std::string event_text(const ExRightsEvent& e) {
    return e.code + " " + e.ex_date + " " + e.kind + " " + std::to_string(e.value) + " " + std::to_string(e.cash_ps) +
           " " + std::to_string(e.stock_per_k) + " " + std::to_string(e.detail_done);
}

// The listed answer's rows come first and then the OTC rows, each in answer order. Here the OTC
// rows start at index 4. Row dates arrive in ROC form and come out as ISO.
TEST_F(ExchangeTest, LatestClosesOfBothMarketsInAnswerOrder) {
    server.on(ALL_TWSE, Reply::fixture("twse_stock_day_all.json"));
    server.on(ALL_TPEX, Reply::fixture("tpex_mainboard_daily_close_quotes.json"));
    auto quotes = fetchers::stock_all_latest();
    ASSERT_EQ(quotes.size(), 9u);
    EXPECT_EQ(quotes[0].code, "00400A");
    EXPECT_EQ(quotes[0].name, "主動國泰動能高息");
    EXPECT_EQ(quotes[0].market, "TWSE");
    EXPECT_EQ(quotes[0].date, "2026-09-03");
    EXPECT_EQ(quotes[0].close, 14.88);
    EXPECT_EQ(quotes[4].code, "00679B");
    EXPECT_EQ(quotes[4].market, "TPEX");
    EXPECT_EQ(quotes[4].date, "2026-10-22");
    EXPECT_EQ(quotes[5].code, "020001");
    // A row without a trade stays in the list with no close; it is not dropped.
    EXPECT_EQ(quotes[5].close, std::nullopt);  // " ---": no trade
    EXPECT_EQ(quotes[6].close, 3065.0);
}

// The code and name are trimmed. An empty closing price keeps the row with close nullopt.
TEST_F(ExchangeTest, LatestClosesTrimAndKeepUntradedRows) {
    server.on(ALL_TWSE, Reply::ok(R"([{"Date":"1150903","Code":" 2887Z1 ","Name":" 台新特 ","ClosingPrice":""}])"));
    server.on(ALL_TPEX, Reply::ok("[]"));
    auto quotes = fetchers::stock_all_latest();
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0].code, "2887Z1");
    EXPECT_EQ(quotes[0].name, "台新特");
    EXPECT_EQ(quotes[0].close, std::nullopt);
}

// The listed answer is good each time, yet every OTC problem throws for the whole call. Listed
// rows are never returned alone.
TEST_F(ExchangeTest, LatestClosesFailAsAWhole) {
    const std::vector<std::pair<const char*, Reply>> otc_answers = {
        {"OTC list missing", Reply::with_status(404)},
        {"OTC row without a code", Reply::ok(R"([{"Date":"1151022","CompanyName":"x","Close":"1"}])")},
        {"OTC row with a bad date", Reply::ok(R"([{"Date":"","SecuritiesCompanyCode":"1","CompanyName":"x","Close":"1"}])")},
        {"OTC answer not a list", Reply::ok(R"({"data": []})")},
    };
    server.on(ALL_TWSE, Reply::fixture("twse_stock_day_all.json"));
    for (const auto& [name, reply] : otc_answers) {
        SCOPED_TRACE(name);
        server.on(ALL_TPEX, reply);
        EXPECT_ANY_THROW(fetchers::stock_all_latest());
    }
}

// The month's first day goes into each query: yyyymmdd for the listed market and yyyy/mm/dd for
// OTC.
TEST_F(ExchangeTest, MonthQueriesNameTheFirstDayOfTheMonth) {
    server.on(MONTH_TWSE, Reply::fixture("twse_stock_day_2330_202603.json"));
    server.on(MONTH_TPEX, Reply::fixture("tpex_trading_stock_6488_202609.json"));
    auto listed = fetchers::stock_month("2330", "TWSE", 2026, 3);
    auto otc = fetchers::stock_month("6488", "TPEX", 2026, 9);
    EXPECT_EQ(server.requests(MONTH_TWSE).at(0).target,
              "/exchangeReport/STOCK_DAY?response=json&date=20260301&stockNo=2330");
    EXPECT_EQ(server.requests(MONTH_TPEX).at(0).target,
              "/www/zh-tw/afterTrading/tradingStock?code=6488&date=2026/09/01&response=json");
    // 22 trading days, with the first and last checked.
    ASSERT_EQ(listed.size(), 22u);
    EXPECT_EQ(listed.front(), (DailyClose{"2026-03-02", 1975.0}));
    EXPECT_EQ(listed.back(), (DailyClose{"2026-03-31", 1760.0}));
    EXPECT_EQ(otc, (std::vector<DailyClose>{
                       {"2026-09-01", 994.0}, {"2026-09-02", 967.0}, {"2026-09-03", 927.0}, {"2026-09-04", 981.0}}));
}

// Listed answers keep their rows under "data" and OTC answers under tables[0].data, with the close
// at index 6. The body is registered on both paths, so the market argument decides which path is
// read. Trace of the fourth case: "--", "X" and "0.00" are dropped, and "1,005.50" gives 1005.5.
// In the last case the first table's close "---" is dropped, and the second table's 9.9 is
// ignored.
TEST_F(ExchangeTest, MonthAnswersOfEveryShape) {
    struct Case {
        const char* name;
        const char* market;
        std::string body;
        std::vector<DailyClose> closes;
    };
    const std::vector<Case> cases = {
        {"no data key", "TWSE", read_fixture("twse_stock_day_nodata.json"), {}},
        {"null data", "TWSE", R"({"stat":"OK","data":null})", {}},
        {"empty data", "TWSE", R"({"stat":"OK","data":[]})", {}},
        {"dash, X and zero closes left out", "TWSE",
         R"({"data":[["115/03/02","0","0","--","--","--","--","X0.00","0",""],
                     ["115/03/03","1","1","1","1","1","X","X0.00","1",""],
                     ["115/03/04","1","1","1","1","1","0.00"," 0.00","1",""],
                     ["115/03/05","1,000","1","1","1","1","1,005.50","+5.00","1",""]]})",
         {{"2026-03-05", 1005.5}}},
        {"no tables", "TPEX", R"({"stat":"ok"})", {}},
        {"empty tables", "TPEX", R"({"tables":[],"stat":"ok"})", {}},
        {"first table without data", "TPEX", R"({"tables":[{"title":"x"}],"stat":"ok"})", {}},
        {"only the first table counts", "TPEX",
         R"({"tables":[{"data":[["115/09/01","1","1","1","1","1","---","0","1"]]},
                       {"data":[["115/09/02","1","1","1","1","1","9.9","0","1"]]}]})",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(MONTH_TWSE, Reply::ok(c.body));
        server.on(MONTH_TPEX, Reply::ok(c.body));
        EXPECT_EQ(fetchers::stock_month("2330", c.market, 2026, 3), c.closes);
    }
}

// One bad row among good ones is enough to throw for the month. Fail cases: fewer than seven
// columns, a date that is not ROC text, data that is not an array, or an answer that is not an
// object or not JSON.
TEST_F(ExchangeTest, MonthReadingFailuresFailTheWholeMonth) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a row shorter than seven columns", R"({"data":[["115/03/02","1","1","1","1","1","10.0"],["115/03/03","1"]]})"},
        {"a date that is no ROC date", R"({"data":[["2026-03-02","1","1","1","1","1","10.0"]]})"},
        {"a date that is not text", R"({"data":[[1150302,"1","1","1","1","1","10.0"]]})"},
        {"data that is not a list", R"({"data":"none"})"},
        {"an answer that is not an object", R"([["115/03/02","1","1","1","1","1","10.0"]])"},
        {"an answer that is not JSON", "<html>busy</html>"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        server.on(MONTH_TWSE, Reply::ok(body));
        EXPECT_ANY_THROW(fetchers::stock_month("2330", "TWSE", 2026, 3));
    }
}

// The request target carries both ends as yyyymmdd. A cash-only "息" event takes the value as cash
// per share and is marked done. "權息" and "權" events keep cash_ps and stock_per_k at 0 and are
// marked not done, because they still need the detail call. An empty value parses as 0.
TEST_F(ExchangeTest, ListedEventsNeedTheirDetailUnlessCashOnly) {
    server.on(EVENTS_TWSE, Reply::fixture("twse_twt49u.json"));
    auto events = fetchers::ex_rights_twse("2026-06-01", "2026-09-03");
    EXPECT_EQ(server.requests(EVENTS_TWSE).at(0).target,
              "/rwd/zh/exRight/TWT49U?response=json&startDate=20260601&endDate=20260903");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(event_text(events[0]), event_text({"2612", "2026-06-01", "息", 2.2, 2.2, 0, 1}));
    EXPECT_EQ(event_text(events[1]), event_text({"00953B", "2026-06-02", "息", 0.061, 0.061, 0, 1}));

    server.on(EVENTS_TWSE, Reply::ok(R"({"stat":"OK","data":[
        ["115年07月01日"," 2330 ","台積電","1","1","2.500000","息"],
        ["115年07月02日","1101","台泥","1","1","3.100000","權息"],
        ["115年07月03日","2002","中鋼","1","1","","權"]]})"));
    events = fetchers::ex_rights_twse("2026-07-01", "2026-07-31");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(event_text(events[0]), event_text({"2330", "2026-07-01", "息", 2.5, 2.5, 0, 1}));
    EXPECT_EQ(event_text(events[1]), event_text({"1101", "2026-07-02", "權息", 3.1, 0, 0, 0}));
    EXPECT_EQ(event_text(events[2]), event_text({"2002", "2026-07-03", "權", 0, 0, 0, 0}));

    // A stat message without data, null data and an empty list all mean no events.
    for (const char* empty : {R"({"stat":"很抱歉，沒有符合條件的資料!"})", R"({"data":null})", R"({"data":[]})"}) {
        server.on(EVENTS_TWSE, Reply::ok(empty));
        EXPECT_TRUE(fetchers::ex_rights_twse("2026-01-01", "2026-01-31").empty()) << empty;
    }
    // The second row is too short, so the call throws even though the first row is good.
    server.on(EVENTS_TWSE, Reply::ok(R"({"data":[["115年07月01日","2330","x","1","1","2.5","息"],["115年07月02日","1101"]]})"));
    EXPECT_ANY_THROW(fetchers::ex_rights_twse("2026-07-01", "2026-07-31"));
}

// The detail row gives cash per share from index 2 and stock per thousand from index 4, both read
// as the first number in the cell. So "元／股" alone or null gives 0.0. The query sends the code and
// the date as yyyymmdd.
TEST_F(ExchangeTest, ListedEventDetail) {
    server.on(DETAIL_TWSE, Reply::fixture("twse_twt49u_detail_00913.json"));
    auto detail = fetchers::ex_detail_twse("00913", "2026-06-17");
    EXPECT_EQ(server.requests(DETAIL_TWSE).at(0).target,
              "/rwd/zh/exRight/TWT49UDetail?response=json&STK_NO=00913&T1=20260617");
    EXPECT_EQ(detail.cash_ps, 0.46);
    EXPECT_EQ(detail.stock_per_k, 0.0);

    server.on(DETAIL_TWSE, Reply::ok(R"({"data":[["1101","台泥","1.5 元／股","","50.5 股"]]})"));
    detail = fetchers::ex_detail_twse("1101", "2026-07-02");
    EXPECT_EQ(detail.cash_ps, 1.5);
    EXPECT_EQ(detail.stock_per_k, 50.5);

    server.on(DETAIL_TWSE, Reply::ok(R"({"data":[["1101","台泥","元／股","",null]]})"));
    detail = fetchers::ex_detail_twse("1101", "2026-07-02");
    EXPECT_EQ(detail.cash_ps, 0.0);
    EXPECT_EQ(detail.stock_per_k, 0.0);

    // No row, or a row without index 4, throws an error that friendly_error turns into "查無明細".
    for (const char* none : {R"({"stat": "查無相關資料"})", R"({"data":[]})", R"({"data":null})",
                             R"({"data":[["1101","台泥","1.5 元／股",""]]})"}) {
        server.on(DETAIL_TWSE, Reply::ok(none));
        try {
            fetchers::ex_detail_twse("1101", "2026-07-02");
            ADD_FAILURE() << "no failure for " << none;
        } catch (const std::exception& e) {
            EXPECT_EQ(fetchers::friendly_error(e), "查無明細") << none;
        }
    }
}

// OTC rows carry the value at index 7, the kind at index 8, cash per share at index 13 and stock
// per thousand at index 14. The events therefore come back complete (done 1) without a detail
// call. "除權息" maps to "權息" and "除權" to "權". An empty cash cell gives 0.
TEST_F(ExchangeTest, OtcEventsAreComplete) {
    server.on(EVENTS_TPEX, Reply::fixture("tpex_exdailyq.json"));
    auto events = fetchers::ex_rights_tpex("2024-03-22", "2024-03-23");
    // ISO dates are sent with slashes as yyyy/mm/dd.
    EXPECT_EQ(server.requests(EVENTS_TPEX).at(0).target,
              "/www/zh-tw/bulletin/exDailyQ?response=json&startDate=2024/03/22&endDate=2024/03/23");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(event_text(events[0]), event_text({"2065", "2024-03-22", "息", 2.862035, 2.86203464, 0, 1}));

    server.on(EVENTS_TPEX, Reply::ok(R"({"tables":[{"data":[
        ["113/07/10","6488 ","環球晶","1","1","1","1","12.500000","除權息","1","1","1","1","12.00000000","50.00000000"],
        ["113/07/11","8069","元太","1","1","1","1","0.000000","除權","1","1","1","1","","100.00000000"]]}],"stat":"ok"})"));
    events = fetchers::ex_rights_tpex("2024-07-01", "2024-07-31");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(event_text(events[0]), event_text({"6488", "2024-07-10", "權息", 12.5, 12.0, 50.0, 1}));
    EXPECT_EQ(event_text(events[1]), event_text({"8069", "2024-07-11", "權", 0, 0, 100.0, 1}));

    server.on(EVENTS_TPEX, Reply::fixture("tpex_exdailyq_nodata.json"));
    EXPECT_TRUE(fetchers::ex_rights_tpex("2024-01-01", "2024-01-01").empty());
    // A nine-column row lacks the cash and stock columns, so the call throws.
    server.on(EVENTS_TPEX, Reply::ok(R"({"tables":[{"data":[["113/07/10","6488","環球晶","1","1","1","1","12.5","除權息"]]}]})"));
    EXPECT_ANY_THROW(fetchers::ex_rights_tpex("2024-07-01", "2024-07-31"));
}

}  // namespace
}  // namespace zentavo::testing
