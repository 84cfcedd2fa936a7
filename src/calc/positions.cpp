/*
 * Replays stock and fund histories into positions. Rows become events sorted by date, and the
 * replay classes walk them with a cursor: they keep the position after the last applied event and
 * restart from zero when asked about an earlier date. StockReplay keeps average cost and realised
 * profit, FundReplay jumps to the latest calibration's figures before applying later events, and
 * fifo_lots uses up purchase lots oldest first. The one-shot functions build a replay and ask it
 * once.
 */
#include "calc/positions.hpp"

#include <algorithm>
#include <tuple>

#include "calc/fields.hpp"

namespace zentavo {

namespace {

// An empty limit takes every event.
bool before_or_on(std::string_view date, std::string_view upto) { return upto.empty() || date <= upto; }

bool is_skip(const Row& r) { return field_text(r, "kind") == "skip"; }

// Replay order: (date, order, id), equal events keeping their input order.
void sort_events(std::vector<StockEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const StockEvent& a, const StockEvent& b) {
        return std::tie(a.date, a.order, a.id) < std::tie(b.date, b.order, b.id);
    });
}

}  // namespace

std::vector<StockEvent> stock_events(const std::vector<Row>& txs, const std::vector<Row>& divs) {
    std::vector<StockEvent> events;
    events.reserve(txs.size() + divs.size());
    for (const auto& t : txs) {
        StockEvent e;
        e.date = field_text(t, "date");
        e.order = 0;
        e.id = field_id(t, "id");
        // Any side other than "buy", the empty one included, sells.
        e.buy = field_text(t, "side") == "buy";
        e.shares = field_num(t, "shares");
        e.price = field_num(t, "price");
        e.fee = field_num(t, "fee");
        events.push_back(std::move(e));
    }
    for (const auto& d : divs) {
        const double q = field_num(d, "stock_shares");
        // Dividends without stock shares, or with kind "skip", add no event.
        if (q == 0.0 || is_skip(d)) continue;
        StockEvent e;
        e.date = field_text(d, "ex_date");
        // order 1 sorts a stock dividend after every trade of its date.
        e.order = 1;
        e.id = field_id(d, "id");
        e.buy = true;
        e.shares = q;
        events.push_back(std::move(e));
    }
    sort_events(events);
    return events;
}

std::vector<StockEvent> with_dividends(std::vector<StockEvent> events, const std::vector<Row>& divs) {
    // Reuses stock_events with no trades to turn the dividends into events, then sorts the merged
    // list again.
    for (StockEvent& e : stock_events({}, divs)) events.push_back(std::move(e));
    sort_events(events);
    return events;
}

StockReplay::StockReplay(std::vector<StockEvent> sorted_events) : events_(std::move(sorted_events)) {}

StockReplay::StockReplay(const std::vector<Row>& txs, const std::vector<Row>& divs)
    : events_(stock_events(txs, divs)) {}

void StockReplay::reset() {
    next_ = 0;
    pos_ = {};
}

const StockPosition& StockReplay::at(std::string_view upto) {
    // Going back in time (or from "all" to a date) starts the replay again.
    if (started_ && !upto.empty() && (upto_.empty() || upto < std::string_view(upto_))) reset();
    started_ = true;
    upto_.assign(upto);
    for (; next_ < events_.size(); ++next_) {
        const StockEvent& e = events_[next_];
        if (!before_or_on(e.date, upto)) break;
        // Stock dividends add shares at zero cost, which lowers the average cost.
        if (e.order == 1) {
            pos_.shares += e.shares;
        } else if (e.buy) {
            pos_.shares += e.shares;
            pos_.cost += e.shares * e.price + e.fee;
        } else {
            // A sell with nothing held is skipped, its fee included.
            if (pos_.shares <= 0) continue;
            const double avg = pos_.cost / pos_.shares;
            const double q = std::min(e.shares, pos_.shares);
            // Holding 100 shares at cost 5,000 (average 50) and selling 40 at 60 with fee 10
            // realises (2,400 − 10) − 2,000 = 390 and leaves 60 shares at cost 3,000. A larger
            // sell sells only what is held but pays its whole fee.
            pos_.realised += (q * e.price - e.fee) - q * avg;
            pos_.shares -= q;
            pos_.cost -= q * avg;
        }
    }
    return pos_;
}

StockPosition stock_position(const std::vector<Row>& txs, std::string_view upto, const std::vector<Row>& divs) {
    StockReplay replay(txs, divs);
    return replay.at(upto);
}

std::vector<double> fifo_lots(const std::vector<Row>& txs, const std::vector<Row>& divs) {
    std::vector<double> lots;
    std::size_t front = 0;  // lots before `front` are used up
    for (const StockEvent& e : stock_events(txs, divs)) {
        // Each purchase and each stock dividend opens a lot.
        if (e.buy) {
            lots.push_back(e.shares);
            continue;
        }
        double left = e.shares;
        // Lots 100 and 50 with a sell of 120 leave 0 and 30. The 1e-09 tolerance keeps rounding
        // crumbs from holding a lot open, and shares sold beyond every lot are dropped.
        while (left > 1e-09 && front < lots.size()) {
            const double take = std::min(left, lots[front]);
            lots[front] -= take;
            left -= take;
            if (lots[front] <= 1e-09) ++front;
        }
    }
    std::vector<double> out;
    for (std::size_t i = front; i < lots.size(); ++i)
        if (lots[i] > 1e-09) out.push_back(lots[i]);
    return out;
}

FundReplay::FundReplay(const std::vector<Row>& txs, const std::vector<Row>& calibs, const std::vector<Row>& divs) {
    for (const auto& t : txs) {
        const std::string kind = field_text(t, "kind");
        // Only buy and sell rows count; every other kind is dropped.
        if (kind != "buy" && kind != "sell") continue;
        events_.push_back({field_text(t, "date"), field_id(t, "id"), kind == "buy" ? FundEvent::buy : FundEvent::sell,
                           field_num(t, "units"), field_num(t, "amount")});
    }
    for (const auto& d : divs) {
        const double q = field_num(d, "reinvest_units");
        const std::string pay = field_text(d, "pay_date");
        // A reinvestment needs both units and a pay date; its id 0 sorts it ahead of same-day
        // transactions with positive ids.
        if (q == 0.0 || pay.empty() || is_skip(d)) continue;
        events_.push_back({pay, 0, FundEvent::reinvest, q, 0.0});
    }
    std::stable_sort(events_.begin(), events_.end(), [](const FundEvent& a, const FundEvent& b) {
        return std::tie(a.date, a.id) < std::tie(b.date, b.id);
    });
    for (const auto& c : calibs)
        calibs_.push_back({field_text(c, "date"), field_id(c, "id"), field_num(c, "units"), field_num(c, "cost")});
    std::stable_sort(calibs_.begin(), calibs_.end(), [](const Calibration& a, const Calibration& b) {
        return std::tie(a.date, a.id) < std::tie(b.date, b.id);
    });
}

void FundReplay::reset() {
    next_event_ = 0;
    next_calib_ = 0;
    pos_ = {};
}

const FundPosition& FundReplay::at(std::string_view upto) {
    if (started_ && !upto.empty() && (upto_.empty() || upto < std::string_view(upto_))) reset();
    started_ = true;
    upto_.assign(upto);
    // A newer calibration restarts from its figures; the events it covers are skipped.
    const Calibration* latest = nullptr;
    // Every calibration up to `upto` is consumed and only the last one is used; after a reset they
    // are read again from the first.
    while (next_calib_ < calibs_.size() && before_or_on(calibs_[next_calib_].date, upto))
        latest = &calibs_[next_calib_++];
    if (latest) {
        // The position takes the calibration's units and cost, and events dated on the calibration
        // date count as covered too.
        pos_ = {latest->units, latest->cost};
        while (next_event_ < events_.size() && events_[next_event_].date <= latest->date) ++next_event_;
    }
    for (; next_event_ < events_.size(); ++next_event_) {
        const FundEvent& e = events_[next_event_];
        if (!before_or_on(e.date, upto)) break;
        switch (e.kind) {
            case FundEvent::reinvest: pos_.units += e.units; break;
            case FundEvent::buy:
                pos_.units += e.units;
                pos_.cost += e.amount;
                break;
            case FundEvent::sell:
                if (pos_.units > 0) {
                    const double q = std::min(e.units, pos_.units);
                    // Cost leaves in proportion to the units sold: 200 units at cost 2,000 selling
                    // 50 removes 500.
                    pos_.cost -= (pos_.cost * q) / pos_.units;
                    pos_.units -= q;
                }
                break;
        }
    }
    return pos_;
}

FundPosition fund_position(const std::vector<Row>& txs, const std::vector<Row>& calibs, std::string_view upto,
                           const std::vector<Row>& divs) {
    FundReplay replay(txs, calibs, divs);
    return replay.at(upto);
}

}  // namespace zentavo
