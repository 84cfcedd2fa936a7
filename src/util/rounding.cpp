/*
 * Rounds doubles with ties to even, going through printf text for decimal places instead of
 * scaling.
 */
#include "util/rounding.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zentavo {

double round_half_even(double value) { return std::nearbyint(value); }

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // Zero or negative places both round to a whole number; round_to(2.5, 0) gives 2.0.
    if (decimals <= 0) return std::nearbyint(value);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return std::strtod(buf, nullptr);
}

}  // namespace zentavo
