#pragma once
// Exact rounding on the binary value of a double, ties to even.
namespace zentavo {

// Round to a whole number, ties to even (the default rounding mode).
double round_half_even(double value);

// Round to `decimals` places: formats the exact binary value with printf (which
// rounds ties to even on the exact value) and reads it back. Never x*10^n scaling.
double round_to(double value, int decimals);

}  // namespace zentavo
