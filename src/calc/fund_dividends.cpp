/*
 * Reconciles the automatic fund_div rows of each fund with the distribution events of its code,
 * all inside one DerivationScope committed at the end. For each fund it loads the transactions,
 * calibrations, current fund_div rows keyed by record date, the NAV series and the events in
 * record-date order. Each event gets its held units, TWD value and, for reinvesting funds, the
 * units bought, and is written by UPDATE or INSERT. Each derived record is appended to `counted`
 * before the next event, so later holdings include earlier reinvestments. Finally, automatic rows
 * not derived in this run are deleted.
 */
#include "calc/fund_dividends.hpp"

#include <map>
#include <set>

#include "calc/derive_lock.hpp"
#include "calc/fields.hpp"
#include "calc/positions.hpp"
#include "calc/series.hpp"
#include "util/rounding.hpp"

namespace zentavo {

void sync_fund_dividends(Connection& conn, std::string_view today) {
    DerivationScope scope(conn);
    const std::string today_text(today);
    // Rate series are loaded once per currency and shared by all funds and events of this call.
    std::map<std::string, RateSeries> rate_cache;
    auto rates_of = [&](const std::string& currency) -> const RateSeries& {
        auto it = rate_cache.find(currency);
        if (it == rate_cache.end()) it = rate_cache.emplace(currency, fx_series(conn, currency)).first;
        return it->second;
    };

    for (const Row& fund : conn.rows("SELECT * FROM funds ORDER BY id")) {
        const Json fund_id = fund["id"];
        const std::string code = field_text(fund, "code");
        const std::string fund_currency = field_text(fund, "currency");
        const bool reinvest = field_text(fund, "div_mode") == "reinvest";

        const auto txs = conn.rows("SELECT * FROM fund_tx WHERE fund_id = ? ORDER BY id", {fund_id});
        const auto calibs = conn.rows("SELECT * FROM fund_calib WHERE fund_id = ? ORDER BY id", {fund_id});
        // Keyed by record date; emplace keeps the first row read for a date, so a later row with
        // the same date is not in the map and is neither updated nor deleted here.
        std::map<std::string, Row> existing;
        for (auto& r : conn.rows("SELECT * FROM fund_div WHERE fund_id = ?", {fund_id})) {
            std::string key = field_text(r, "record_date");
            existing.emplace(std::move(key), std::move(r));
        }
        const auto events = conn.rows(
            "SELECT * FROM fund_div_events WHERE code = ? ORDER BY record_date", {fund["code"]});

        // Records handed to fund_position: the non-automatic rows at first, then one entry per
        // event derived below.
        std::vector<Row> counted;
        for (const auto& [date, r] : existing)
            if (field_text(r, "source") != "auto") counted.push_back(r);
        const Series navs = load_series(conn, "fund", code);
        std::set<std::string> wanted;

        for (const Row& ev : events) {
            const std::string record_date = field_text(ev, "record_date");
            auto rec = existing.find(record_date);
            // A record of another source owns its date: no automatic record is derived for it.
            if (rec != existing.end() && field_text(rec->second, "source") != "auto") continue;
            const double units = fund_position(txs, calibs, record_date, counted).units;
            // Without units no record is written, and the date stays out of `wanted`, so an
            // existing automatic record for it is deleted below.
            if (units <= 0) continue;

            const double amount = units * field_num(ev, "per_unit");
            const std::string pay_date = field_text(ev, "pay_date");
            const std::string currency = field_text(ev, "currency");
            // Dates compare as text. A pay date strictly before today is used; a pay date of
            // today, a later one or none uses today.
            const std::string conversion = !pay_date.empty() && pay_date < today_text ? pay_date : today_text;
            // A missing rate gives fx 0, so twd and net are 0.
            const double fx = fx_on(rates_of(currency), conversion).value_or(0.0);
            const double twd = round_half_even(amount * fx);

            double net = twd;
            double reinvest_units = 0.0;
            // A reinvesting fund keeps no cash (net 0). Units are bought only once the pay date
            // has come and a NAV is found within NAV_WAIT_DAYS.
            if (reinvest) {
                net = 0.0;
                auto nav = !pay_date.empty() && pay_date <= today_text ? navs.on_or_after(pay_date, NAV_WAIT_DAYS)
                                                                       : std::nullopt;
                if (nav && nav->value != 0.0) {
                    // field_text turns null into empty text, so the null test keeps a null
                    // currency from matching an empty one. With matching currencies the foreign
                    // amount buys units at the NAV. Otherwise twd is converted back at the fund
                    // currency's rate on the NAV date: twd 3000, NAV 10, rate 30 gives 10 units.
                    // Both are rounded to 4 places.
                    if (currency == fund_currency && ev["currency"].is_null() == fund["currency"].is_null()) {
                        reinvest_units = round_to(amount / nav->value, 4);
                    } else {
                        const double rate = fx_on(rates_of(fund_currency), nav->date).value_or(0.0);
                        reinvest_units = rate == 0.0 ? 0.0 : round_to(twd / (nav->value * rate), 4);
                    }
                }
            }

            // The order matches both the SET list of the UPDATE and the columns after record_date
            // in the INSERT.
            const Args values = {ev["ex_date"], ev["pay_date"], ev["per_unit"], units,  ev["currency"],
                                 amount,        fx,             twd,           net,    reinvest_units};
            if (rec != existing.end()) {
                Args args = values;
                // The row's id is appended last, for the WHERE clause.
                args.push_back(rec->second["id"]);
                conn.exec(
                    "UPDATE fund_div SET ex_date = ?, pay_date = ?, per_unit = ?, units = ?, currency = ?, amount = ?, "
                    "fx = ?, twd = ?, net = ?, reinvest_units = ? WHERE id = ?",
                    args);
            } else {
                Args args = {fund_id, record_date};
                args.insert(args.end(), values.begin(), values.end());
                conn.exec(
                    "INSERT INTO fund_div (fund_id, record_date, ex_date, pay_date, per_unit, units, currency, amount, "
                    "fx, twd, net, reinvest_units, source, kind) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'auto', 'div')",
                    args);
            }
            wanted.insert(record_date);
            // Later events of this fund see this distribution's reinvested units from its pay date
            // on.
            counted.push_back(Json{{"pay_date", ev["pay_date"]}, {"reinvest_units", reinvest_units}, {"kind", "div"}});
        }
        // Removes automatic records whose event is gone or whose units are no longer positive.
        for (const auto& [date, r] : existing)
            if (field_text(r, "source") == "auto" && !wanted.count(date))
                conn.exec("DELETE FROM fund_div WHERE id = ?", {r["id"]});
    }
    scope.commit();
}

}  // namespace zentavo
