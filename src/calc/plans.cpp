/*
 * Turns regular investment plans into fund purchases. deduction_dates expands a plan into its
 * monthly dates, and sync_plans inserts an automatic buy into fund_tx for each date that has a NAV
 * and a rate but no row yet, while collecting the dates it cannot price. The whole derivation runs
 * inside a DerivationScope and commits only at the end, so an exception from a bad date skips the
 * commit.
 */
#include "calc/plans.hpp"

#include <chrono>
#include <set>
#include <stdexcept>

#include "calc/derive_lock.hpp"
#include "calc/fields.hpp"
#include "calc/series.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"

namespace zentavo {

using namespace std::chrono;

namespace {

year_month_day date_or_throw(std::string_view text) {
    auto ymd = parse_date(text);
    // An unparsable date throws runtime_error, which ends sync_plans before its commit.
    if (!ymd) throw std::runtime_error("invalid date: " + std::string(text));
    return *ymd;
}

// Calendar days from `from` to `to`.
long days_between(std::string_view from, std::string_view to) {
    // Positive when `to` is later: from the 1st to the 31st of a month is 30.
    return (sys_days{date_or_throw(to)} - sys_days{date_or_throw(from)}).count();
}

}  // namespace

std::vector<std::string> deduction_dates(const Row& plan, std::string_view until) {
    std::vector<std::string> out;
    const std::string start = field_text(plan, "start_date");
    std::string end(until);
    const std::string plan_end = field_text(plan, "end_date");
    // An end_date earlier than `until` caps the dates; an empty one leaves `until` as the end.
    if (!plan_end.empty() && plan_end < end) end = plan_end;
    const double day_value = field_num(plan, "day");
    // The negated test also rejects NaN, so such a plan yields no dates.
    if (!(day_value >= 1)) return out;
    // Days of 31 or more become 31, and 15.7 becomes 15.
    const unsigned day = day_value >= 31 ? 31u : static_cast<unsigned>(day_value);

    const year_month_day first = date_or_throw(start);
    // The loop starts in the start month; a day before start_date in that month is dropped by the
    // check below.
    year_month ym = first.year() / first.month();
    for (;;) {
        const unsigned last_day = static_cast<unsigned>((ym / std::chrono::last).day());
        // Clamped to the month's length: day 31 falls on the 30th in April and on the 28th or 29th
        // in February, then returns to the 31st in March.
        const std::string d = format_date(ym / std::chrono::day{std::min(day, last_day)});
        // Dates only grow, so the first one past end stops the loop.
        if (d > end) break;
        if (d >= start) out.push_back(d);
        ym += months{1};
        if (ym.year() > year{9999}) break;
    }
    return out;
}

MissingDeductions sync_plans(Connection& conn, std::string_view today) {
    DerivationScope scope(conn);
    MissingDeductions missing;

    // Funds are read once into a map by id; a plan whose fund is absent is skipped.
    std::map<std::int64_t, Row> funds;
    for (auto& f : conn.rows("SELECT id, code, currency FROM funds")) {
        const std::int64_t id = field_id(f, "id");
        funds.emplace(id, std::move(f));
    }

    for (const Row& plan : conn.rows("SELECT * FROM fund_plans ORDER BY id")) {
        const std::int64_t plan_id = field_id(plan, "id");
        const std::int64_t fund_id = field_id(plan, "fund_id");
        auto fund = funds.find(fund_id);
        if (fund == funds.end()) continue;

        // NAVs and rates are loaded once per plan, so two plans of one fund each load them.
        const Series navs = load_series(conn, "fund", field_text(fund->second, "code"));
        const RateSeries rates = fx_series(conn, field_text(fund->second, "currency"));
        // Dates that already have a fund_tx row for this plan, of any source, are never derived
        // again.
        std::set<std::string> existing;
        for (const auto& r : conn.rows("SELECT date FROM fund_tx WHERE plan_id = ?", {plan_id}))
            existing.insert(field_text(r, "date"));
        // The aggregate always returns one row, so [0] exists; a fund without calibrations is
        // handled by the emptiness test below.
        const std::string calib_date =
            field_text(conn.rows("SELECT max(date) AS d FROM fund_calib WHERE fund_id = ?", {fund_id})[0], "d");

        for (const std::string& d : deduction_dates(plan, today)) {
            if (existing.count(d)) continue;
            auto hit = navs.on_or_after(d, NAV_WAIT_DAYS);
            if (!hit || hit->value == 0.0) {
                const bool covered = !calib_date.empty() && calib_date >= d;
                // A recent deduction waits silently; an older one is reported unless a calibration
                // dated on or after it covers it.
                if (days_between(d, today) > NAV_WAIT_DAYS && !covered) missing[fund_id].push_back(d);
                continue;
            }
            auto rate = fx_on(rates, hit->date);
            if (!rate || *rate == 0.0) {
                missing[fund_id].push_back(d);
                continue;
            }
            const double amount = field_num(plan, "amount");
            // The fee is a percentage of the amount: 3,000 at 1.5 gives 45, then units = (3,000 −
            // 45) / (NAV 12.5 × rate 1.0) = 236.4, rounded to 4 places.
            const double fee = round_half_even(amount * field_num(plan, "fee_rate") / 100);
            const double units = round_to((amount - fee) / (hit->value * *rate), 4);
            conn.exec(
                "INSERT INTO fund_tx (fund_id, plan_id, date, amount, fee, nav, fx, units, nav_date, source, kind) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'auto', 'buy')",
                {fund_id, plan_id, d, amount, fee, hit->value, *rate, units, hit->date});
            existing.insert(d);
        }
    }
    // Committed once after every plan, and the missing dates are returned whether or not anything
    // was inserted.
    scope.commit();
    return missing;
}

}  // namespace zentavo
