/*
 * Checks the in-memory position math, with no database. stock_position gives shares, average cost
 * and realised gain from trades and stock dividends up to a date. fifo_lots gives the shares left
 * in each buy lot, oldest first. fund_position gives units and cost from fund transactions,
 * calibrations and reinvestments. Helpers build the Json rows these functions read, and the last
 * test checks that StockReplay and FundReplay give exactly what a full replay gives for dates
 * asked in any order.
 */
#include <gtest/gtest.h>

#include "calc/positions.hpp"

using namespace zentavo;

namespace {

// Every trade uses code 2330, and fee is Json so a null fee can be passed.
Row trade(int id, const char* date, const char* side, double shares, double price, Json fee = 0.0) {
    return Json{{"id", id}, {"code", "2330"}, {"date", date}, {"side", side},
                {"shares", shares}, {"price", price}, {"fee", fee}};
}
// kind defaults to div. A skip kind, or a zero or null stock_shares, makes the record count for
// nothing.
Row stock_div(const char* ex_date, Json stock_shares, const char* kind = "div") {
    return Json{{"ex_date", ex_date}, {"stock_shares", stock_shares}, {"kind", kind}};
}
Row fund_tx(int id, const char* date, const char* kind, Json units, double amount) {
    return Json{{"id", id}, {"date", date}, {"kind", kind}, {"units", units}, {"amount", amount}};
}
Row calib(int id, const char* date, double units, double cost) {
    return Json{{"id", id}, {"date", date}, {"units", units}, {"cost", cost}};
}

// EXPECT_DOUBLE_EQ tolerates rounding from the proportional cost split, and what labels the case.
void expect_position(const StockPosition& p, double shares, double cost, double realised, const std::string& what) {
    EXPECT_DOUBLE_EQ(p.shares, shares) << what;
    EXPECT_DOUBLE_EQ(p.cost, cost) << what;
    EXPECT_DOUBLE_EQ(p.realised, realised) << what;
}

// Each buy costs shares x price + fee: 50071 and 60085, or 110156 for 2000 shares.
const std::vector<Row> kTrades = {
    trade(1, "2024-01-02", "buy", 1000, 50, 71),
    trade(2, "2024-02-01", "buy", 1000, 60, 85),
    trade(3, "2024-03-01", "sell", 500, 70, 49),
};

}  // namespace

// The sell of 500 takes 110156 x 500 / 2000 = 27539 of cost, leaving 82617. Its proceeds of 500 x
// 70 - 49 = 34951 give a realised 34951 - 27539 = 7412.
TEST(StockPosition, AverageCost) {
    const StockPosition p = stock_position(kTrades);
    EXPECT_EQ(p.shares, 1500);
    EXPECT_EQ(p.cost, 82617);
    EXPECT_EQ(p.realised, 7412);
    expect_position(stock_position(kTrades, "2024-02-29"), 2000, 110156, 0, "day before the sell");
    expect_position(stock_position(kTrades, "2024-03-01"), 1500, 82617, 7412, "on the sell");

    auto more = kTrades;
    // Only the 1500 held are sold, but the whole fee of 100 is charged. 1500 x 80 - 100 - 82617 =
    // 37283, and adding 7412 gives 44695.
    more.push_back(trade(4, "2024-04-01", "sell", 3000, 80, 100));  // only 1500 are held
    expect_position(stock_position(more), 0, 0, 44695, "oversell");
}

// In the second case the sell of 1100 is capped at the 1000 held, realising 1000 x 60 - 50000 =
// 10000, and the 100 dividend shares arrive afterwards at zero cost. In the third, 10 x 5 = 50
// bought and 4 sold at 6 realise 24 - 20 = 4, leaving 6 shares costing 30.
TEST(StockPosition, OrderOnOneDate) {
    // Sell entered first on the same date with nothing held: ignored, fee too.
    expect_position(stock_position({trade(1, "2024-01-02", "sell", 1000, 50, 20),
                                    trade(2, "2024-01-02", "buy", 1000, 50, 20)}),
                    1000, 50020, 0, "sell before buy");
    // On an ex-date the trades come first, then the dividend shares at zero cost.
    expect_position(stock_position({trade(1, "2024-01-02", "buy", 1000, 50, 0),
                                    trade(2, "2024-06-01", "sell", 1100, 60, 0)},
                                   "", {stock_div("2024-06-01", 100)}),
                    100, 0, 10000, "sell on ex-date");
    // A null fee counts as 0; a side other than "buy" sells.
    expect_position(stock_position({trade(1, "2024-01-02", "buy", 10, 5, nullptr),
                                    trade(2, "2024-01-03", "SELL", 4, 6, nullptr)}),
                    6, 30, 4, "null fee");
}

// Each of these three records must leave both stock_position and fifo_lots as if it were absent.
TEST(StockPosition, DividendsThatDoNotCount) {
    const std::vector<Row> buy = {trade(1, "2024-01-02", "buy", 1000, 50, 0)};
    for (const Row& d : {stock_div("2024-05-01", 100, "skip"), stock_div("2024-05-01", 0),
                         stock_div("2024-05-01", nullptr)}) {
        expect_position(stock_position(buy, "", {d}), 1000, 50000, 0, d.dump());
        EXPECT_EQ(fifo_lots(buy, {d}), (std::vector<double>{1000})) << d.dump();
    }
    // Cash-only records play no part; a counting one raises shares, not cost.
    expect_position(stock_position(buy, "", {stock_div("2024-05-01", 50)}), 1050, 50000, 0, "stock dividend");
    // As of 2024-04-30 the ex-date is still ahead, so the 50 shares are not yet held.
    expect_position(stock_position(buy, "2024-04-30", {stock_div("2024-05-01", 50)}), 1000, 50000, 0, "before ex");
}

// The sell of 1200 uses all of the first lot and 200 of the second, leaving 300. In the second
// case the dividend's 100 shares form a lot after the 1000 bought, so selling 1050 leaves 50 of
// it.
TEST(FifoLots, OldestFirst) {
    EXPECT_EQ(fifo_lots({trade(1, "2024-01-02", "buy", 1000, 50), trade(2, "2024-01-03", "buy", 500, 50),
                         trade(3, "2024-01-04", "sell", 1200, 50)}),
              (std::vector<double>{300}));
    EXPECT_EQ(fifo_lots({trade(1, "2024-01-02", "buy", 1000, 50), trade(2, "2024-06-02", "sell", 1050, 50)},
                        {stock_div("2024-06-01", 100)}),
              (std::vector<double>{50}));
    // Selling more than is held drops the rest; later buys start fresh.
    EXPECT_EQ(fifo_lots({trade(1, "2024-01-02", "buy", 100, 50), trade(2, "2024-01-03", "sell", 300, 50),
                         trade(3, "2024-01-04", "buy", 40, 50)}),
              (std::vector<double>{40}));
    // No trades give no lots.
    EXPECT_TRUE(fifo_lots({}).empty());
}

// Cost leaves in proportion to units, so selling 60 of 190 removes 2000 x 60 / 190.
TEST(FundPosition, BuysSellsAndCalibrations) {
    const std::vector<Row> txs = {fund_tx(1, "2024-01-10", "buy", 100, 1000), fund_tx(2, "2024-02-10", "buy", 90, 1000),
                                  fund_tx(3, "2024-03-10", "sell", 60, 0)};
    FundPosition p = fund_position(txs, {});
    EXPECT_EQ(p.units, 130);
    EXPECT_EQ(p.cost, 2000 - 2000.0 * 60 / 190);

    // Two calibrations share 2024-02-10, and the expectations show the one with 195 units and cost
    // 2050 applied. It replaces the holdings after that date's buy, so 195 - 60 = 135 remain.
    const std::vector<Row> calibs = {calib(2, "2024-02-10", 195, 2050), calib(1, "2024-02-10", 200, 2100)};
    p = fund_position(txs, calibs);
    EXPECT_EQ(p.units, 135);
    EXPECT_EQ(p.cost, 2050 - 2050.0 * 60 / 195);
    // Before the calibration date only the first buy counts.
    p = fund_position(txs, calibs, "2024-02-09");
    EXPECT_EQ(p.units, 100);
    EXPECT_EQ(p.cost, 1000);
}

// Each case runs with no calibrations, and divs holds reinvestment records with pay_date and
// reinvest_units. In the partial sell, 1000 x 70 / 100 = 700 of cost is left. A null units adds
// cost but no units.
TEST(FundPosition, EdgeCases) {
    const struct {
        const char* name;
        std::vector<Row> txs;
        std::vector<Row> divs;
        double units, cost;
    } cases[] = {
        {"partial sell", {fund_tx(1, "2024-01-01", "buy", 100, 1000), fund_tx(2, "2024-01-02", "sell", 30, 0)}, {},
         70, 700},
        {"oversell", {fund_tx(1, "2024-01-01", "buy", 100, 1000), fund_tx(2, "2024-01-02", "sell", 300, 0)}, {}, 0, 0},
        {"sell of nothing", {fund_tx(1, "2024-01-01", "sell", 10, 0), fund_tx(2, "2024-01-02", "buy", 5, 50)}, {}, 5,
         50},
        {"units null", {fund_tx(1, "2024-01-01", "buy", nullptr, 1000)}, {}, 0, 1000},
        {"skip ignored", {fund_tx(1, "2024-01-01", "buy", 10, 100), fund_tx(2, "2024-01-02", "skip", 10, 100)}, {}, 10,
         100},
        // A reinvestment (id 0) comes before the transactions of its date.
        {"reinvest before sell on pay date",
         {fund_tx(1, "2024-01-01", "buy", 100, 1000), fund_tx(2, "2024-02-01", "sell", 102, 0)},
         {Json{{"pay_date", "2024-02-01"}, {"reinvest_units", 2.0}}}, 0, 0},
        {"skipped or unpaid reinvestment ignored",
         {fund_tx(1, "2024-01-01", "buy", 100, 1000)},
         {Json{{"pay_date", "2024-02-01"}, {"reinvest_units", 2.0}, {"kind", "skip"}},
          Json{{"pay_date", nullptr}, {"reinvest_units", 2.0}}},
         100, 1000},
    };
    for (const auto& c : cases) {
        const FundPosition p = fund_position(c.txs, {}, "", c.divs);
        EXPECT_DOUBLE_EQ(p.units, c.units) << c.name;
        EXPECT_DOUBLE_EQ(p.cost, c.cost) << c.name;
    }
}

// The incremental replays give exactly the figures of a full replay, whatever
// order the dates are asked in.
TEST(Replays, IncrementalEqualsFullReplay) {
    // Ids run from 10 down to 1 while dates rise, and two dates repeat. Every third trade and
    // every fourth fund transaction is a sell, and calibrations and dividends fall on transaction
    // dates, so the replays must order by date and cope with ties.
    std::vector<Row> trades, divs, ftx, calibs, fdivs;
    const char* dates[] = {"2024-01-02", "2024-01-05", "2024-01-05", "2024-02-01", "2024-02-15",
                           "2024-03-01", "2024-03-01", "2024-04-10", "2024-05-20", "2024-06-30"};
    for (int i = 0; i < 10; ++i) {
        trades.push_back(trade(10 - i, dates[i], i % 3 == 2 ? "sell" : "buy", 100.0 + 37 * i, 10.0 + i * 1.3, 20 + i));
        ftx.push_back(fund_tx(10 - i, dates[i], i % 4 == 3 ? "sell" : "buy", 10.5 + i, 1000.0 + 17 * i));
    }
    divs = {stock_div("2024-03-01", 30), stock_div("2024-05-01", 12.5)};
    calibs = {calib(1, "2024-02-15", 40, 3900), calib(2, "2024-05-20", 33.3, 3500.5)};
    fdivs = {Json{{"pay_date", "2024-03-01"}, {"reinvest_units", 1.25}}};

    StockReplay stock(trades, divs);
    FundReplay fund(ftx, calibs, fdivs);
    // Dates are asked forward, then backward, some of them twice, with empty strings among them.
    // Each replay must therefore answer earlier dates after later ones.
    const char* asks[] = {"2024-01-01", "2024-01-05", "2024-01-06", "2024-02-15", "2024-03-01", "2024-05-20",
                          "2024-07-01", "",           "2024-02-14", "2024-05-21", "2024-03-01", ""};
    for (const char* d : asks) {
        const StockPosition full = stock_position(trades, d, divs);
        const StockPosition& inc = stock.at(d);
        // Exact equality: the incremental figures must match the full replay to the last bit, not
        // approximately.
        EXPECT_EQ(inc.shares, full.shares) << d;
        EXPECT_EQ(inc.cost, full.cost) << d;
        EXPECT_EQ(inc.realised, full.realised) << d;
        const FundPosition ffull = fund_position(ftx, calibs, d, fdivs);
        const FundPosition& finc = fund.at(d);
        EXPECT_EQ(finc.units, ffull.units) << d;
        EXPECT_EQ(finc.cost, ffull.cost) << d;
    }
}
