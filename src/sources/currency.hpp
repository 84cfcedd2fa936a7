#pragma once
// Currency names in the fund site's pages, and the exchange rates against TWD.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace zentavo::fetchers {

struct CurrencyName {
    const char* name;
    const char* code;
};

// Chinese currency names and their codes; the order decides (see currency_from_text).
inline constexpr std::array<CurrencyName, 15> CURRENCY_NAMES{{
    {"新台幣", "TWD"}, {"台幣", "TWD"}, {"美元", "USD"}, {"歐元", "EUR"}, {"日圓", "JPY"},
    {"日幣", "JPY"}, {"人民幣", "CNY"}, {"澳幣", "AUD"}, {"英鎊", "GBP"}, {"港幣", "HKD"},
    {"新加坡幣", "SGD"}, {"南非幣", "ZAR"}, {"紐幣", "NZD"}, {"加幣", "CAD"}, {"瑞士法郎", "CHF"},
}};

// The currencies whose rates are fetched, in this order.
inline constexpr std::array<const char*, 12> FX_CODES{"USD", "EUR", "JPY", "CNY", "AUD", "GBP",
                                                      "HKD", "SGD", "ZAR", "NZD", "CAD", "CHF"};

// The code of the first name of CURRENCY_NAMES (table order) found anywhere in `text`.
std::optional<std::string> currency_from_text(std::string_view text);

// TWD per unit of each currency of FX_CODES that has a usable rate, in FX_CODES order.
using FxRates = std::vector<std::pair<std::string, double>>;
FxRates fx_latest();

// The rates of an answer of the exchange-rate service (TWD base).
FxRates read_fx_rates(const Json& answer);

}  // namespace zentavo::fetchers
