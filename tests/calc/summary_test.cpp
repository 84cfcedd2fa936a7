// The summary's positions equal those of the plain replays over the stored
// records, and a refresh is never skipped once something was committed.
#include <gtest/gtest.h>

#include "calc/costs.hpp"
#include "calc/fields.hpp"
#include "calc/positions.hpp"
#include "calc/refresh.hpp"
#include "calc/series.hpp"
#include "calc/stock_dividends.hpp"
#include "calc/summary.hpp"
#include "calc_db.hpp"
#include "portfolio_gen.hpp"

using namespace zentavo;

namespace {

// Checks one summary entry, either a whole stock or one account's share of it, against figures
// recomputed from the given records alone. With no close price the value falls back to average
// cost times shares, which is just the cost: 1000 shares costing 500000 are valued at 500000. With
// zero shares and no close the value stays 0.
void expect_position(const Json& entry, const std::string& code, const std::vector<Row>& txs,
                     const std::vector<Row>& divs, const Series& closes, const FeeSettings& fees,
                     const std::string& today) {
    const StockPosition p = stock_position(txs, {}, divs);
    const auto close = closes.last();
    double value = 0.0;
    if (close) value = p.shares * close->value;
    else if (p.shares != 0) value = p.shares * (p.cost / p.shares);
    double dividends = 0.0;
    // Every dividend row counts at its net amount, except rows of kind "skip".
    for (const Row& d : divs)
        if (field_text(d, "kind") != "skip") dividends += field_num(d, "net");
    EXPECT_EQ(entry["shares"].get<double>(), p.shares);
    EXPECT_EQ(entry["cost"].get<double>(), p.cost);
    EXPECT_EQ(entry["realized"].get<double>(), p.realised);
    EXPECT_EQ(entry["value"].get<double>(), value);
    // With a close price the selling cost is worked out per FIFO lot at that close; without one it
    // is taken on the whole fallback value.
    EXPECT_EQ(entry["sell_cost"].get<double>(),
              close ? sell_cost_lots(code, fifo_lots(txs, divs), close->value, today, fees)
                    : sell_cost(code, value, today, fees));
    EXPECT_EQ(entry["dividends"].get<double>(), dividends);
    // A position with no shares has no day change.
    EXPECT_EQ(entry["day_change"].get<double>(), p.shares != 0 ? _change(closes, p.shares) : 0.0);
    // The entry lists one transaction for each record it was built from.
    EXPECT_EQ(entry["txs"].size(), txs.size());
}

}  // namespace

// Builds a generated portfolio, takes its summary, and compares every stock entry, every
// per-account slice and the units and cost of every fund with a direct replay of the stored rows.
TEST(Summary, PositionsEqualThePlainReplays) {
    calctest::Db db;
    gen::PortfolioShape shape = gen::medium_portfolio();
    // Three stock accounts, so that a code can be held in several accounts and the by-account
    // split is exercised.
    shape.stock_accounts = 3;
    gen::generate_portfolio(db.conn(), shape);
    const Json s = summary(db.conn(), shape.end);

    const FeeSettings fees = fee_settings(db.conn());
    auto divs = divs_by_code(db.conn());
    const auto groups = stock_groups(db.conn());
    // Entries are matched to groups by position through i, so the summary must list one entry per
    // group, in the groups' order.
    ASSERT_EQ(s["stocks"].size(), groups.size());
    std::size_t i = 0;
    for (const auto& [code, group] : groups) {
        SCOPED_TRACE(code);
        const Json& entry = s["stocks"][i++];
        ASSERT_EQ(entry["code"], code);
        const Series closes = load_series(db.conn(), "stock", code);
        expect_position(entry, code, group.txs, divs[code], closes, fees, shape.end);
        // Per-account slices are matched by position in the same way.
        ASSERT_EQ(entry["by_account"].size(), group.accounts.size());
        std::size_t a = 0;
        for (const auto& [account, holding] : group.accounts) {
            const Json& acct = entry["by_account"][a++];
            EXPECT_EQ(acct["account"], account);
            expect_position(acct, code, holding.txs, holding.divs, closes, fees, shape.end);
        }
    }
    // Funds are checked only on units and cost, replayed from their trades, calibrations and
    // dividends in id order.
    for (const Json& f : s["funds"]) {
        const Args id{f["id"]};
        const FundPosition p = fund_position(db.rows("SELECT * FROM fund_tx WHERE fund_id = ? ORDER BY id", id),
                                             db.rows("SELECT * FROM fund_calib WHERE fund_id = ? ORDER BY id", id), {},
                                             db.rows("SELECT * FROM fund_div WHERE fund_id = ? ORDER BY id", id));
        EXPECT_EQ(f["units"].get<double>(), p.units) << f["id"];
        EXPECT_EQ(f["cost"].get<double>(), p.cost) << f["id"];
    }
}

// Summary results must be rebuilt after a commit from another connection, after a change of day
// with nothing committed, and after a commit on the summary's own connection.
TEST(Summary, RefreshesRunAgainAfterAnyCommit) {
    calctest::Db db;
    // One holding of 1000 shares of 2330 at 500.
    db.exec("INSERT INTO stock_tx (code, shares, price, date) VALUES ('2330', 1000, 500, '2026-01-05')");
    summary(db.conn(), "2026-03-31");
    summary(db.conn(), "2026-03-31");  // nothing to change
    // An event arrives through another connection, as from the update run.
    auto other = db.open();
    other->exec(
        "INSERT INTO div_events (code, ex_date, cash_ps, stock_per_k, detail_done) VALUES ('2330', '2026-03-10', 2.5, "
        "0, 1)");
    // The event becomes visible only after this commit. The next summary must pick it up, even
    // though the two calls before it found nothing to change.
    other->commit();
    const Json s = summary(db.conn(), "2026-03-31");
    ASSERT_EQ(s["dividend_list"].size(), 1u);
    // 2.5 cash per share times 1000 shares gives 2500.
    EXPECT_EQ(s["dividend_list"][0]["net"], 2500.0);
    EXPECT_EQ(s["stocks"][0]["dividends"], 2500.0);
    // A new day is a change too: plan deductions fall due by the date alone.
    db.exec("INSERT INTO funds (id, code, name) VALUES (1, 'F1', '基金')");
    // A plan of 1000 on day 5 of each month from March, with NAVs on the March and April deduction
    // dates.
    db.exec("INSERT INTO fund_plans (fund_id, day, amount, start_date) VALUES (1, 5, 1000, '2026-03-01')");
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('fund', 'F1', '2026-03-05', 10)");
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('fund', 'F1', '2026-04-06', 10)");
    // As of 03-31 only the 03-05 deduction is due, and asking again changes nothing. At 04-06 the
    // April deduction falls due with no new rows, so the count rises to 2.
    EXPECT_EQ(summary(db.conn(), "2026-03-31")["funds"][0]["txs"].size(), 1u);
    EXPECT_EQ(summary(db.conn(), "2026-03-31")["funds"][0]["txs"].size(), 1u);
    EXPECT_EQ(summary(db.conn(), "2026-04-06")["funds"][0]["txs"].size(), 2u);
    // Latest prices are read again after a commit of the summary's own connection too.
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('stock', '2330', '2026-04-01', 600)");
    EXPECT_EQ(summary(db.conn(), "2026-04-06")["stocks"][0]["price"], 600.0);
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('stock', '2330', '2026-04-02', 610)");
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('fund', 'F1', '2026-04-07', 11)");
    const Json later = summary(db.conn(), "2026-04-06");
    EXPECT_EQ(later["stocks"][0]["price"], 610.0);
    // (610 − 600) × 1000 shares = 10000.
    EXPECT_EQ(later["stocks"][0]["day_change"], 10000.0);
    // The NAV reported is the latest row, 11, even though that row is dated after the requested
    // day.
    EXPECT_EQ(later["funds"][0]["nav"], 11.0);
}
