#pragma once
// The records behind the asset items, read once into compact form: for every
// stock and account the replay events, money flows and dividend income; for
// every fund its transactions, calibrations and distributions; the balances of
// bank accounts and the values of other holdings. The valuation of any day
// needs nothing else from the database but prices and exchange rates.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "calc/positions.hpp"
#include "calc/series.hpp"
#include "storage/database.hpp"

namespace zentavo {

// A dated amount: the money of a trade (+ cost of a buy, - proceeds of a
// sell), the net cash of a dividend record or distribution.
struct Flow {
    std::string date;
    double amount = 0.0;
};

struct StockAccountRecords {
    std::string account;              // empty when none was recorded
    std::vector<StockEvent> events;   // trades and counting stock dividends, in replay order
    std::vector<Flow> flows;          // the account's trades, in record order
    std::vector<Flow> incomes;        // its counting dividend records (allocated with several accounts)
};

struct StockRecords {
    std::string code;
    std::string label;                          // code and security name
    std::vector<StockAccountRecords> accounts;  // by account, ascending
};

struct FundRecords {
    std::int64_t id = 0;
    std::string code;
    std::optional<std::string> name;
    std::string currency;
    std::string account;
    std::vector<FundEvent> events;    // buys, sells and reinvestments, sorted by (date, id)
    std::vector<Calibration> calibs;  // sorted by (date, id)
    std::vector<Flow> incomes;        // counting distributions with a pay date, in record order
};

struct BankRecords {
    std::int64_t id = 0;
    std::string label;  // bank and account name
    std::string currency;
    Series balances;
};

struct OtherRecords {
    std::int64_t id = 0;
    std::string name;  // category and name
    std::string currency;
    std::string account;
    Series values;     // recorded values and the purchase (date, cost)
    std::optional<std::string> buy_date;
    double cost = 0.0;
};

struct ItemRecords {
    std::vector<StockRecords> stocks;  // by code
    std::vector<FundRecords> funds;    // by id
    std::vector<BankRecords> banks;    // by bank name, then id
    std::vector<OtherRecords> others;  // by category (null first), then id
};

ItemRecords read_item_records(Connection& conn);

// Trades and the counting stock dividends (kind not "skip", stock_shares not
// 0) of `divs`, sorted as the position replay sorts them.
struct StockDividendRecord {
    std::int64_t id = 0;
    std::string ex_date;
    std::string kind;
    double stock_shares = 0.0;
    double net = 0.0;
};
std::vector<StockEvent> replay_events(std::vector<StockEvent> trades, const std::vector<StockDividendRecord>& divs);

// One account's share of a code's dividend records (newest first) when the
// code is held in several accounts, oldest first: for each counting record,
// the account's fraction of the shares held on the eve of its ex-date (its own
// share of earlier stock dividends included) applied unrounded to the dividend
// shares and the net cash. Throws on an ex-date that is not a date.
std::vector<StockDividendRecord> allocated_dividends(const std::vector<StockEvent>& all_trades,
                                                     const std::vector<StockEvent>& account_trades,
                                                     const std::vector<StockDividendRecord>& divs);

// The average-cost position of a stock on ascending days over events sorted
// for the replay, exactly as a replay from the start gives it; an earlier day
// starts again. Holds a reference to the events.
class StockWalk {
public:
    explicit StockWalk(const std::vector<StockEvent>& events) : events_(events) {}
    // Position after every event dated on or before `day` ("" = all).
    const StockPosition& at(std::string_view day);

private:
    const std::vector<StockEvent>& events_;
    std::size_t next_ = 0;
    StockPosition pos_;
    std::string day_;
    bool started_ = false;
};

// Units and cost of a fund on ascending days, exactly as a replay from the
// start gives them: from the latest calibration on or before the day, then the
// events after it. An earlier day starts again. Holds a reference to the records.
class FundWalk {
public:
    explicit FundWalk(const FundRecords& r) : events_(r.events), calibs_(r.calibs) {}
    // Position on `day` ("" = after every record).
    const FundPosition& at(std::string_view day);

private:
    const std::vector<FundEvent>& events_;
    const std::vector<Calibration>& calibs_;
    std::size_t next_event_ = 0;
    std::size_t next_calib_ = 0;
    FundPosition pos_;
    std::string day_;
    bool started_ = false;
};

// The share quantities still held from each purchase and stock dividend,
// oldest first, from events sorted for the replay (first in, first out).
std::vector<double> fifo_lots_of(const std::vector<StockEvent>& events);

// The fund's events sorted for the replay (by date, then id, stable) and its
// calibrations by (date, id).
void sort_fund_records(FundRecords& f);

}  // namespace zentavo
