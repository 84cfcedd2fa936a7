#pragma once
// Reading fields of row records (database rows as JSON objects) and number text.
//
// Row records come from `Connection::rows` or are built in memory by the
// calculation; a field may be missing, null, a number or text. These helpers
// give the calculation one forgiving way to read them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace zentavo {

// The field as a number: missing or null gives `fallback`; numeric text is
// parsed (parse_decimal); anything else gives `fallback`.
double field_num(const Row& row, std::string_view key, double fallback = 0.0);

// The field as an integer id: missing, null or not a number gives 0; a float
// is cut toward zero.
std::int64_t field_id(const Row& row, std::string_view key);

// The field as text: missing or null gives the empty text; a number gives its
// JSON text.
std::string field_text(const Row& row, std::string_view key);

// True when the field is missing or null.
bool field_null(const Row& row, std::string_view key);

// Ordinary decimal or exponent notation with an optional sign ("12", "-3.5",
// ".5", "1e3", "+2E-4"), nothing else: no blanks, no commas, no words for
// infinity or not-a-number. A finite double, or nullopt when the text is not
// such a number or its value overflows.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace zentavo
