/*
 * Maps currency names found in text to codes, and turns the exchange-rate service's TWD-based
 * answer into TWD per unit of each currency. read_fx_rates checks the answer for the service's
 * error signal first, then inverts each rate of FX_CODES. fx_latest only downloads the answer and
 * hands the JSON over.
 */
#include "sources/currency.hpp"

#include <cmath>
#include <stdexcept>

#include "sources/fetch.hpp"
#include "sources/settings.hpp"
#include "util/rounding.hpp"

namespace zentavo::fetchers {

std::optional<std::string> currency_from_text(std::string_view text) {
    // Entries are tried in table order and the first one found wins, so text containing "新台幣"
    // matches at the first entry.
    for (const auto& entry : CURRENCY_NAMES)
        if (text.find(entry.name) != std::string_view::npos) return std::string(entry.code);
    return std::nullopt;
}

FxRates read_fx_rates(const Json& answer) {
    if (!answer.is_object()) throw std::runtime_error("資料格式不符：expected an object with \"rates\"");
    // The service reports its own failures in a 200 answer; an empty result would hide them.
    auto result = answer.find("result");
    if (result != answer.end() && result->is_string() && *result == "error") {
        auto type = answer.find("error-type");
        throw std::runtime_error("匯率服務回覆錯誤：" +
                                 (type != answer.end() && type->is_string() ? type->get<std::string>() : "error"));
    }
    FxRates out;
    auto rates = answer.find("rates");
    if (rates == answer.end() || !rates->is_object()) return out;
    for (const char* code : FX_CODES) {
        auto rate = rates->find(code);
        if (rate == rates->end() || !rate->is_number()) continue;
        double r = rate->get<double>();
        // The answer gives units of each currency per TWD; 1/r turns that into TWD per unit, so r
        // = 0.03125 gives 32.0. A zero rate, or one whose inverse overflows, is skipped rather
        // than stored.
        if (r == 0.0 || !std::isfinite(1.0 / r)) continue;
        out.emplace_back(code, round_to(1.0 / r, 6));
    }
    return out;
}

FxRates fx_latest() { return read_fx_rates(get_json(settings().fx_url + "/v6/latest/TWD")); }

}  // namespace zentavo::fetchers
