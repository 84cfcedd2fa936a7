/*
 * Checks deduction_dates, the calendar rule for a monthly investment plan, and sync_plans, which
 * writes an automatic fund_tx purchase for each deduction that has a NAV and rate. sync_plans
 * returns the deductions still missing one. A plan row for deduction_dates is built in memory; the
 * fixture stores funds, plans and prices and reads a plan's purchases back. The tests cover fee
 * rounding, deductions without a usable NAV or rate, purchases never derived twice, several plans
 * over several funds, and a failing run leaving nothing written.
 */
#include <gtest/gtest.h>

#include "calc/plans.hpp"
#include "calc_db.hpp"
#include "server/records.hpp"

using namespace zentavo;

namespace {

using Dates = std::vector<std::string>;

// Builds a plan row in memory for deduction_dates, without a database. day and end are Json so the
// cases can pass fractions, negatives, empty strings and null.
Row plan(const char* start, Json day, Json end = nullptr) {
    return Json{{"id", 1}, {"fund_id", 1}, {"day", day}, {"amount", 1000}, {"start_date", start}, {"end_date", end}};
}

struct Plans : ::testing::Test {
    calctest::Db db;

    void fund(int id, const char* code, const char* currency) {
        db.exec("INSERT INTO funds (id, code, name, currency) VALUES (?, ?, ?, ?)", {id, code, code, currency});
    }
    // fee_rate is a percentage of the amount: 0.25 on 1000 gives a fee of 2.5 before rounding. A
    // null fee_rate or end is stored as NULL.
    void add_plan(int id, int fund_id, int day, double amount, const char* start, Json fee_rate = nullptr,
                  Json end = nullptr) {
        db.exec("INSERT INTO fund_plans (id, fund_id, day, amount, start_date, end_date, fee_rate) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {id, fund_id, day, amount, start, end, fee_rate});
    }
    void price(const char* kind, const char* code, const char* date, double value) {
        db.exec("INSERT INTO prices VALUES (?, ?, ?, ?)", {kind, code, date, value});
    }
    // Sorted by date, then id, so comparisons between runs are stable.
    std::vector<Row> txs(int plan_id) {
        return db.rows("SELECT * FROM fund_tx WHERE plan_id = ? ORDER BY date, id", {plan_id});
    }
    Dates dates(int plan_id) {
        Dates out;
        for (auto& r : txs(plan_id)) out.push_back(r["date"]);
        return out;
    }
};

}  // namespace

// Each case gives a plan, the last date to consider and the deduction dates expected up to it. Day
// 31 clamps to the month's last day, and a start after the month's day waits for the next month.
// The end date and until are both inclusive, and an empty end is no end. A fractional day is
// truncated, and day 0 or below gives no dates.
TEST(DeductionDates, CalendarRules) {
    const struct {
        const char* name;
        Row plan;
        const char* until;
        Dates expected;
    } cases[] = {
        {"day 31 in a leap year", plan("2024-01-01", 31), "2024-04-30",
         {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}},
        {"day 31 in 2025", plan("2025-01-31", 31), "2025-03-01", {"2025-01-31", "2025-02-28"}},
        {"start after the month's day", plan("2024-01-15", 10), "2024-03-09", {"2024-02-10"}},
        {"start on the day", plan("2024-01-10", 10), "2024-02-10", {"2024-01-10", "2024-02-10"}},
        {"end date ends them, inclusive", plan("2024-01-01", 10, "2024-03-10"), "2024-12-31",
         {"2024-01-10", "2024-02-10", "2024-03-10"}},
        {"until earlier than end date", plan("2024-01-01", 10, "2024-12-31"), "2024-02-09", {"2024-01-10"}},
        {"empty end date is no end", plan("2024-11-01", 5, ""), "2025-01-05", {"2024-11-05", "2024-12-05", "2025-01-05"}},
        {"end before the first deduction", plan("2024-01-15", 10, "2024-02-01"), "2024-12-31", {}},
        {"start after today", plan("2025-01-01", 10), "2024-12-31", {}},
        {"fraction cut toward zero", plan("2024-01-01", 10.9), "2024-01-31", {"2024-01-10"}},
        {"day 0", plan("2024-01-01", 0), "2024-12-31", {}},
        {"negative day", plan("2024-01-01", -3), "2024-12-31", {}},
    };
    // c.name labels any failing case.
    for (const auto& c : cases) EXPECT_EQ(deduction_dates(c.plan, c.until), c.expected) << c.name;
}

// The deduction date 2024-03-10 has no NAV, so the first one on or after it, 10.5 on 2024-03-12,
// is used with that date's rate of 32.1, not 31.0. The fee is 3000 x 1.5% = 45, and (3000 - 45) /
// (10.5 x 32.1) = 2955 / 337.05 = 8.7672 units to four decimals.
TEST_F(Plans, DerivedPurchaseOfAForeignFund) {
    fund(1, "US1", "USD");
    add_plan(1, 1, 10, 3000, "2024-03-01", 1.5);
    price("fund", "US1", "2024-03-08", 10.0);
    price("fund", "US1", "2024-03-12", 10.5);
    price("fx", "USD", "2024-03-08", 31.0);
    price("fx", "USD", "2024-03-12", 32.1);
    // An empty result means no deduction is left missing a NAV or rate.
    EXPECT_TRUE(sync_plans(db.conn(), "2024-03-31").empty());
    EXPECT_FALSE(db.conn().in_transaction());
    const auto r = txs(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["date"], "2024-03-10");  // the deduction date stays
    EXPECT_EQ(r[0]["nav_date"], "2024-03-12");
    EXPECT_EQ(r[0]["nav"], 10.5);
    EXPECT_EQ(r[0]["fx"], 32.1);
    EXPECT_EQ(r[0]["amount"], 3000.0);
    EXPECT_EQ(r[0]["fee"], 45.0);
    EXPECT_EQ(r[0]["units"], 8.7672);  // 2955 / 337.05
    EXPECT_EQ(r[0]["fund_id"], 1);
    EXPECT_EQ(r[0]["source"], "auto");
    EXPECT_EQ(r[0]["kind"], "buy");
}

// Fees are rounded to whole units, half to even. 1000 x 0.25% = 2.5 gives 2 and units of (1000 -
// 2) / 10 = 99.8, while 3.5 gives 4 and 99.6. A null fee_rate charges nothing.
TEST_F(Plans, FeeRounding) {
    fund(1, "TW1", "TWD");
    price("fund", "TW1", "2024-01-05", 10.0);
    const struct {
        double amount;
        Json fee_rate;
        double fee, units;
    } cases[] = {
        {1000, 0.25, 2, 99.8},    // 2.5 rounds to even
        {1000, 0.35, 4, 99.6},    // 3.5 rounds to even
        {3000, 1.5, 45, 295.5},
        {1000, nullptr, 0, 100},
    };
    int id = 1;
    // Every plan ends on 2024-01-31, so each yields one deduction, on 2024-01-05, the date of the
    // single NAV 10.0.
    for (const auto& c : cases) add_plan(id++, 1, 5, c.amount, "2024-01-01", c.fee_rate, "2024-01-31");
    sync_plans(db.conn(), "2024-02-01");
    id = 1;
    for (const auto& c : cases) {
        const auto r = txs(id++);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["fee"], c.fee) << c.amount << " " << c.fee_rate;
        EXPECT_EQ(r[0]["units"], c.units) << c.amount << " " << c.fee_rate;
        EXPECT_EQ(r[0]["fx"], 1.0);
    }
}

// No fund gets a purchase. A NAV before the deduction or more than ten days after it does not
// serve. Neither does one inside the wait when the series only starts after the deduction date, as
// for B. A NAV or rate of 0 counts as missing, and a calibration on the deduction date covers it.
TEST_F(Plans, DeductionsWithoutNavOrRate) {
    fund(1, "A", "TWD");   // NAVs far apart
    fund(2, "B", "TWD");   // NAVs begin after the deduction
    fund(3, "C", "USD");   // NAVs but no rate at all
    fund(4, "D", "TWD");   // covered by a calibration
    fund(5, "E", "TWD");   // a NAV of 0
    fund(6, "F", "JPY");   // a rate of 0
    for (int f = 1; f <= 6; ++f) add_plan(f, f, 10, 1000, "2024-03-01", nullptr, "2024-03-31");
    price("fund", "A", "2024-03-01", 10);
    price("fund", "A", "2024-03-21", 10);  // 11 days after the deduction
    price("fund", "B", "2024-03-15", 10);
    price("fund", "C", "2024-03-10", 10);
    price("fund", "D", "2024-03-01", 10);
    price("fund", "E", "2024-03-10", 0);
    price("fund", "F", "2024-03-10", 10);
    price("fx", "JPY", "2024-03-01", 0);
    // Fund D's calibration on the deduction date 2024-03-10 keeps it out of both reports.
    db.exec("INSERT INTO fund_calib (fund_id, date, units, cost) VALUES (4, '2024-03-10', 1, 1)");

    // Ten days after: only those with a NAV but no usable rate are reported.
    EXPECT_EQ(sync_plans(db.conn(), "2024-03-20"), (MissingDeductions{{3, {"2024-03-10"}}, {6, {"2024-03-10"}}}));
    // Eleven days after: the ones without NAV too, except the calibrated fund.
    EXPECT_EQ(sync_plans(db.conn(), "2024-03-21"),
              (MissingDeductions{{1, {"2024-03-10"}}, {2, {"2024-03-10"}}, {3, {"2024-03-10"}},
                                 {5, {"2024-03-10"}}, {6, {"2024-03-10"}}}));
    // Neither run wrote a purchase.
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM fund_tx")[0]["n"], 0);
}

// Four monthly deductions at NAV 10 give four purchases of 100 units.
TEST_F(Plans, ExistingDatesAreNeverDerivedAgain) {
    fund(1, "TW1", "TWD");
    add_plan(1, 1, 5, 1000, "2024-01-01");
    for (const char* d : {"2024-01-05", "2024-02-05", "2024-03-05", "2024-04-05"}) price("fund", "TW1", d, 10.0);
    sync_plans(db.conn(), "2024-04-30");
    const auto first = txs(1);
    ASSERT_EQ(first.size(), 4u);

    // Repeated runs change nothing, even when NAVs change afterwards.
    db.exec("UPDATE prices SET price = 20");
    sync_plans(db.conn(), "2024-04-30");
    EXPECT_EQ(txs(1), first);

    // The user edits one purchase, deletes another (a skip) and deletes the
    // skip of a third: only that last date is derived again.
    crud(db.conn(), "PUT", "fund_tx", first[0]["id"].get<std::int64_t>(), {{"units", 7}});
    // Deleting an automatic purchase turns it into a skip, which blocks that date.
    crud(db.conn(), "DELETE", "fund_tx", first[1]["id"].get<std::int64_t>(), Json::object());
    crud(db.conn(), "DELETE", "fund_tx", first[2]["id"].get<std::int64_t>(), Json::object());
    // Deleting the same id a second time removes the skip itself. That frees 2024-03-05 to be
    // derived again at 1000 / 20 = 50 units.
    crud(db.conn(), "DELETE", "fund_tx", first[2]["id"].get<std::int64_t>(), Json::object());
    sync_plans(db.conn(), "2024-04-30");
    auto now = txs(1);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0]["units"], 7.0);
    EXPECT_EQ(now[1]["kind"], "skip");
    EXPECT_EQ(now[2]["date"], "2024-03-05");
    EXPECT_EQ(now[2]["units"], 50.0);  // derived anew at the new NAV
    EXPECT_EQ(now[2]["source"], "auto");

    // Changing the plan drops its automatic purchases; they come back with
    // the new amount, while the edited and skipped dates stay.
    crud(db.conn(), "PUT", "fund_plans", 1, {{"amount", 2000}});
    // After the plan's amount goes to 2000, the automatic rows for March and April are written
    // anew at NAV 20: 2000 / 20 = 100 units.
    sync_plans(db.conn(), "2024-04-30");
    now = txs(1);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0]["units"], 7.0);
    EXPECT_EQ(now[1]["kind"], "skip");
    EXPECT_EQ(now[2]["amount"], 2000.0);
    EXPECT_EQ(now[3]["amount"], 2000.0);
    EXPECT_EQ(now[3]["units"], 100.0);
}

// Every NAV is from 2023-12-01, before all deductions, so every deduction is reported. The
// expected keys are fund ids: fund 2 lists plan 2's 2024-01-01 and then plan 3's two dates, though
// plan 3 was inserted first. Plan 4 points to a fund that does not exist and neither writes nor
// reports anything.
TEST_F(Plans, SeveralPlansAndFunds) {
    fund(1, "A", "TWD");
    fund(2, "B", "TWD");
    add_plan(3, 2, 20, 1000, "2024-01-01", nullptr, "2024-02-28");
    add_plan(1, 1, 5, 1000, "2024-01-01", nullptr, "2024-01-31");
    add_plan(2, 2, 1, 1000, "2024-01-01", nullptr, "2024-01-31");
    add_plan(4, 9, 1, 1000, "2024-01-01");  // its fund is gone
    price("fund", "A", "2023-12-01", 10);
    price("fund", "B", "2023-12-01", 10);
    // Plans in id order, each plan's dates ascending.
    EXPECT_EQ(sync_plans(db.conn(), "2024-06-01"),
              (MissingDeductions{{1, {"2024-01-05"}}, {2, {"2024-01-01", "2024-01-20", "2024-02-20"}}}));
    EXPECT_TRUE(txs(4).empty());

    // A Db with no plans gives an empty result.
    calctest::Db empty;
    EXPECT_TRUE(sync_plans(empty.conn(), "2024-06-01").empty());
}

TEST_F(Plans, AFailedRunLeavesNothingBehind) {
    fund(1, "A", "TWD");
    price("fund", "A", "2024-01-01", 10);
    add_plan(1, 1, 5, 1000, "2024-01-01");
    add_plan(2, 1, 5, 1000, "2024-01-01");
    // 2024-13-01 is not a valid date, so the run throws while handling plan 2.
    db.exec("UPDATE fund_plans SET start_date = '2024-13-01' WHERE id = 2");
    EXPECT_THROW(sync_plans(db.conn(), "2024-03-01"), std::exception);
    EXPECT_FALSE(db.conn().in_transaction());
    // Plan 1 alone would have produced purchases, yet none remain after the throw.
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM fund_tx")[0]["n"], 0);
}
