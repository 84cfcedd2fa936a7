#include "calc/fields.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zentavo {

namespace {

const Json* find_field(const Row& row, std::string_view key) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return nullptr;
    return &*it;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Power of ten of the first significant digit of an unsigned decimal text in
// the grammar of parse_decimal ("123e4" -> 6, "0.05" -> -2).
long decimal_exponent(std::string_view t) {
    long pos = 0;           // digits seen before the point
    long first = 0;         // exponent of the first non-zero digit
    bool found = false, after_point = false;
    long frac = 0;
    std::size_t i = 0;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '.') { after_point = true; continue; }
        if (after_point) ++frac; else ++pos;
        if (!found && t[i] != '0') {
            found = true;
            first = after_point ? -frac : pos;
        }
    }
    if (!found) return -1;
    // Before the point the first significant digit at position p (1-based) of n
    // integer digits has exponent n - p.
    long exp10 = first > 0 ? 0 : first;
    if (first > 0) {
        long n = 0;
        for (std::size_t k = 0; k < t.size() && t[k] != '.' && t[k] != 'e' && t[k] != 'E'; ++k) ++n;
        exp10 = n - first;
    }
    if (i < t.size()) {
        long e = std::strtol(std::string(t.substr(i + 1)).c_str(), nullptr, 10);
        exp10 += std::clamp(e, -1000000000L, 1000000000L);
    }
    return exp10;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The grammar is checked above. from_chars takes no leading '+' and leaves
    // the value alone when it is out of range: then the decimal exponent tells
    // overflow (not a number) from underflow (zero).
    const bool negative = text[0] == '-';
    std::string_view body = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
    double value = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        if (decimal_exponent(body) >= 0) return std::nullopt;
        value = 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

double field_num(const Row& row, std::string_view key, double fallback) {
    const Json* v = find_field(row, key);
    if (!v) return fallback;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        if (auto d = parse_decimal(v->get_ref<const std::string&>())) return *d;
    }
    return fallback;
}

std::int64_t field_id(const Row& row, std::string_view key) {
    const Json* v = find_field(row, key);
    if (!v) return 0;
    if (v->is_number_integer() || v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_float()) return static_cast<std::int64_t>(v->get<double>());
    return 0;
}

std::string field_text(const Row& row, std::string_view key) {
    const Json* v = find_field(row, key);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    return dump_json(*v);
}

bool field_null(const Row& row, std::string_view key) { return find_field(row, key) == nullptr; }

}  // namespace zentavo
