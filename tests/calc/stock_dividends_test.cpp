/*
 * Checks dividend_amounts, the rounding of cash, nhi and stock shares. It also checks
 * sync_dividends, which derives stock_div records from div_events using the shares held on the eve
 * of each ex-date, updating them in place and leaving alone any record the user edited, skipped or
 * entered. It then checks stock_groups and account_divs, which split each record across accounts
 * in proportion to their holdings, and divs_by_code. The fixture adds trades at price 10 without
 * fees, adds TWSE events, and reads records by code and ex-date.
 */
#include <gtest/gtest.h>

#include "calc/stock_dividends.hpp"
#include "calc_db.hpp"
#include "server/records.hpp"

using namespace zentavo;

namespace {

struct StockDividends : ::testing::Test {
    calctest::Db db;

    // Every trade is at price 10 with no fee. account defaults to the empty string and side to
    // buy.
    void buy(const char* code, const char* date, double shares, const char* account = "", const char* side = "buy") {
        db.exec("INSERT INTO stock_tx (code, side, shares, price, fee, date, account) VALUES (?, ?, ?, 10, 0, ?, ?)",
                {code, side, shares, date, account});
    }
    // detail_done defaults to 1, and an event stored with 0 is pending and gets no record.
    // Repeating a code and ex-date is how a test changes an event's amounts.
    void event(const char* code, const char* ex_date, Json cash_ps, Json stock_per_k, int detail_done = 1) {
        db.exec("INSERT OR REPLACE INTO div_events (code, ex_date, market, cash_ps, stock_per_k, detail_done) "
                "VALUES (?, ?, 'TWSE', ?, ?, ?)",
                {code, ex_date, cash_ps, stock_per_k, detail_done});
    }
    // Ordered by ex_date, so index 0 is the earliest record.
    std::vector<Row> divs(const char* code) {
        return db.rows("SELECT * FROM stock_div WHERE code = ? ORDER BY ex_date", {code});
    }
    Row div(const char* code, const char* ex_date) {
        auto r = db.rows("SELECT * FROM stock_div WHERE code = ? AND ex_date = ?", {code, ex_date});
        return r.empty() ? Json() : r[0];
    }
};

}  // namespace

TEST(DividendAmounts, RoundingRules) {
    const struct {
        double shares, cash_ps, stock_per_k;
        std::int64_t cash, nhi, stock_shares;
    } cases[] = {
        {100, 1.13, 0, 113, 0, 0},          // 112.99999999999999 keeps its dollar
        {10000, 2.01, 0, 20100, 424, 0},    // 20099.999999999996; net 19,676
        {19999, 1, 0, 19999, 0, 0},         // below the premium threshold
        {20000, 1, 0, 20000, 422, 0},
        {25000, 1, 0, 25000, 528, 0},       // 527.5 to even
        {35000, 1, 0, 35000, 738, 0},       // 738.5 to even
        {1234, 0, 35.5, 0, 0, 43},          // 43.807 down
        {1500, 0, 50, 0, 0, 75},
        {1000, 0.5, 100, 500, 0, 100},
    };
    for (const auto& c : cases) {
        const DividendAmounts a = dividend_amounts(c.shares, c.cash_ps, c.stock_per_k);
        EXPECT_EQ(a.cash, c.cash) << c.shares << " x " << c.cash_ps;
        EXPECT_EQ(a.nhi, c.nhi) << c.shares << " x " << c.cash_ps;
        EXPECT_EQ(a.stock_shares, c.stock_shares) << c.shares << " x " << c.stock_per_k;
    }
    EXPECT_EQ(dividend_amounts(10000, 2.01, 0).cash - dividend_amounts(10000, 2.01, 0).nhi, 19676);
}

// Holdings are taken on the eve of the ex-date: the 10000 bought the day before count, while the
// 5000 bought on 2024-06-10 do not.
TEST_F(StockDividends, DerivedFromHoldingsOnTheEve) {
    buy("2330", "2024-06-09", 10000);
    buy("2330", "2024-06-10", 5000);  // on the ex-date: does not count
    event("2330", "2024-06-10", 2.01, 0);
    sync_dividends(db.conn());
    EXPECT_FALSE(db.conn().in_transaction());
    const Row r = div("2330", "2024-06-10");
    EXPECT_EQ(r["shares"], 10000.0);
    EXPECT_EQ(r["cash_ps"], 2.01);
    EXPECT_EQ(r["cash"], 20100.0);
    EXPECT_EQ(r["nhi"], 424.0);
    EXPECT_EQ(r["net"], 19676.0);
    EXPECT_EQ(r["stock_shares"], 0.0);
    EXPECT_EQ(r["source"], "auto");
    EXPECT_EQ(r["kind"], "div");
    EXPECT_EQ(r["note"], "");
}

// One sync handles the events in date order, so each stock dividend raises the shares of the later
// ones. 1000 + 100 = 1100, then 1100 x 50 / 1000 = 55 more, giving 1155.
TEST_F(StockDividends, StockDividendRaisesLaterEventsInOnePass) {
    buy("1101", "2024-01-02", 1000);
    event("1101", "2024-03-01", 0, 100);   // +100 shares
    event("1101", "2024-07-01", 1.0, 50);  // on 1100 shares: cash 1100, +55
    event("1101", "2024-09-01", 1.0, 0);   // on 1155 shares
    sync_dividends(db.conn());
    const auto r = divs("1101");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["stock_shares"], 100.0);
    EXPECT_EQ(r[1]["shares"], 1100.0);
    EXPECT_EQ(r[1]["cash"], 1100.0);
    EXPECT_EQ(r[1]["stock_shares"], 55.0);
    EXPECT_EQ(r[2]["shares"], 1155.0);
}

// Of six events only three yield records: one pays nothing, one awaits its detail and one falls
// before any purchase.
TEST_F(StockDividends, ReconciledInPlace) {
    buy("2330", "2024-01-02", 1000);
    event("2330", "2024-03-01", 1.0, 0);
    event("2330", "2024-04-01", 2.0, 0);
    event("2330", "2024-05-01", 3.0, 0);
    event("2330", "2024-06-01", 0, 0);           // nothing to pay
    event("2330", "2024-07-01", 5.0, 0, 0);      // detail still pending
    event("2330", "2023-12-01", 5.0, 0);         // nothing held on its eve
    sync_dividends(db.conn());
    auto first = divs("2330");
    ASSERT_EQ(first.size(), 3u);

    // A second refresh changes nothing.
    sync_dividends(db.conn());
    EXPECT_EQ(divs("2330"), first);

    // The event changes: updated in place, same id. One loses its amounts,
    // one waits for its detail again: their records go.
    event("2330", "2024-03-01", 1.5, 0);
    event("2330", "2024-04-01", 0, 0);
    event("2330", "2024-05-01", 3.0, 0, 0);
    sync_dividends(db.conn());
    auto now = divs("2330");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]["id"], first[0]["id"]);
    EXPECT_EQ(now[0]["cash"], 1500.0);
}

// Three kinds of user record are set up. One is edited, so its source becomes edited. One is
// skipped by a DELETE of an automatic record. One is manual, inserted without a source.
TEST_F(StockDividends, UserRecordsAreNeverTouched) {
    buy("2330", "2024-01-02", 1000);
    event("2330", "2024-03-01", 0, 100);
    event("2330", "2024-04-01", 1.0, 0);
    event("2330", "2024-05-01", 1.0, 0);
    event("2330", "2024-06-01", 1.0, 0);
    sync_dividends(db.conn());
    const std::int64_t stock_id = div("2330", "2024-03-01")["id"];
    const std::int64_t skip_id = div("2330", "2024-04-01")["id"];

    // The user edits the stock dividend to 200 shares and declines one cash dividend.
    crud(db.conn(), "PUT", "stock_div", stock_id, {{"stock_shares", 200}});
    // A DELETE of an automatic record answers skipped: true and leaves the row in place as a skip.
    EXPECT_EQ(crud(db.conn(), "DELETE", "stock_div", skip_id, Json::object())["skipped"], true);
    // The automatic 2024-06-01 row is removed directly and replaced by a row without a source,
    // which reads back as manual.
    db.exec("DELETE FROM stock_div WHERE ex_date = '2024-06-01' AND source = 'auto'");
    db.exec("INSERT INTO stock_div (code, ex_date, net, stock_shares) VALUES ('2330', '2024-06-01', 7, 0)");
    // The events change after the user's changes, and none of those records may follow them.
    event("2330", "2024-03-01", 0, 300);
    event("2330", "2024-04-01", 9.0, 0);
    sync_dividends(db.conn());

    const Row edited = div("2330", "2024-03-01");
    EXPECT_EQ(edited["stock_shares"], 200.0);  // kept despite the new event
    EXPECT_EQ(edited["source"], "edited");
    const Row skipped = div("2330", "2024-04-01");
    EXPECT_EQ(skipped["kind"], "skip");  // a skip blocks re-derivation
    // (1000 + 100 stock dividend shares) x 1.0 = 1100, as computed before the event changed to
    // 9.0.
    EXPECT_EQ(skipped["cash"], 1100.0);  // amounts as derived before the event changed
    EXPECT_EQ(div("2330", "2024-05-01")["shares"], 1200.0);  // the edited shares count
    EXPECT_EQ(div("2330", "2024-06-01")["source"], "manual");
    EXPECT_EQ(div("2330", "2024-06-01")["net"], 7.0);

    // Deleting the edited record lets the refresh derive it again.
    crud(db.conn(), "DELETE", "stock_div", stock_id, Json::object());
    // Unlike an automatic record, the edited one is removed outright by DELETE, so this sync
    // derives it afresh with the new event's 300 per thousand.
    sync_dividends(db.conn());
    EXPECT_EQ(div("2330", "2024-03-01")["stock_shares"], 300.0);
    EXPECT_EQ(div("2330", "2024-03-01")["source"], "auto");
}

// Once the stock dividend is declined, its 100 shares no longer count, so the May dividend is
// figured on 1000.
TEST_F(StockDividends, SkippedStockDividendDoesNotCount) {
    buy("2330", "2024-01-02", 1000);
    event("2330", "2024-03-01", 0, 100);
    event("2330", "2024-05-01", 1.0, 0);
    sync_dividends(db.conn());
    crud(db.conn(), "DELETE", "stock_div", div("2330", "2024-03-01")["id"].get<std::int64_t>(), Json::object());
    sync_dividends(db.conn());
    EXPECT_EQ(div("2330", "2024-05-01")["shares"], 1000.0);
}

// After 1101's trades are deleted, its automatic records go. The edited record and the manual one
// stay, and 2330 keeps its record.
TEST_F(StockDividends, CodesWithoutTradesLoseTheirAutomaticRecords) {
    buy("2330", "2024-01-02", 1000);
    buy("1101", "2024-01-02", 1000);
    event("2330", "2024-03-01", 1.0, 0);
    event("1101", "2024-03-01", 1.0, 0);
    event("1101", "2024-04-01", 1.0, 0);
    sync_dividends(db.conn());
    // Changing only the note is enough to mark the record edited.
    crud(db.conn(), "PUT", "stock_div", div("1101", "2024-04-01")["id"].get<std::int64_t>(), {{"note", "x"}});
    db.exec("INSERT INTO stock_div (code, ex_date, source) VALUES ('1101', '2024-05-01', 'manual')");
    db.exec("DELETE FROM stock_tx WHERE code = '1101'");
    sync_dividends(db.conn());
    auto left = divs("1101");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["source"], "edited");
    EXPECT_EQ(left[1]["source"], "manual");
    EXPECT_EQ(divs("2330").size(), 1u);
}

// Each account's shares on the eve of the ex-date split every record. 600 and 400 of 1000 give A
// and B 60 and 40 of the 100 stock dividend shares, and C, which bought on the ex-date, gets
// nothing.
TEST_F(StockDividends, SplitBetweenAccounts) {
    buy("2330", "2024-01-02", 600, "A");
    buy("2330", "2024-01-02", 400, "B");
    buy("2330", "2024-06-10", 500, "C");  // bought only on the ex-date
    event("2330", "2024-03-01", 0, 100);  // 60 to A, 40 to B
    event("2330", "2024-06-10", 3.0, 0);
    sync_dividends(db.conn());
    // A manual record dated before any trade, and then a skip; neither reaches an account's list.
    db.exec("INSERT INTO stock_div (code, ex_date, net, kind) VALUES ('2330', '2023-01-01', 50, 'div')");
    db.exec("INSERT INTO stock_div (code, ex_date, net, kind) VALUES ('2330', '2024-08-01', 50, 'skip')");

    const auto groups = stock_groups(db.conn());
    const StockGroup& g = groups.at("2330");
    EXPECT_EQ(g.txs.size(), 3u);
    ASSERT_EQ(g.accounts.size(), 3u);
    const auto& a = g.accounts.at("A").divs;
    const auto& b = g.accounts.at("B").divs;
    EXPECT_TRUE(g.accounts.at("C").divs.empty());
    // Nobody held the stock on the eve of the manual 2023 record; skips count nowhere.
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0]["stock_shares"], 60.0);
    EXPECT_EQ(b[0]["stock_shares"], 40.0);
    EXPECT_EQ(a[0]["shares"], 600.0);
    // The cash dividend on 1100 shares: A holds 660 (its share of the stock dividend counts).
    const Row whole = div("2330", "2024-06-10");
    // 3.0 on 1000 + 100 = 1100 shares.
    EXPECT_EQ(whole["cash"], 3300.0);
    EXPECT_EQ(a[1]["shares"], 660.0);
    EXPECT_EQ(b[1]["shares"], 440.0);
    for (const char* key : {"cash", "net", "nhi", "stock_shares"}) {
        EXPECT_DOUBLE_EQ(a[1][key].get<double>(), whole[key].get<double>() * 0.6) << key;
        EXPECT_DOUBLE_EQ(b[1][key].get<double>(), whole[key].get<double>() * 0.4) << key;
    }
    // Each account's share keeps the id and cash_ps of the whole record.
    EXPECT_EQ(a[1]["id"], whole["id"]);
    EXPECT_EQ(a[1]["cash_ps"], 3.0);
    EXPECT_EQ(a[1]["source"], "auto");
}

// On the eve of 2024-03-01 all accounts hold 600 + 400 - 100 = 900 and this account holds 600 -
// 100 = 500. It therefore gets 500/900 of each amount, left unrounded, and a null nhi gives 0.
TEST_F(StockDividends, SplitIsUnroundedAndFollowsTheEve) {
    const std::vector<Row> all = {
        Json{{"id", 1}, {"date", "2024-01-02"}, {"side", "buy"}, {"shares", 600}, {"price", 1}, {"fee", 0}},
        Json{{"id", 2}, {"date", "2024-01-02"}, {"side", "buy"}, {"shares", 400}, {"price", 1}, {"fee", 0}},
        Json{{"id", 3}, {"date", "2024-02-29"}, {"side", "sell"}, {"shares", 100}, {"price", 1}, {"fee", 0}},
    };
    const std::vector<Row> acct = {all[0], all[2]};
    const std::vector<Row> records = {
        Json{{"id", 7}, {"ex_date", "2024-03-01"}, {"cash", 1000}, {"nhi", nullptr}, {"net", 999}, {"stock_shares", 1}},
    };
    const auto mine = account_divs(all, acct, records);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["shares"], 500.0);
    EXPECT_DOUBLE_EQ(mine[0]["cash"].get<double>(), 1000 * (500.0 / 900));
    EXPECT_EQ(mine[0]["nhi"], 0.0);
    EXPECT_DOUBLE_EQ(mine[0]["stock_shares"].get<double>(), 500.0 / 900);
    // An ex_date that is not a date makes account_divs throw.
    EXPECT_THROW(account_divs(all, acct, {Json{{"ex_date", "someday"}, {"net", 1}}}), std::exception);
}

// A NULL account is read as the empty string, so both trades land in that one account.
TEST_F(StockDividends, OneAccountGetsTheWholeList) {
    db.exec("INSERT INTO stock_tx (code, shares, price, date, account) VALUES ('2330', 10, 1, '2024-01-02', NULL)");
    buy("2330", "2024-01-03", 10);
    // Adds a skip and a dividend for 2330 and a dividend for a code with no trades at all.
    db.exec("INSERT INTO stock_div (code, ex_date, kind) VALUES ('2330', '2024-03-01', 'skip'), "
            "('2330', '2024-05-01', 'div'), ('9999', '2024-05-01', 'div')");
    const auto groups = stock_groups(db.conn());
    ASSERT_EQ(groups.size(), 1u);
    const StockGroup& g = groups.at("2330");
    ASSERT_EQ(g.accounts.size(), 1u);
    EXPECT_EQ(g.accounts.begin()->first, "");
    EXPECT_EQ(g.txs[0]["account"], "");
    const auto& list = g.accounts.at("").divs;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["ex_date"], "2024-05-01");  // newest first, skips included
    EXPECT_EQ(list[1]["kind"], "skip");
    // divs_by_code groups records by code, so 9999 counts here even though stock_groups leaves it
    // out for having no trades.
    EXPECT_EQ(divs_by_code(db.conn()).size(), 2u);
}
