/*
 * Estimates what selling a holding costs, using fee settings stored in meta. tax_rate picks a rate
 * by code and date. sell_cost adds a broker fee, rounded up and floored at the minimum, to a tax
 * rounded down, and sell_cost_lots bills each lot as its own sale.
 */
#include "calc/costs.hpp"

#include <algorithm>
#include <cmath>

#include "calc/fields.hpp"
#include "util/rounding.hpp"

namespace zentavo {

Json FeeSettings::to_json() const {
    Json j = Json::object();
    j["discount"] = discount;
    j["min_fee"] = min_fee;
    return j;
}

FeeSettings fee_settings(Connection& conn) {
    FeeSettings s;
    auto discount = get_meta(conn, "fee_discount");
    if (discount && !discount->empty()) s.discount = parse_decimal(*discount).value_or(DEFAULT_FEE_DISCOUNT);
    auto min_fee = get_meta(conn, "fee_min");
    // An empty fee_min means no minimum, whereas an empty discount keeps the default.
    if (min_fee) s.min_fee = min_fee->empty() ? 0.0 : parse_decimal(*min_fee).value_or(DEFAULT_MIN_FEE);
    return s;
}

double tax_rate(std::string_view code, std::string_view today) {
    if (code.starts_with("00") || code.starts_with("02")) {
        // ISO dates compare correctly as text, so the tax-free period includes its last day.
        if (code.ends_with("B") && today <= std::string_view(BOND_ETF_TAX_FREE_UNTIL)) return 0.0;
        return 0.001;
    }
    return 0.003;
}

double sell_cost(std::string_view code, double value, std::string_view today, const FeeSettings& fees) {
    if (value <= 0) return 0.0;
    const double raw = value * BROKER_FEE_RATE * fees.discount;
    // Rounding to six places before ceil stops float noise from adding a whole TWD. Example:
    // 100000 × 0.001425 × 0.28 = 39.9 gives a fee of 40, plus a tax of 300, for 340.
    const double fee = std::max(fees.min_fee, std::ceil(round_to(raw, 6)));
    const double tax = std::floor(value * tax_rate(code, today));
    return fee + tax;
}

double sell_cost_lots(std::string_view code, const std::vector<double>& lots, double price, std::string_view today,
                      const FeeSettings& fees) {
    double total = 0.0;
    for (double q : lots) total += sell_cost(code, q * price, today, fees);
    return total;
}

}  // namespace zentavo
