// The incremental valuation behind history and report must give exactly the
// figures of a plain replay: every item's records replayed from the start for
// every day, with full price series. Checked on generated portfolios.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "calc/fields.hpp"
#include "calc/history.hpp"
#include "calc/items.hpp"
#include "calc/positions.hpp"
#include "calc/refresh.hpp"
#include "calc/report.hpp"
#include "calc/series.hpp"
#include "calc/stock_dividends.hpp"
#include "calc_db.hpp"
#include "portfolio_gen.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"

using namespace zentavo;

namespace {

// One holding valued the slow way.
struct PlainItem {
    // key has the form "type:…" and must equal the report row key. type picks one of the four
    // history columns.
    std::string key, type;
    // Worth of the holding on a day, in the base currency.
    std::function<double(const std::string&)> value;
    // Money put in over the window (a, b]. An empty result means unknown, as for bank accounts,
    // which leaves the report's net_in and pnl empty.
    std::function<std::optional<double>(const std::string&, const std::string&)> net_in;
    // Income over the window (a, b].
    std::function<double(const std::string&, const std::string&)> income;
};

// Excludes the window's start and includes its end: for (03-01, 03-31], a record dated 03-01 falls
// outside and one dated 03-31 falls inside.
bool inside(const std::string& d, const std::string& a, const std::string& b) { return a < d && d <= b; }

// Makes one PlainItem per stock holding (code and account), fund, bank account and other asset.
// Each closure owns shared copies of its records and series, so it still works after this function
// returns. Every item's value is recomputed from scratch for whatever day it is asked about.
std::vector<PlainItem> plain_items(Connection& conn) {
    std::vector<PlainItem> out;
    // Loads a currency's rate series once and shares it among calls. A day without a rate gives 0,
    // which zeroes that day's value.
    auto rate = [&conn](const std::string& currency) {
        auto r = std::make_shared<RateSeries>(fx_series(conn, currency));
        return [r](const std::string& day) { return fx_on(*r, day).value_or(0.0); };
    };
    for (const auto& [code, group] : stock_groups(conn)) {
        auto closes = std::make_shared<Series>(load_series(conn, "stock", code));
        for (const auto& [account, h] : group.accounts) {
            auto txs = std::make_shared<std::vector<Row>>(h.txs);
            auto divs = std::make_shared<std::vector<Row>>(h.divs);
            out.push_back({"stock:" + code + ":" + account, "stock",
                           [=](const std::string& d) {
                               const StockPosition p = stock_position(*txs, d, *divs);
                               // A holding with no shares is worth 0. Without a close on the day,
                               // it is valued at its cost.
                               if (p.shares <= 0) return 0.0;
                               auto c = closes->on(d);
                               return c ? p.shares * *c : p.cost;
                           },
                           [=](const std::string& a, const std::string& b) -> std::optional<double> {
                               double n = 0;
                               for (const Row& t : *txs) {
                                   if (!inside(field_text(t, "date"), a, b)) continue;
                                   const double x = field_num(t, "shares") * field_num(t, "price");
                                   if (field_text(t, "side") == "buy") n += x + field_num(t, "fee");
                                   else n -= x - field_num(t, "fee");
                               }
                               return n;
                           },
                           [=](const std::string& a, const std::string& b) {
                               double n = 0;
                               for (const Row& r : *divs)
                                   if (field_text(r, "kind") != "skip" && inside(field_text(r, "ex_date"), a, b))
                                       n += field_num(r, "net");
                               return n;
                           }});
        }
    }
    for (const Row& f : conn.rows("SELECT * FROM funds ORDER BY id")) {
        const Args id{f["id"]};
        auto txs = std::make_shared<std::vector<Row>>(conn.rows("SELECT * FROM fund_tx WHERE fund_id = ? ORDER BY id", id));
        auto calibs =
            std::make_shared<std::vector<Row>>(conn.rows("SELECT * FROM fund_calib WHERE fund_id = ? ORDER BY id", id));
        auto divs = std::make_shared<std::vector<Row>>(conn.rows("SELECT * FROM fund_div WHERE fund_id = ? ORDER BY id", id));
        auto navs = std::make_shared<Series>(load_series(conn, "fund", field_text(f, "code")));
        auto fx = rate(field_text(f, "currency"));
        out.push_back({"fund:" + std::to_string(field_id(f, "id")), "fund",
                       [=](const std::string& d) {
                           const FundPosition p = fund_position(*txs, *calibs, d, *divs);
                           // The NAV value is converted at the day's rate, while the cost fallback
                           // used without a NAV is not.
                           if (p.units <= 0) return 0.0;
                           auto nav = navs->on(d);
                           return nav ? p.units * *nav * fx(d) : p.cost;
                       },
                       [=](const std::string& a, const std::string& b) -> std::optional<double> {
                           // Money put into a fund is the growth of its position cost between the
                           // two window dates.
                           return fund_position(*txs, *calibs, b, *divs).cost - fund_position(*txs, *calibs, a, *divs).cost;
                       },
                       [=](const std::string& a, const std::string& b) {
                           double n = 0;
                           for (const Row& r : *divs)
                               if (field_text(r, "kind") != "skip" && !field_null(r, "pay_date") &&
                                   inside(field_text(r, "pay_date"), a, b))
                                   n += field_num(r, "net");
                           return n;
                       }});
    }
    // A missing or zero point on a day gives 0; any other point is converted at that day's rate.
    auto series_value = [](std::shared_ptr<Series> s, std::function<double(const std::string&)> fx) {
        return [s, fx](const std::string& d) {
            auto v = s->on(d);
            return !v || *v == 0 ? 0.0 : *v * fx(d);
        };
    };
    // Bank accounts are ordered by bank, then id. Their money in is unknown and they earn no
    // income.
    for (const Row& a : conn.rows("SELECT * FROM accounts ORDER BY bank, id")) {
        std::vector<std::pair<std::string, double>> pairs;
        for (const Row& b : conn.rows("SELECT * FROM balances WHERE account_id = ?", {a["id"]}))
            pairs.emplace_back(field_text(b, "date"), field_num(b, "balance"));
        out.push_back({"bank:" + std::to_string(field_id(a, "id")), "bank",
                       series_value(std::make_shared<Series>(pairs), rate(field_text(a, "currency"))),
                       [](const std::string&, const std::string&) { return std::optional<double>(); },
                       [](const std::string&, const std::string&) { return 0.0; }});
    }
    // The purchase is added as a point at cost, so the asset has a value from its buy date onward.
    // Its money in is that cost, converted at the buy date's rate, when the buy date falls inside
    // the window.
    for (const Row& o : conn.rows("SELECT * FROM others ORDER BY category, id")) {
        std::vector<std::pair<std::string, double>> pairs;
        for (const Row& v : conn.rows("SELECT * FROM other_values WHERE other_id = ?", {o["id"]}))
            pairs.emplace_back(field_text(v, "date"), field_num(v, "value"));
        const std::string buy = field_text(o, "buy_date");
        const double cost = field_num(o, "cost");
        if (!buy.empty()) pairs.emplace_back(buy, cost);
        auto fx = rate(field_text(o, "currency"));
        out.push_back({"other:" + std::to_string(field_id(o, "id")), "other",
                       series_value(std::make_shared<Series>(pairs), fx),
                       [=](const std::string& a, const std::string& b) -> std::optional<double> {
                           return !buy.empty() && inside(buy, a, b) ? cost * fx(buy) : 0.0;
                       },
                       [](const std::string&, const std::string&) { return 0.0; }});
    }
    return out;
}

// Rounds half to even before comparing as whole numbers: 2.5 becomes 2 and 3.5 becomes 4.
std::int64_t rounded(double v) { return static_cast<std::int64_t>(round_half_even(v)); }

// History must hold one row per day from the later of the first record and today minus `days`, up
// to today. Each column must be the rounded sum of that type's item values; the sum is rounded
// once, not per item.
void expect_history_matches(Connection& conn, const std::string& today, int days) {
    auto items = plain_items(conn);
    const auto first = first_date(conn);
    ASSERT_TRUE(first);
    // Plain string comparison picks the later date, which works for ISO dates.
    const std::string start = std::max(*first, add_days(today, -days));
    const auto rows = history(conn, today, days);
    const auto dates = _dates(start, today);
    ASSERT_EQ(rows.size(), dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i) {
        // All four types start at zero each day, so a type with no items still reads 0.
        std::map<std::string, double> sums{{"stock", 0.0}, {"fund", 0.0}, {"bank", 0.0}, {"other", 0.0}};
        for (auto& item : items) sums[item.type] += item.value(dates[i]);
        SCOPED_TRACE(dates[i]);
        ASSERT_EQ(rows[i].date, dates[i]);
        ASSERT_EQ(rows[i].stock, rounded(sums["stock"]));
        ASSERT_EQ(rows[i].fund, rounded(sums["fund"]));
        ASSERT_EQ(rows[i].bank, rounded(sums["bank"]));
        ASSERT_EQ(rows[i].other, rounded(sums["other"]));
    }
}

// Walks the items in plain order and skips those with zero start, end and income and no nonzero
// money in. The rest must match the report's rows one for one, in order.
void expect_report_matches(Connection& conn, const std::string& today, const std::string& start,
                           const std::string& end) {
    auto items = plain_items(conn);
    const PeriodReport rep = report(conn, today, start, end, "all");
    std::size_t col = 0;
    for (auto& item : items) {
        // Uses the dates the report itself settled on, which can differ from the requested start
        // and end.
        const double s = item.value(rep.start), e = item.value(rep.end);
        const auto n = item.net_in(rep.start, rep.end);
        const double inc = item.income(rep.start, rep.end);
        if (s == 0 && e == 0 && inc == 0 && (!n || *n == 0)) continue;
        SCOPED_TRACE(item.key);
        ASSERT_LT(col, rep.items.size());
        const ReportRow& row = rep.items[col];
        ASSERT_EQ(row.key, item.key);
        EXPECT_EQ(row.start, rounded(s));
        EXPECT_EQ(row.end, rounded(e));
        EXPECT_EQ(row.change, rounded(e - s));
        EXPECT_EQ(row.income, rounded(inc));
        EXPECT_EQ(row.net_in, n ? std::optional(rounded(*n)) : std::nullopt);
        // pnl = end − start − net_in + income: start 100, end 130, money in 20 and income 5 give
        // 15. Unknown money in gives no pnl.
        EXPECT_EQ(row.pnl, n ? std::optional(rounded(e - s - *n + inc)) : std::nullopt);
        for (std::size_t d = 0; d < rep.dates.size(); ++d)
            ASSERT_EQ(rep.day_values(d)[col], rounded(item.value(rep.dates[d]))) << rep.dates[d];
        ++col;
    }
    // The report must have no rows beyond the matched items.
    EXPECT_EQ(col, rep.items.size());
}

class ReplayTest : public ::testing::TestWithParam<gen::PortfolioShape> {};

TEST_P(ReplayTest, HistoryAndReportEqualAPlainReplay) {
    calctest::Db db;
    const gen::PortfolioShape shape = GetParam();
    gen::generate_portfolio(db.conn(), shape);
    // Derived data is refreshed up front, before the history and report checks.
    refresh_derived(db.conn(), shape.end);
    // The whole history, and a window that starts inside it (market data from
    // before the window must still count). The larger portfolio is checked on
    // windows only: the plain replay is slow.
    const bool whole = shape.years <= 1;
    // 4000 days reaches back past the first record of a portfolio of up to one year.
    if (whole) expect_history_matches(db.conn(), shape.end, 4000);
    expect_history_matches(db.conn(), shape.end, 75);
    expect_report_matches(db.conn(), shape.end, add_days(shape.end, -200), shape.end);
    // The second window ends 31 days before the end. For small shapes it starts in 2000, before
    // any data; otherwise it starts 400 days back.
    expect_report_matches(db.conn(), shape.end, whole ? "2000-01-01" : add_days(shape.end, -400),
                          add_days(shape.end, -31));
}

// Sets the seed and account count, and appends the seed to the name so each instance gets its own
// test name.
gen::PortfolioShape seeded(gen::PortfolioShape s, std::uint64_t seed, int accounts) {
    s.seed = seed;
    s.stock_accounts = accounts;
    s.name += "_" + std::to_string(seed);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Generated, ReplayTest,
                         ::testing::Values(gen::small_portfolio(), seeded(gen::small_portfolio(), 5, 3),
                                           seeded(gen::small_portfolio(), 99, 2), gen::medium_portfolio()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
