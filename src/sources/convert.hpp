#pragma once
// Converters of the outside sources' number and date texts. Dates of the
// Republic of China calendar (year + 1911) become ISO "YYYY-MM-DD".
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zentavo::fetchers {

// Number text to a float: commas removed, white space trimmed, then parsed;
// text that does not parse (a dash, a word, "") gives null. A JSON value that
// is not text counts by its text form (numbers) or as no number (null, booleans).
std::optional<double> _num(std::string_view text);
std::optional<double> _num(const Json& value);
inline std::optional<double> _num(const std::string& text) { return _num(std::string_view(text)); }
inline std::optional<double> _num(const char* text) { return _num(std::string_view(text)); }

// "1151002" or "115/10/02" -> "2026-10-02". Throws when the pieces are not
// whole numbers or name no calendar day.
std::string _roc_date(std::string_view text);

// "115年03月17日" (after trimming; anything after the match ignored) -> "2026-03-17".
// Throws when the text does not begin so.
std::string _cn_date(std::string_view text);

// The first number written in a text ("1.5 元" -> 1.5, "1,000股" -> 1000.0); 0.0 without one.
double _first_num(std::string_view text);
double _first_num(const Json& value);
inline double _first_num(const std::string& text) { return _first_num(std::string_view(text)); }
inline double _first_num(const char* text) { return _first_num(std::string_view(text)); }

}  // namespace zentavo::fetchers

namespace zentavo::fetchers {

// Percent-encoding of UTF-8 text for a query: ASCII letters, digits and "-._~/"
// stay, every other byte becomes "%XX" (upper-case hex; a space is %20).
std::string percent_encode(std::string_view utf8);

}  // namespace zentavo::fetchers
