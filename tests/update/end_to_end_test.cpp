// One database with trades, funds and a plan; every outside service imitated
// by the fixture server; whole update runs.
#include <gtest/gtest.h>

#include "update_env.hpp"

using namespace zentavo;
using namespace zentavo::testing;

namespace {

using Days = std::vector<std::pair<const char*, const char*>>;  // ROC date, close

// Builds a TWSE monthly reply: each day becomes one row with the ROC date first and the close at
// index 6, the other columns fixed. For example, {"115/08/03", "900.00"} is stored as 900.0 on
// 2026-08-03, since ROC year 115 plus 1911 is 2026.
std::string twse_days(const Days& days) {
    Json data = Json::array();
    for (const auto& [d, c] : days) data.push_back(Json::array({d, "1,000", "900,000", "1.0", "1.0", "1.0", c, "+0.5", "10"}));
    return dump_json(Json{{"stat", "OK"}, {"data", data}});
}
// These are the same rows as twse_days(), but placed under the first entry of "tables" instead of
// a top-level "data".
std::string tpex_days(const Days& days) {
    Json data = Json::array();
    for (const auto& [d, c] : days) data.push_back(Json::array({d, "1,000", "900", "1.0", "1.0", "1.0", c, "+0.5", "10"}));
    return dump_json(Json{{"stat", "ok"}, {"tables", Json::array({Json{{"data", data}}})}});
}

// These are exact targets with their queries, so count() for each one ignores other queries on the
// same path.
const std::string TWSE_LIST_2026 = TWSE_EVENTS + "?response=json&startDate=20260101&endDate=20261006";
const std::string TPEX_LIST_2026 = TPEX_EVENTS + "?response=json&startDate=2026/01/01&endDate=2026/10/06";
const std::string DETAIL_00913 = TWSE_DETAIL + "?response=json&STK_NO=00913&T1=20260918";
const std::string NAV_ACDD01 = NAV_ONSHORE + "?a=ACDD01&B=2026-07-22&C=2026-10-06";

// Three stock holdings, an onshore fund with a monthly plan, a USD fund bought once, and an older
// USD rate. Every imitated service is routed before each test body runs.
struct EndToEnd : UpdateTest {
    EndToEnd() {
        // The user's records.
        buy("2330", "2026-08-03", 1000, 900);
        buy("00913", "2026-08-05", 2000, 20);
        buy("6488", "2026-08-10", 1000, 400);
        // Fund ids 1 and 2 are fixed because the plan and the transaction rows below refer to
        // them.
        exec("INSERT INTO funds (id, code, name, region, currency) VALUES"
             " (1, 'ACDD01', '安聯台灣科技基金', 'onshore', 'TWD'),"
             " (2, 'JFZN3', '摩根美國科技基金(美元)', 'offshore', 'USD')");
        // A plan of 3000 on day 10 from 2026-08-01. The first run derives the deductions of
        // 2026-08-10 and 2026-09-10 from it.
        exec("INSERT INTO fund_plans (fund_id, day, amount, start_date) VALUES (1, 10, 3000, '2026-08-01')");
        // 32000 / 32 / 10 = 100 units, the holding the later 0.1-per-unit distribution is paid on.
        exec("INSERT INTO fund_tx (fund_id, date, amount, nav, fx, units, kind) VALUES"
             " (2, '2026-09-01', 32000, 10, 32, 100, 'buy')");
        // An older rate, so the run adds today's rate beside it instead of replacing it.
        exec("INSERT INTO prices VALUES ('fx', 'USD', '2026-09-01', 31.5)");
        serve_everything();
    }

    // Every answer of the imitated services, each after `delay`.
    void serve_everything(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        // Every route gets the same delay, so a nonzero delay stretches a whole run. This lets
        // requests to the API arrive while the run is going on.
        auto on = [&](const std::string& target, Reply reply) { web.on(target, std::move(reply).after(delay)); };
        on(FX, Reply::ok(R"({"result": "success", "rates": {"TWD": 1, "USD": 0.03125}})"));
        // 1151005 is 2026-10-05. 0050 has an empty close but still counts among the four catalogue
        // codes.
        on(TWSE_ALL, Reply::ok(R"([
            {"Date": "1151005", "Code": "2330", "Name": "台積電", "ClosingPrice": "1,450.00"},
            {"Date": "1151005", "Code": "00913", "Name": "兆豐台灣晶圓製造", "ClosingPrice": "21.35"},
            {"Date": "1151005", "Code": "0050", "Name": "元大台灣50", "ClosingPrice": ""}])"));
        on(TPEX_ALL, Reply::ok(R"([
            {"Date": "1151005", "SecuritiesCompanyCode": "6488", "CompanyName": "環球晶", "Close": "480.50"}])"));
        // Closes with thousands separators, such as "1,000.00", are stored as 1000.0.
        on(twse_month("2330", "202608"), Reply::ok(twse_days({{"115/08/03", "900.00"}, {"115/08/31", "1,000.00"}})));
        on(twse_month("2330", "202609"), Reply::ok(twse_days({{"115/09/15", "1,200.00"}, {"115/09/30", "1,400.00"}})));
        on(twse_month("2330", "202610"), Reply::ok(twse_days({{"115/10/01", "1,420.00"}, {"115/10/05", "1,450.00"}})));
        on(twse_month("00913", "202608"), Reply::ok(twse_days({{"115/08/05", "20.00"}})));
        on(twse_month("00913", "202609"), Reply::ok(twse_days({{"115/09/17", "21.00"}})));
        on(twse_month("00913", "202610"), Reply::ok(twse_days({{"115/10/05", "21.35"}})));
        on(tpex_month("6488", "2026/08"), Reply::ok(tpex_days({{"115/08/10", "400.00"}})));
        on(tpex_month("6488", "2026/09"), Reply::ok(tpex_days({{"115/09/30", "470.00"}})));
        on(tpex_month("6488", "2026/10"), Reply::ok(tpex_days({{"115/10/05", "480.50"}})));
        // 2330 pays 4.5 per share in cash. For 00913, marked 權息, the stored amounts come from
        // DETAIL_00913 rather than from this row.
        on(TWSE_LIST_2026, Reply::ok(dump_json(Json{
                                   {"stat", "OK"},
                                   {"data", Json::array({Json::array({"115年09月16日", "2330", "台積電", "1,400.00",
                                                                      "1,395.50", "4.500000", "息", "", ""}),
                                                         Json::array({"115年09月18日", "00913", "兆豐台灣晶圓製造",
                                                                      "21.00", "20.00", "0.960000", "權息", "", ""})})}})));
        // "0.46 元／股" in cash and "50 股" of stock end up as cash_ps 0.46 and stock_per_k 50.
        on(DETAIL_00913, Reply::ok(R"({"stat": "ok", "data": [["00913 ", "兆豐台灣晶圓製造", "0.46 元／股", "",
            "50 股", "0 股", "0 股", "0 元／股", "0 股", "0 股", "0 股", "0.00000000 股"]]})"));
        // The 6488 row carries 3.00000000 and 100.00000000, which end up as cash_ps 3.0 and
        // stock_per_k 100.
        on(TPEX_LIST_2026, Reply::ok(dump_json(Json{
                                   {"tables", Json::array({Json{
                                                  {"data", Json::array({Json::array(
                                                               {"115/08/20", "6488", "環球晶     ", "420.00", "380.00",
                                                                "36.363636", "3.000000", "39.363636", "除權息", "", "",
                                                                "", "", "3.00000000", "100.00000000", "0", "0.00", "0",
                                                                "0", "0", "0.00000000"})})}}})}})));
        // Routed without a query, so it answers any date range: the first run's and the narrower
        // one of a second run.
        on(NAV_ONSHORE, Reply::fixture("update/acdd01_navlist.txt", "text/plain"));
        // These fixture pages are matched only with their exact "?a=" query.
        on(DIV_ONSHORE + "?a=ACDD01", Reply::fixture("update/acdd01_dividends.big5.html", "text/html"));
        on(NAV_OFFSHORE + "?a=JFZN3", Reply::fixture("update/jfzn3_nav.big5.html", "text/html"));
        on(DIV_OFFSHORE + "?a=JFZN3", Reply::fixture("update/jfzn3_dividends.big5.html", "text/html"));
    }

    // On a non-200 reply this fails the current test and returns an empty object instead of
    // parsing an error body.
    Json summary() {
        auto r = api.get("/api/summary");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json() : Json::object();
    }
    // A linear search on "code"; it gives JSON null when no entry has it.
    static Json by_code(const Json& list, const std::string& code) {
        for (const auto& e : list) {
            if (e["code"] == code) return e;
        }
        return nullptr;
    }
    // Prices of one kind and code as date and price rows, oldest first.
    std::vector<Row> prices(const std::string& kind, const std::string& code) {
        return rows("SELECT date, price FROM prices WHERE kind = ? AND code = ? ORDER BY date", {kind, code});
    }
};

// Builds one expected row of prices().
Row price(const char* date, double value) { return Row{{"date", date}, {"price", value}}; }

// A single full run. Every table is checked against the replies above, and every derived record
// and summary value is traced back to them.
TEST_F(EndToEnd, OneRunFillsEveryTableAndDerivesTheRecords) {
    ASSERT_TRUE(updater::run_update());
    EXPECT_EQ(updater::status()["errors"], Json::array());
    EXPECT_EQ(updater::status()["message"], "更新完成");

    // Rates of today, the catalogue, monthly closes with their marks.
    EXPECT_EQ(prices("fx", "USD"), (std::vector<Row>{price("2026-09-01", 31.5), price(TODAY.c_str(), 32.0)}));
    // The four codes are 2330, 00913 and 0050 from TWSE_ALL, and 6488 from TPEX_ALL.
    EXPECT_EQ(rows("SELECT code FROM securities ORDER BY code").size(), 4u);
    // Two closes from each of the August, September and October replies, in date order.
    EXPECT_EQ(prices("stock", "2330"),
              (std::vector<Row>{price("2026-08-03", 900.0), price("2026-08-31", 1000.0), price("2026-09-15", 1200.0),
                                price("2026-09-30", 1400.0), price("2026-10-01", 1420.0), price("2026-10-05", 1450.0)}));
    EXPECT_EQ(prices("stock", "6488").back(), price("2026-10-05", 480.5));
    // Only 202608 and 202609 are marked done. The current month is not, which is why a second run
    // asks for October again.
    for (const char* code : {"2330", "00913", "6488"}) EXPECT_EQ(meta(std::string("stock_hist:") + code), "202608,202609");

    // Events and their details.
    EXPECT_EQ(rows("SELECT code, ex_date, market, cash_ps, stock_per_k, detail_done FROM div_events ORDER BY ex_date"),
              (std::vector<Row>{{{"code", "6488"}, {"ex_date", "2026-08-20"}, {"market", "TPEX"}, {"cash_ps", 3.0},
                                 {"stock_per_k", 100.0}, {"detail_done", 1}},
                                {{"code", "2330"}, {"ex_date", "2026-09-16"}, {"market", "TWSE"}, {"cash_ps", 4.5},
                                 {"stock_per_k", 0.0}, {"detail_done", 1}},
                                {{"code", "00913"}, {"ex_date", "2026-09-18"}, {"market", "TWSE"}, {"cash_ps", 0.46},
                                 {"stock_per_k", 50.0}, {"detail_done", 1}}}));
    // The TWSE event list for 2026 is marked with today's date.
    EXPECT_EQ(meta("div:TWSE:2026"), TODAY);

    // NAVs and fund distributions.
    EXPECT_EQ(web.count(NAV_ACDD01), 1u);
    // Eight onshore NAVs come from the fixture file.
    EXPECT_EQ(prices("fund", "ACDD01").size(), 8u);
    EXPECT_EQ(prices("fund", "JFZN3"),
              (std::vector<Row>{price("2026-09-30", 10.5), price("2026-10-01", 10.6), price("2026-10-02", 10.7),
                                price("2026-10-05", 10.8)}));
    // Each distribution keeps the currency of its fund.
    EXPECT_EQ(rows("SELECT code, record_date, pay_date, per_unit, currency FROM fund_div_events ORDER BY code"),
              (std::vector<Row>{{{"code", "ACDD01"}, {"record_date", "2026-09-15"}, {"pay_date", "2026-09-25"},
                                 {"per_unit", 0.5}, {"currency", "TWD"}},
                                {{"code", "JFZN3"}, {"record_date", "2026-09-20"}, {"pay_date", "2026-09-28"},
                                 {"per_unit", 0.1}, {"currency", "USD"}}}));

    // Derived: the plan's two deductions, the stock dividends, the fund distributions.
    EXPECT_EQ(rows("SELECT date, nav, units, source FROM fund_tx WHERE plan_id IS NOT NULL ORDER BY date"),
              (std::vector<Row>{{{"date", "2026-08-10"}, {"nav", 50.0}, {"units", 60.0}, {"source", "auto"}},
                                {{"date", "2026-09-10"}, {"nav", 52.0}, {"units", 57.6923}, {"source", "auto"}}}));
    // cash = shares × cash_ps and stock_shares = shares / 1000 × stock_per_k. For 00913: 2000 ×
    // 0.46 = 920 and 2000 / 1000 × 50 = 100. For 6488: 1000 × 3 = 3000 and 100 shares.
    EXPECT_EQ(rows("SELECT code, shares, cash, stock_shares, source FROM stock_div ORDER BY ex_date"),
              (std::vector<Row>{{{"code", "6488"}, {"shares", 1000.0}, {"cash", 3000.0}, {"stock_shares", 100.0},
                                 {"source", "auto"}},
                                {{"code", "2330"}, {"shares", 1000.0}, {"cash", 4500.0}, {"stock_shares", 0.0},
                                 {"source", "auto"}},
                                {{"code", "00913"}, {"shares", 2000.0}, {"cash", 920.0}, {"stock_shares", 100.0},
                                 {"source", "auto"}}}));
    // Paid on the units held at the record date. ACDD01 holds 60 + 57.6923 units, from 3000/50 and
    // 3000/52, the two deductions before 2026-09-15; times 0.5 that is 58.84615, or 59 in TWD.
    // JFZN3 holds 100 units; 100 × 0.1 = 10 USD, and at the stored 31.5 rate rather than today's
    // 32.0 that is 315.
    EXPECT_EQ(rows("SELECT fund_id, units, amount, twd FROM fund_div ORDER BY fund_id"),
              (std::vector<Row>{{{"fund_id", 1}, {"units", 117.6923}, {"amount", 58.84615}, {"twd", 59.0}},
                                {{"fund_id", 2}, {"units", 100.0}, {"amount", 10.0}, {"twd", 315.0}}}));
    EXPECT_TRUE(meta("last_update").is_string());

    // The summary values what arrived.
    const Json sum = summary();
    // The summary shows the same last_update mark and the same update status that the updater
    // holds.
    EXPECT_EQ(sum["last_update"], meta("last_update"));
    EXPECT_EQ(sum["update"], updater::status());
    const Json tsmc = by_code(sum["stocks"], "2330");
    EXPECT_EQ(tsmc["price"], 1450.0);
    EXPECT_EQ(tsmc["price_date"], "2026-10-05");
    EXPECT_EQ(tsmc["shares"], 1000.0);
    // 1000 shares × the 2026-10-05 close of 1450 = 1450000.
    EXPECT_EQ(tsmc["value"], 1450000.0);
    EXPECT_EQ(tsmc["dividends"], 4500.0);
    EXPECT_EQ(by_code(sum["stocks"], "00913")["shares"], 2100.0) << "the stock dividend counts";
    // 1000 shares bought plus the 100 shares of the stock dividend.
    EXPECT_EQ(by_code(sum["stocks"], "6488")["shares"], 1100.0);
    const Json plan_fund = by_code(sum["funds"], "ACDD01");
    EXPECT_EQ(plan_fund["units"], 117.6923);
    EXPECT_EQ(plan_fund["nav"], 55.0);
    const Json usd_fund = by_code(sum["funds"], "JFZN3");
    EXPECT_EQ(usd_fund["units"], 100.0);
    EXPECT_EQ(usd_fund["nav"], 10.8);
    // The holding is valued at today's 32.0, so 100 × 10.8 × 32.0 = 34560, while its distribution
    // used the older rate.
    EXPECT_EQ(usd_fund["fx"], 32.0);
    EXPECT_EQ(usd_fund["value"], 100 * 10.8 * 32.0);
    // 374 in all: 59 from ACDD01 and 315 from JFZN3.
    EXPECT_EQ(sum["fund_dividends"], 59.0 + 315.0);
}

// After a full run, a same-day run asks only for what its marks leave open: the rates, each
// stock's October, the onshore NAVs from 2026-09-28 and the offshore NAV page. Event lists and
// distribution pages are not requested again.
TEST_F(EndToEnd, ASecondRunTheSameDayMakesOnlyTheRequestsTheMarksAllow) {
    ASSERT_TRUE(updater::run_update());
    forget();
    serve_everything();
    ASSERT_TRUE(updater::run_update());
    EXPECT_EQ(updater::status()["errors"], Json::array());
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             FX,
                             twse_month("00913", "202610"),
                             twse_month("2330", "202610"),
                             tpex_month("6488", "2026/10"),
                             NAV_ONSHORE + "?a=ACDD01&B=2026-09-28&C=2026-10-06",
                             NAV_OFFSHORE + "?a=JFZN3",
                         }));
}

// Three kinds of failure (a 500, a reset connection, a 404) each produce one message. The run
// still completes and keeps everything else, and the next run fetches only what failed.
TEST_F(EndToEnd, FailedItemsAreReportedAndEverythingElseIsKept) {
    web.on(twse_month("2330", "202609"), Reply::with_status(500));
    web.on(TPEX_LIST_2026, Reply::reset());
    web.on(NAV_OFFSHORE + "?a=JFZN3", Reply::with_status(404));
    ASSERT_TRUE(updater::run_update());

    const Json s = updater::status();
    EXPECT_EQ(s["message"], "更新完成（有部分錯誤）");
    EXPECT_EQ(s["errors"], Json::array({
                               "股票 2330 2026/09 股價抓取失敗：網站回覆錯誤（500）",
                               "2026 年除權息資料抓取失敗：連線被對方中斷（已自動重試 3 次），請稍後按右上角「立即更新」再試",
                               "基金 摩根美國科技基金(美元) 淨值抓取失敗：網站回覆錯誤（404）",
                           }));
    // The failed September leaves 2330 marked only through 202608. Its October closes were still
    // stored, giving four prices with September's two missing.
    EXPECT_EQ(meta("stock_hist:2330"), "202608");
    EXPECT_EQ(meta("stock_hist:00913"), "202608,202609");
    EXPECT_EQ(prices("stock", "2330").size(), 4u);
    // Without the TPEX list, 6488's event is neither recorded nor turned into a stock dividend.
    EXPECT_TRUE(meta("div:TPEX:2026").is_null());
    EXPECT_EQ(meta("div:TWSE:2026"), TODAY);
    EXPECT_TRUE(prices("fund", "JFZN3").empty());
    // Other marks are unaffected: the NAV page failed, but the dividend page of the same fund was
    // still fetched and marked.
    EXPECT_EQ(meta("fdiv:JFZN3"), TODAY) << "the dividend page of the fund still came";
    EXPECT_EQ(rows("SELECT code FROM stock_div ORDER BY ex_date"),
              (std::vector<Row>{{{"code", "2330"}}, {{"code", "00913"}}}));
    EXPECT_TRUE(meta("last_update").is_string()) << "the run completed";

    // The next run fetches what failed, and nothing that succeeded.
    forget();
    serve_everything();
    ASSERT_TRUE(updater::run_update());
    EXPECT_EQ(updater::status()["message"], "更新完成");
    // The failed month and the failed list are each fetched once. August and the TWSE list,
    // already marked, are not fetched.
    EXPECT_EQ(web.count(twse_month("2330", "202609")), 1u);
    EXPECT_EQ(web.count(twse_month("2330", "202608")), 0u);
    EXPECT_EQ(web.count(TPEX_LIST_2026), 1u);
    EXPECT_EQ(web.count(TWSE_LIST_2026), 0u);
    // 6488's dividend is now derived, and the two earlier ones are not duplicated.
    EXPECT_EQ(rows("SELECT code FROM stock_div").size(), 3u);
}

// Two posts in a row. The second's "started" value is not asserted, but a single FX request shows
// only one run happened.
TEST_F(EndToEnd, TwoUpdateRequestsInQuickSuccessionStartOneRun) {
    forget();
    // 100 ms per reply keeps the run going long enough for the later posts to land inside it.
    serve_everything(std::chrono::milliseconds(100));
    const auto first = api.post("/api/update", Json::object());
    const auto second = api.post("/api/update", Json::object());
    EXPECT_EQ(first.json(), (Json{{"started", true}}));
    ASSERT_EQ(second.status, 200);
    ASSERT_TRUE(updater::wait_background(std::chrono::seconds(60)));
    EXPECT_EQ(web.count(FX), 1u);

    // Once the run shows as running, a further request starts nothing.
    forget();
    serve_everything(std::chrono::milliseconds(100));
    EXPECT_EQ(api.post("/api/update", Json::object()).json(), (Json{{"started", true}}));
    // Waits up to about 2000 ms until the status shows the run, so the next post certainly meets a
    // running update.
    for (int i = 0; i < 2000 && !updater::status()["running"].get<bool>(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(api.post("/api/update", Json::object()).json(), (Json{{"started", false}}));
    const Json during = api.get("/api/status").json();
    EXPECT_EQ(during["update"]["running"], true);
    // Errors stay empty while the run is still going.
    EXPECT_EQ(during["update"]["errors"], Json::array());
    ASSERT_TRUE(updater::wait_background(std::chrono::seconds(60)));
    EXPECT_EQ(web.count(FX), 1u);
    const Json after = api.get("/api/status").json();
    // After the run the status has exactly these four fields; finished_at is whatever the updater
    // recorded.
    EXPECT_EQ(after["update"], (Json{{"running", false}, {"message", "更新完成"}, {"errors", Json::array()},
                                     {"finished_at", updater::status()["finished_at"]}}));
    EXPECT_EQ(after["last_update"], meta("last_update"));
}

// Four threads read the summary throughout a background run. No read may fail, show errors while
// running, or show a finished run without its time. Each derived record must still appear once.
TEST_F(EndToEnd, SummariesDuringARunLoseNothingAndFailNothing) {
    forget();
    // 20 ms per reply spreads the run over many reads.
    serve_everything(std::chrono::milliseconds(20));
    ASSERT_EQ(api.post("/api/update", Json::object()).json(), (Json{{"started", true}}));

    std::atomic<bool> run_over{false};
    std::atomic<int> answers{0};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Keep asking while the run goes on, and once more after it.
            for (bool last = false; !last;) {
                // The flag is read before the request, so the pass that sees it set is the last.
                // Every thread therefore makes one read after the run ended.
                last = run_over.load();
                auto r = api.get("/api/summary");
                ++answers;
                std::string fault;
                if (r.status != 200) {
                    fault = r.body;
                } else {
                    const Json u = r.json()["update"];
                    if (u["running"] == true && !u["errors"].empty()) fault = "errors shown during a run: " + u.dump();
                    if (u["running"] == false && u["message"] == "更新完成" && u["finished_at"].is_null()) {
                        fault = "a finished run without its time: " + u.dump();
                    }
                }
                if (!fault.empty()) {
                    // The threads share `faults`, so each push is made under the mutex.
                    std::lock_guard lock(mutex);
                    faults.push_back(fault);
                }
            }
        });
    }
    ASSERT_TRUE(updater::wait_background(std::chrono::seconds(120)));
    run_over = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(faults, std::vector<std::string>{});
    // More than 8 answers is more than two per thread on average.
    EXPECT_GT(answers.load(), 8);
    EXPECT_EQ(updater::status()["message"], "更新完成");
    EXPECT_EQ(updater::status()["errors"], Json::array());
    // Every derived record exactly once, every fetched price kept.
    EXPECT_EQ(rows("SELECT date FROM fund_tx WHERE plan_id IS NOT NULL ORDER BY date"),
              (std::vector<Row>{{{"date", "2026-08-10"}}, {{"date", "2026-09-10"}}}));
    EXPECT_EQ(rows("SELECT code FROM stock_div ORDER BY ex_date"),
              (std::vector<Row>{{{"code", "6488"}}, {{"code", "2330"}}, {{"code", "00913"}}}));
    EXPECT_EQ(rows("SELECT fund_id, units FROM fund_div ORDER BY fund_id"),
              (std::vector<Row>{{{"fund_id", 1}, {"units", 117.6923}}, {{"fund_id", 2}, {"units", 100.0}}}));
    // The same counts as a run without readers: 6 closes of 2330, and 8 and 4 NAVs for the two
    // funds.
    EXPECT_EQ(prices("stock", "2330").size(), 6u);
    EXPECT_EQ(prices("fund", "ACDD01").size(), 8u);
    EXPECT_EQ(prices("fund", "JFZN3").size(), 4u);
    EXPECT_EQ(by_code(summary()["stocks"], "00913")["shares"], 2100.0);
}

}  // namespace
