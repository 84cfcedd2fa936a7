/*
 * Tests the dividend-event step of the updater against a scripted web double. It checks which
 * yearly TWSE and TPEX event lists are requested and how each year is marked in meta, and that a
 * failed list is fetched again. It also checks that events whose cash and stock parts are not
 * split in the list get one detail query each. Helpers build the expected request URLs and
 * TWT49U-shaped answers, and the EventStep fixture reads one stored event back from div_events.
 */
#include <gtest/gtest.h>

#include "update_env.hpp"

using namespace zentavo;
using namespace zentavo::testing;

namespace {

// Expected TWSE list URL: the start is January 1 of the year written as yyyymmdd, and the end is
// passed already formatted, as in twse_list("2024", "20241231").
std::string twse_list(const std::string& year, const std::string& end) {
    return TWSE_EVENTS + "?response=json&startDate=" + year + "0101&endDate=" + end;
}
// Same for TPEX, whose dates use slashes, as in tpex_list("2024", "2024/12/31").
std::string tpex_list(const std::string& year, const std::string& end) {
    return TPEX_EVENTS + "?response=json&startDate=" + year + "/01/01&endDate=" + end;
}
// Detail query for one code on one ex-date, with the day written as yyyymmdd.
std::string detail(const std::string& code, const std::string& day) {
    return TWSE_DETAIL + "?response=json&STK_NO=" + code + "&T1=" + day;
}

// A TWT49U answer with rows (ROC date, code, kind, value).
std::string twse_events(std::initializer_list<std::array<const char*, 4>> events) {
    Json data = Json::array();
    // Each row puts date and code in columns 0 and 1 and fixed name and prices in columns 2 to 4.
    // The value goes to column 5 and the kind to column 6, so e[3] is placed before e[2].
    for (const auto& e : events) data.push_back(Json::array({e[0], e[1], "名稱", "100.00", "98.00", e[3], e[2], "", ""}));
    return dump_json(Json{{"stat", "OK"}, {"data", data}});
}

// One detail row; the tests expect its third and fifth fields to become cash_ps 0.46 and
// stock_per_k 50 for the 00913 event.
const char* const DETAIL_ANSWER =
    R"({"stat": "ok", "data": [["00913 ", "兆豐台灣晶圓製造", "0.46 元／股", "", "50 股", "0 股"]]})";

struct EventStep : UpdateTest {
    // Returns the stored row for the code and ex_date, or a null Json when there is none, so a
    // missing event compares unequal to any expected Row.
    Row event(const std::string& code, const std::string& ex_date) {
        auto r = rows("SELECT market, kind, value, cash_ps, stock_per_k, detail_done FROM div_events"
                      " WHERE code = ? AND ex_date = ?",
                      {code, ex_date});
        return r.empty() ? Json() : r[0];
    }
};

// These expectations take today as 2026-10-06. A trade in 2023 makes every year from 2023 to 2026
// be asked from both markets: past years up to December 31, and the current year up to today.
TEST_F(EventStep, EachPastYearIsFetchedOnceAndTheCurrentYearOnceADay) {
    EXPECT_TRUE(step(updater::update_dividends).empty());
    EXPECT_TRUE(web.requests().empty()) << "without trades there is nothing to fetch";

    buy("2330", "2023-05-10");
    EXPECT_TRUE(step(updater::update_dividends).empty());
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             twse_list("2023", "20231231"), tpex_list("2023", "2023/12/31"),
                             twse_list("2024", "20241231"), tpex_list("2024", "2024/12/31"),
                             twse_list("2025", "20251231"), tpex_list("2025", "2025/12/31"),
                             twse_list("2026", "20261006"), tpex_list("2026", "2026/10/06")}));
    for (const char* market : {"TWSE", "TPEX"}) {
        // Past years are marked done for good. The current year is marked with today's date, which
        // lets the same-day run below skip it.
        for (const char* year : {"2023", "2024", "2025"}) EXPECT_EQ(meta(std::string("div:") + market + ":" + year), "done");
        EXPECT_EQ(meta(std::string("div:") + market + ":2026"), TODAY);
    }

    forget();
    EXPECT_TRUE(step(updater::update_dividends).empty());
    EXPECT_TRUE(web.requests().empty()) << "a second run on the same day";

    // One day later only the current year is asked again, now up to 2026-10-07.
    set_today_override("2026-10-07");
    EXPECT_TRUE(step(updater::update_dividends).empty());
    EXPECT_EQ(targets(), (std::vector<std::string>{twse_list("2026", "20261007"), tpex_list("2026", "2026/10/07")}));

    // The first run of a new year fetches the year just ended once more, to its end.
    forget();
    set_today_override("2027-01-02");
    EXPECT_TRUE(step(updater::update_dividends).empty());
    EXPECT_EQ(targets(), (std::vector<std::string>{twse_list("2026", "20261231"), tpex_list("2026", "2026/12/31"),
                                                   twse_list("2027", "20270102"), tpex_list("2027", "2027/01/02")}));
    // After the fetch to its end, the ended year is marked done, so later runs in 2027 skip it.
    EXPECT_EQ(meta("div:TPEX:2026"), "done");
}

TEST_F(EventStep, AFailedListIsLeftUnmarkedAndFetchedAgain) {
    buy("2330", "2024-05-10");
    // Only the TPEX 2024 list fails, and the error names the year and the HTTP status.
    web.on(tpex_list("2024", "2024/12/31"), Reply::with_status(502));
    EXPECT_EQ(step(updater::update_dividends), (updater::Errors{"2024 年除權息資料抓取失敗：網站回覆錯誤（502）"}));
    EXPECT_TRUE(meta("div:TPEX:2024").is_null());
    // The failure does not stop other years and markets from being fetched and marked.
    EXPECT_EQ(meta("div:TWSE:2025"), "done");

    forget();
    // An empty TPEX table counts as success, so the retried year becomes done.
    web.on(TPEX_EVENTS, Reply::ok(R"({"tables": [{"data": []}]})"));
    EXPECT_TRUE(step(updater::update_dividends).empty());
    // Only the unmarked year is asked; every other year is either done or marked today.
    EXPECT_EQ(targets(), (std::vector<std::string>{tpex_list("2024", "2024/12/31")}));
    EXPECT_EQ(meta("div:TPEX:2024"), "done");
}

TEST_F(EventStep, IncompleteEventsGetTheirDetailAndAreNeverOverwrittenByTheList) {
    // 00913 is first bought on 2026-03-02, so its January event predates the first trade.
    buy("00913", "2026-03-02");
    buy("2330", "2026-03-02");
    // ROC years add 1911, so 115年06月16日 becomes 2026-06-16; code 1101 is never traded.
    const std::string list = twse_events({{"115年06月16日", "2330", "息", "4.500000"},
                                          {"115年07月20日", "00913", "權息", "0.960000"},
                                          {"115年07月21日", "1101", "權息", "1.000000"},
                                          {"115年01月20日", "00913", "權", "0.500000"}});
    web.on(twse_list("2026", "20261006"), Reply::ok(list));
    web.on(detail("00913", "20260720"), Reply::ok(DETAIL_ANSWER));
    web.on(detail("00913", "20260120"), Reply::ok(R"({"stat": "查無相關資料"})"));

    EXPECT_TRUE(step(updater::update_dividends).empty());
    // The 息 event is complete from the list alone: cash_ps equals value, stock_per_k is 0, and
    // detail_done is 1 without any detail query.
    EXPECT_EQ(event("2330", "2026-06-16"), (Row{{"market", "TWSE"}, {"kind", "息"}, {"value", 4.5}, {"cash_ps", 4.5},
                                                {"stock_per_k", 0.0}, {"detail_done", 1}}));
    // The 權息 event keeps the list value 0.96 but takes cash_ps and stock_per_k from DETAIL_ANSWER.
    EXPECT_EQ(event("00913", "2026-07-20"), (Row{{"market", "TWSE"}, {"kind", "權息"}, {"value", 0.96}, {"cash_ps", 0.46},
                                                 {"stock_per_k", 50.0}, {"detail_done", 1}}));
    // An untraded code's event is stored but left incomplete.
    EXPECT_EQ(event("1101", "2026-07-21")["detail_done"], 0);
    EXPECT_EQ(web.count(TWSE_DETAIL), 1u) << "untraded codes and events before the first trade are never queried";

    // The list again (next day): the completed event stays, a cash event is replaced.
    exec("UPDATE div_events SET value = 9 WHERE code = '2330'");
    set_today_override("2026-10-07");
    web.on(twse_list("2026", "20261007"), Reply::ok(list));
    EXPECT_TRUE(step(updater::update_dividends).empty());
    EXPECT_EQ(event("00913", "2026-07-20")["cash_ps"], 0.46);
    EXPECT_EQ(event("00913", "2026-07-20")["detail_done"], 1);
    // The 息 row is written again from the list, undoing the manual value 9. The completed 權息 row
    // keeps its detail fields.
    EXPECT_EQ(event("2330", "2026-06-16")["value"], 4.5);
    // No new detail query is made, because a completed event is not asked again.
    EXPECT_EQ(web.count(TWSE_DETAIL), 1u);
}

TEST_F(EventStep, AFailedDetailIsReportedAndAskedAgainAtTheNextRun) {
    // Both events fall after the first trade, so both need a detail query.
    buy("00913", "2026-01-02");
    web.on(twse_list("2026", "20261006"), Reply::ok(twse_events({{"115年01月20日", "00913", "權", "0.500000"},
                                                                 {"115年07月20日", "00913", "權息", "0.960000"}})));
    web.on(detail("00913", "20260120"), Reply::ok(R"({"stat": "查無相關資料"})"));
    // The July detail answers with three connection resets before a good reply. The first run
    // gives up on the resets, and the next run reaches the good answer.
    web.on(detail("00913", "20260720"), {Reply::reset(), Reply::reset(), Reply::reset(), Reply::ok(DETAIL_ANSWER)});

    // A detail answer without data and a dropped connection each become an error naming the code
    // and ex-date, while the step itself completes.
    EXPECT_EQ(step(updater::update_dividends),
              (updater::Errors{"00913 2026-01-20 除權明細抓取失敗：查無明細",
                               "00913 2026-07-20 除權明細抓取失敗：連線被對方中斷（已自動重試 3 次），請稍後按右上角「立即更新」再試"}));
    EXPECT_EQ(event("00913", "2026-07-20")["detail_done"], 0);

    // The January event stays incomplete and is reported on every run; the July event now
    // succeeds.
    EXPECT_EQ(step(updater::update_dividends), (updater::Errors{"00913 2026-01-20 除權明細抓取失敗：查無明細"}));
    EXPECT_EQ(event("00913", "2026-07-20")["cash_ps"], 0.46);
}

TEST_F(EventStep, OtcEventsAreStoredComplete) {
    buy("6488", "2024-03-01");
    // TPEX list rows carry their cash part, so events are stored complete even for 5478, which is
    // never traded.
    web.on(tpex_list("2024", "2024/12/31"), Reply::fixture("tpex_exdailyq.json"));
    EXPECT_TRUE(step(updater::update_dividends).empty());
    auto e = event("5478", "2024-03-22");
    EXPECT_EQ(e["market"], "TPEX");
    EXPECT_EQ(e["kind"], "息");
    EXPECT_EQ(e["cash_ps"], 9.0);
    EXPECT_EQ(e["detail_done"], 1);
}

}  // namespace
