#include <gtest/gtest.h>

#include <cmath>

#include "util/rounding.hpp"

using namespace zentavo;

TEST(Rounding, HalfEvenToWholeNumbers) {
    const struct {
        double value, expected;
    } cases[] = {
        {0.5, 0.0},   {1.5, 2.0},     {2.5, 2.0},     {-2.5, -2.0}, {527.5, 528.0},
        {738.5, 738.0}, {2.4999999999999996, 2.0}, {2.5000000000000004, 3.0}, {-0.4, -0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
}

// Rounding works on the exact binary value: a decimal tie that is stored a
// little below or above the tie goes that way, and scaling by 10^n first
// (which rounds the product) would give the other answer in these cases.
TEST(Rounding, DecimalsOnTheExactBinaryValue) {
    const struct {
        double value;
        int decimals;
        double expected;
        double naive;  // nearbyint(value * 10^n) / 10^n, the wrong way
    } cases[] = {
        {763.775, 2, 763.77, 763.78},
        {332.695, 2, 332.69, 332.70},
        {623.48945, 4, 623.4895, 623.4894},
        {168.14495, 4, 168.1449, 168.1450},
        {882.3932025, 6, 882.393203, 882.393202},
        {910.9877835, 6, 910.987783, 910.987784},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value;
        const double scale = std::pow(10.0, c.decimals);
        EXPECT_EQ(std::nearbyint(c.value * scale) / scale, c.naive) << "case no longer shows the trap: " << c.value;
    }
}

TEST(Rounding, DecimalsOfFiguresTheCalculationUses) {
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {1000000 * 0.001425 * 0.28, 6, 399.0},  // 399.00000000000006: a broker fee of 399, not 400
        {2955 / 337.05, 4, 8.7672},             // plan units
        {9850 / 25.3, 4, 389.3281},             // a single purchase's units
        {0.125, 2, 0.12},                       // exact binary tie: to even
        {0.375, 2, 0.38},
        {2.675, 2, 2.67},                       // stored just below the tie
        {-1.005, 2, -1.0},
        {12.0, 4, 12.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value;
}
