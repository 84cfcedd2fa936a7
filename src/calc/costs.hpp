#pragma once
// The estimated cost of selling a stock holding: the broker fee (0.1425 % of
// the value times the user's discount, rounded up to whole TWD, never below the
// minimum fee) plus the securities transaction tax (rounded down), each lot
// billed on its own.
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

inline constexpr double DEFAULT_FEE_DISCOUNT = 0.28;
inline constexpr const char* BOND_ETF_TAX_FREE_UNTIL = "2026-12-31";
inline constexpr double BROKER_FEE_RATE = 0.001425;
inline constexpr double DEFAULT_MIN_FEE = 20.0;

struct FeeSettings {
    double discount = DEFAULT_FEE_DISCOUNT;  // share of the list fee charged (1 = none off)
    double min_fee = DEFAULT_MIN_FEE;        // TWD per sale; 0 = no minimum
    // {"discount": ..., "min_fee": ...}, as the summary returns it.
    Json to_json() const;
};

// Reads "fee_discount" and "fee_min" from meta. A missing or unreadable
// discount gives 0.28 (also when empty); a missing or unreadable minimum gives
// 20.0, an empty one 0.0.
FeeSettings fee_settings(Connection& conn);

// Transaction tax rate of a security on an ISO date: ETFs and ETNs (codes
// beginning "00" or "02") 0.001, bond ETFs among them (ending "B") 0.0 until
// BOND_ETF_TAX_FREE_UNTIL, everything else 0.003.
double tax_rate(std::string_view code, std::string_view today);

// Fee plus tax of selling holdings worth `value` TWD in one sale; 0 when the
// value is 0 or less.
double sell_cost(std::string_view code, double value, std::string_view today, const FeeSettings& fees);

// Sum of sell_cost over the lots, each valued at `price`.
double sell_cost_lots(std::string_view code, const std::vector<double>& lots, double price, std::string_view today,
                      const FeeSettings& fees);

}  // namespace zentavo
