#pragma once
// Replays of a holding's recorded history: the average-cost stock position,
// the first-in-first-out stock lots and the fund position with statement
// calibration. Pure functions of the records given; no database access.
//
// Records are row records (see fields.hpp). Fields read, with the value taken
// when missing or null:
//   stock trade (stock_tx):        id (0), date, side ("buy"; anything else
//                                  sells), shares, price, fee (0)
//   stock dividend (stock_div):    id (0), ex_date, stock_shares (0), kind ("div")
//   fund transaction (fund_tx):    id (0), date, kind ("buy"/"sell"; others are
//                                  ignored), units (0), amount (0)
//   calibration (fund_calib):      id (0), date, units, cost
//   fund dividend (fund_div):      pay_date, reinvest_units (0), kind ("div")
//
// `upto` is an ISO date: events dated after it are left out, those on it are
// included; an empty `upto` means no limit.
//
// For walks over many days (history, reports) use StockReplay and FundReplay:
// built once, asked for ascending dates, they advance incrementally and give
// exactly the figures of a full replay up to each date.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

struct StockPosition {
    double shares = 0.0;
    double cost = 0.0;      // remaining cost of the shares held, buy fees included
    double realised = 0.0;  // realised profit over all sells, after their fees
};

struct FundPosition {
    double units = 0.0;
    double cost = 0.0;
};

// One event of a stock replay, in replay order (date, order, id).
struct StockEvent {
    std::string date;
    int order = 0;          // 0 trade, 1 stock dividend
    std::int64_t id = 0;
    bool buy = true;        // a stock dividend counts as a buy
    double shares = 0.0;
    double price = 0.0;
    double fee = 0.0;
};

// Trades and the counting stock dividends (kind not "skip", stock_shares
// neither null nor 0) as events, sorted stably by (date, order, id).
std::vector<StockEvent> stock_events(const std::vector<Row>& txs, const std::vector<Row>& divs = {});

// `events` (already in replay order) with the counting stock dividends of
// `divs` added, in replay order.
std::vector<StockEvent> with_dividends(std::vector<StockEvent> events, const std::vector<Row>& divs);

// The average-cost position of a stock, replayed incrementally.
class StockReplay {
public:
    explicit StockReplay(std::vector<StockEvent> sorted_events);
    StockReplay(const std::vector<Row>& txs, const std::vector<Row>& divs);

    // Position after every event dated on or before `upto` ("" = all events).
    const StockPosition& at(std::string_view upto);

private:
    void reset();
    std::vector<StockEvent> events_;
    std::size_t next_ = 0;
    StockPosition pos_;
    std::string upto_;
    bool started_ = false;
};

// One event of a fund replay: a reinvestment (id 0), a buy or a sell.
struct FundEvent {
    enum Kind { reinvest, buy, sell };
    std::string date;
    std::int64_t id = 0;
    Kind kind = buy;
    double units = 0.0;
    double amount = 0.0;
};

struct Calibration {
    std::string date;
    std::int64_t id = 0;
    double units = 0.0;
    double cost = 0.0;
};

// The fund position, replayed incrementally from the latest calibration.
class FundReplay {
public:
    FundReplay(const std::vector<Row>& txs, const std::vector<Row>& calibs, const std::vector<Row>& divs = {});

    // Position after every event dated on or before `upto` ("" = all), starting
    // from the latest calibration dated on or before it.
    const FundPosition& at(std::string_view upto);

private:
    void reset();
    std::vector<FundEvent> events_;     // sorted by (date, id), stable
    std::vector<Calibration> calibs_;   // sorted by (date, id), stable
    std::size_t next_event_ = 0;
    std::size_t next_calib_ = 0;
    FundPosition pos_;
    std::string upto_;
    bool started_ = false;
};

// Shares, cost and realised profit of the trades up to `upto`, with the stock
// dividends of `divs` entering at zero cost on their ex-dates. On one date all
// trades come before the stock dividends. A sell when nothing is held is
// ignored with its fee; a larger sell sells what is held and pays its whole fee.
StockPosition stock_position(const std::vector<Row>& txs, std::string_view upto = {},
                             const std::vector<Row>& divs = {});

// Share quantities still held from each purchase and each stock dividend,
// oldest first, over the whole history (sells consume the oldest lots first).
std::vector<double> fifo_lots(const std::vector<Row>& txs, const std::vector<Row>& divs = {});

// Units and cost of a fund up to `upto`: from the latest calibration dated on
// or before `upto` (events dated on or before it are inside the statement),
// plus reinvested units at zero cost on their pay dates.
FundPosition fund_position(const std::vector<Row>& txs, const std::vector<Row>& calibs,
                           std::string_view upto = {}, const std::vector<Row>& divs = {});

}  // namespace zentavo
