/*
 * Checks sync_fund_dividends, which turns fund dividend events into fund_div records for each fund
 * holding units on the record date, and its use inside refresh_derived. The fixture seeds USD and
 * EUR rates, and its helpers add funds, transactions, events and prices through SQL and read
 * records back by fund and record date. The tests cover which rate a record takes, reinvested
 * units and how they feed later holdings, and holdings on the record date. They also cover user
 * edits and skips surviving a sync, a currency with no rate, and plan purchases counting when
 * refreshed together.
 */
#include <gtest/gtest.h>

#include "calc/fund_dividends.hpp"
#include "calc/refresh.hpp"
#include "calc_db.hpp"
#include "server/records.hpp"

using namespace zentavo;

namespace {

// gtest builds a new fixture object for every test, so each test starts with its own Db member and
// the rates that SetUp writes.
struct FundDividends : ::testing::Test {
    calctest::Db db;

    void SetUp() override {
        // Every expectation below rests on these USD rates. A day with no rate takes the latest
        // earlier one, so 2024-03-05 gives 31.5 and 2024-03-25 gives 33.0.
        for (auto [date, rate] : {std::pair{"2024-03-01", 31.0}, {"2024-03-05", 31.5}, {"2024-03-10", 32.0},
                                  {"2024-03-20", 33.0}})
            price("fx", "USD", date, rate);
        // EUR has this single rate, used when a EUR fund reinvests.
        price("fx", "EUR", "2024-03-12", 35.0);
    }
    // The name repeats the code. div_mode defaults to cash; reinvest makes the sync turn the paid
    // amount into units, and net then stays 0.
    void fund(int id, const char* code, const char* currency, const char* mode = "cash") {
        db.exec("INSERT INTO funds (id, code, name, currency, div_mode) VALUES (?, ?, ?, ?, ?)",
                {id, code, code, currency, mode});
    }
    // Every transaction records an amount of 1000. Only units and kind matter to the holdings
    // these tests check, and kind sell takes units away.
    void buy(int fund_id, const char* date, double units, const char* kind = "buy") {
        db.exec("INSERT INTO fund_tx (fund_id, date, amount, units, kind) VALUES (?, ?, 1000, ?, ?)",
                {fund_id, date, units, kind});
    }
    // The ex-date is set equal to the record date, and a null pay Json stores no pay date. Calling
    // it again with the same code and record date is how a test changes an event's amount.
    void event(const char* code, const char* record, Json pay, double per_unit, const char* currency) {
        db.exec("INSERT OR REPLACE INTO fund_div_events (code, record_date, ex_date, pay_date, per_unit, currency) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {code, record, record, pay, per_unit, currency});
    }
    void price(const char* kind, const char* code, const char* date, double value) {
        db.exec("INSERT OR REPLACE INTO prices VALUES (?, ?, ?, ?)", {kind, code, date, value});
    }
    // Returns a null Json when the fund has no record for that date, so tests assert a record's
    // absence with EXPECT_EQ against Json().
    Row rec(int fund_id, const char* record) {
        auto r = db.rows("SELECT * FROM fund_div WHERE fund_id = ? AND record_date = ?", {fund_id, record});
        return r.empty() ? Json() : r[0];
    }
    // Ordered by id so that two snapshots compare row for row.
    std::vector<Row> all() { return db.rows("SELECT * FROM fund_div ORDER BY id"); }
};

}  // namespace

// In cash mode, 100 units at 0.5 USD give an amount of 50. Before the pay date the rate is
// today's, 50 x 31.5 = 1575. Once 2024-03-25 is past the pay date 2024-03-10, that date's rate of
// 32.0 gives 1600. The event with no pay date keeps using today's rate.
TEST_F(FundDividends, PaidOutAtTheRateOfThePayDateOnceItHasCome) {
    fund(1, "P", "USD");
    buy(1, "2024-01-02", 100);
    event("P", "2024-03-01", "2024-03-10", 0.5, "USD");
    event("P", "2024-03-02", nullptr, 0.5, "USD");

    sync_fund_dividends(db.conn(), "2024-03-05");
    // The sync must leave no transaction open on the connection.
    EXPECT_FALSE(db.conn().in_transaction());
    Row r = rec(1, "2024-03-01");
    const Json id = r["id"];
    EXPECT_EQ(r["units"], 100.0);
    EXPECT_EQ(r["amount"], 50.0);
    EXPECT_EQ(r["fx"], 31.5);  // pay date ahead: today's rate
    EXPECT_EQ(r["twd"], 1575.0);
    EXPECT_EQ(r["net"], 1575.0);
    EXPECT_EQ(r["reinvest_units"], 0.0);
    EXPECT_EQ(r["currency"], "USD");
    EXPECT_EQ(r["pay_date"], "2024-03-10");
    EXPECT_EQ(r["source"], "auto");
    EXPECT_EQ(r["kind"], "div");
    EXPECT_EQ(rec(1, "2024-03-02")["fx"], 31.5);

    sync_fund_dividends(db.conn(), "2024-03-25");
    r = rec(1, "2024-03-01");
    // The record is updated in place and keeps its id rather than being replaced.
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["fx"], 32.0);  // the rate of the pay date
    EXPECT_EQ(r["twd"], 1600.0);
    EXPECT_EQ(rec(1, "2024-03-02")["fx"], 33.0);  // no pay date: today's rate

    // A repeat with the same today must change no row at all.
    const auto before = all();
    sync_fund_dividends(db.conn(), "2024-03-25");
    EXPECT_EQ(all(), before);
}

TEST_F(FundDividends, ReinvestedUnits) {
    fund(1, "R", "USD", "reinvest");    // same currency as the event
    fund(2, "E", "EUR", "reinvest");    // another currency
    fund(3, "W", "USD", "reinvest");    // pay date ahead, then a NAV too late
    fund(4, "N", "USD", "reinvest");    // no pay date
    for (int f = 1; f <= 4; ++f) buy(f, "2024-01-02", 100);
    for (const char* code : {"R", "E", "W"}) price("fund", code, "2024-01-01", 15.0);
    price("fund", "R", "2024-03-11", 20.0);
    price("fund", "E", "2024-03-12", 10.0);
    price("fund", "W", "2024-03-21", 20.0);
    event("R", "2024-03-01", "2024-03-10", 0.5, "USD");
    event("R", "2024-06-01", "2024-06-05", 1.0, "USD");
    event("E", "2024-03-01", "2024-03-10", 0.5, "USD");
    event("W", "2024-03-01", "2024-03-10", 0.5, "USD");
    event("N", "2024-03-01", nullptr, 0.5, "USD");

    sync_fund_dividends(db.conn(), "2024-03-09");
    // Before the pay date nothing is reinvested, and in reinvest mode net stays 0 as well.
    EXPECT_EQ(rec(1, "2024-03-01")["reinvest_units"], 0.0);  // not paid yet
    EXPECT_EQ(rec(1, "2024-03-01")["net"], 0.0);

    sync_fund_dividends(db.conn(), "2024-06-30");
    Row r = rec(1, "2024-03-01");
    // For R, 100 x 0.5 = 50 USD at NAV 20 on 2024-03-11, the first NAV on or after the pay date,
    // gives 50 / 20 = 2.5 units. twd uses the pay-date rate of 32.0, and net stays 0 because the
    // money was reinvested.
    EXPECT_EQ(r["reinvest_units"], 2.5);  // 50 USD / 20
    EXPECT_EQ(r["twd"], 1600.0);
    EXPECT_EQ(r["net"], 0.0);
    // The June event sees the 100 units bought plus the 2.5 reinvested.
    EXPECT_EQ(rec(1, "2024-06-01")["units"], 102.5);  // reinvested units count later
    // E is priced in EUR, so 10 EUR x 35 = 350 TWD per unit. 1600 / 350 = 4.571428..., stored to
    // four decimals.
    EXPECT_EQ(rec(2, "2024-03-01")["reinvest_units"], 4.5714);  // 1600 TWD / (10 EUR x 35)
    EXPECT_EQ(rec(3, "2024-03-01")["reinvest_units"], 0.0);     // NAV 11 days after the pay date
    EXPECT_EQ(rec(4, "2024-03-01")["reinvest_units"], 0.0);
    // With no pay date, N reinvests nothing, but twd still uses today's rate: 50 x 33.0 = 1650.
    EXPECT_EQ(rec(4, "2024-03-01")["twd"], 1650.0);  // today's rate
}

// Holdings are taken per fund id on the record date, including transactions dated that day. The
// two funds sharing code A each get their own record from the same event.
TEST_F(FundDividends, HoldingsOnTheRecordDate) {
    fund(1, "A", "TWD");
    fund(2, "A", "TWD");  // the same code in another account
    fund(3, "B", "TWD");
    buy(1, "2024-01-02", 100);
    buy(2, "2024-03-01", 40);             // on the record date: counts
    buy(3, "2024-03-02", 100);            // after it: nothing held
    buy(1, "2024-04-01", 100, "sell");    // sold out before the second event
    // A calibration dated on the record date sets fund 3's units to 10 for the May event.
    db.exec("INSERT INTO fund_calib (fund_id, date, units, cost) VALUES (3, '2024-05-01', 10, 100)");
    event("A", "2024-03-01", "2024-03-10", 1.0, "TWD");
    event("A", "2024-05-01", "2024-05-10", 1.0, "TWD");
    event("B", "2024-03-01", "2024-03-10", 1.0, "TWD");
    event("B", "2024-05-01", "2024-05-10", 1.0, "TWD");
    // This automatic record is for a date on which fund 3 held nothing, so the sync must delete
    // it.
    db.exec("INSERT INTO fund_div (fund_id, record_date, source) VALUES (3, '2024-03-01', 'auto')");

    sync_fund_dividends(db.conn(), "2024-06-30");
    // 100 units x 1.0 TWD, at a TWD rate of 1.
    EXPECT_EQ(rec(1, "2024-03-01")["twd"], 100.0);
    // Fund 1 sold out in April, so the May event yields no record.
    EXPECT_EQ(rec(1, "2024-05-01"), Json());
    EXPECT_EQ(rec(2, "2024-03-01")["units"], 40.0);
    EXPECT_EQ(rec(2, "2024-05-01")["units"], 40.0);
    EXPECT_EQ(rec(3, "2024-03-01"), Json());  // its automatic record goes
    EXPECT_EQ(rec(3, "2024-05-01")["units"], 10.0);  // the calibration of that date
    EXPECT_EQ(rec(3, "2024-05-01")["fx"], 1.0);
}

// This is a TWD reinvest fund at NAV 10. Each event pays 1 per unit and buys a tenth as many
// units: 100 units give 10, then 110 give 11, leaving 121 by May.
TEST_F(FundDividends, UserRecordsStayAndCount) {
    fund(1, "R", "TWD", "reinvest");
    buy(1, "2024-01-02", 100);
    price("fund", "R", "2024-01-01", 10.0);
    for (const char* d : {"2024-03-10", "2024-04-10", "2024-05-10"}) price("fund", "R", d, 10.0);
    event("R", "2024-03-01", "2024-03-10", 1.0, "TWD");
    event("R", "2024-04-01", "2024-04-10", 1.0, "TWD");
    event("R", "2024-05-01", "2024-05-10", 1.0, "TWD");
    sync_fund_dividends(db.conn(), "2024-06-30");
    EXPECT_EQ(rec(1, "2024-05-01")["units"], 121.0);  // 100 + 10 + 11

    // The user sets the first to 20 units and declines the second.
    crud(db.conn(), "PUT", "fund_div", rec(1, "2024-03-01")["id"].get<std::int64_t>(), {{"reinvest_units", 20}});
    // Deleting an automatic record turns it into a skip rather than removing it, as the checks
    // below show.
    crud(db.conn(), "DELETE", "fund_div", rec(1, "2024-04-01")["id"].get<std::int64_t>(), Json::object());
    // The event's per-unit amount changes to 5.0 after the user's edit, and the edited record must
    // still keep the user's 20 units.
    event("R", "2024-03-01", "2024-03-10", 5.0, "TWD");
    sync_fund_dividends(db.conn(), "2024-06-30");
    EXPECT_EQ(rec(1, "2024-03-01")["reinvest_units"], 20.0);
    EXPECT_EQ(rec(1, "2024-03-01")["source"], "edited");
    EXPECT_EQ(rec(1, "2024-04-01")["kind"], "skip");
    // The skip keeps the 11 units it had when derived but adds them to no later holding.
    EXPECT_EQ(rec(1, "2024-04-01")["reinvest_units"], 11.0);  // kept as derived
    EXPECT_EQ(rec(1, "2024-05-01")["units"], 120.0);          // 100 + 20; the skip counts nowhere
}

TEST_F(FundDividends, MissingRateGivesZero) {
    fund(1, "J", "TWD");
    buy(1, "2024-01-02", 100);
    event("J", "2024-03-01", "2024-03-10", 5.0, "JPY");
    sync_fund_dividends(db.conn(), "2024-06-30");
    const Row r = rec(1, "2024-03-01");
    EXPECT_EQ(r["amount"], 500.0);
    EXPECT_EQ(r["fx"], 0.0);
    EXPECT_EQ(r["twd"], 0.0);
    EXPECT_EQ(r["net"], 0.0);
}

// The plan deducts 1000 TWD once, on 2024-02-05, buying 100 units at NAV 10. refresh_derived
// reports nothing here, and the record of 2024-03-01 sees those 100 units, so the plan purchase is
// in place before the dividend sync reads holdings.
TEST_F(FundDividends, PlanUnitsCountWhenRefreshedInOrder) {
    fund(1, "P", "TWD");
    db.exec("INSERT INTO fund_plans (fund_id, day, amount, start_date) VALUES (1, 5, 1000, '2024-02-01')");
    // The end date closes the plan after February, leaving a single deduction.
    db.exec("UPDATE fund_plans SET end_date = '2024-02-29'");
    price("fund", "P", "2024-02-05", 10.0);
    event("P", "2024-03-01", "2024-03-10", 1.0, "TWD");
    EXPECT_TRUE(refresh_derived(db.conn(), "2024-03-31").empty());
    EXPECT_EQ(rec(1, "2024-03-01")["units"], 100.0);
    EXPECT_FALSE(db.conn().in_transaction());
}
