/*
 * Turns the number and date texts of outside sources into doubles and ISO dates, and
 * percent-encodes query text. The number readers strip commas, trim, map digits through
 * detail::to_ascii_digits, then parse with std::from_chars, refusing any leftover character or
 * non-finite result. The date readers take a Republic of China year, add 1911 and leave the
 * calendar check to detail::iso_date, throwing when it returns empty. _first_num finds a number
 * inside longer text with an ICU pattern and hands the match back to _num.
 */
#include "sources/convert.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "sources/pattern.hpp"
#include "util/text.hpp"

namespace zentavo::fetchers {

using detail::Pattern;

namespace {

std::runtime_error bad_date(std::string_view text) {
    return std::runtime_error("無法辨識的日期：" + std::string(text));
}

// The text form of a JSON value, as the converters read it.
std::optional<std::string> value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) return float_text(value.get<double>());
    if (value.is_number()) return value.dump();
    // Booleans, null, objects and arrays have no text form, so _first_num of them is 0.0.
    return std::nullopt;
}

}  // namespace

std::optional<double> _num(std::string_view text) {
    std::string without_commas;
    without_commas.reserve(text.size());
    for (char c : text)
        if (c != ',') without_commas.push_back(c);
    std::string ascii;
    if (!detail::to_ascii_digits(trim(without_commas), ascii)) return std::nullopt;
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    bool negative = false;
    // The sign is taken off before from_chars, which does not accept a leading '+'; "-1,234.5"
    // becomes "-1234.5", negative is set and 1234.5 is parsed.
    if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
    // A bare sign or a second sign ("+-5", "--5") is refused here, since from_chars would
    // otherwise accept the '-' after the first one.
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    // NaN and infinity are no price: refused like any other word.
    if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> _num(const Json& value) {
    if (value.is_number()) {
        double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (value.is_string()) return _num(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::string _roc_date(std::string_view text) {
    std::string digits;
    std::string trimmed = trim(text);
    std::string compact;
    for (char c : trimmed)
        if (c != '/') compact.push_back(c);
    // Five to seven digits means a one-to-three digit year followed by MMDD: "115/10/02" becomes
    // "1151002", n is 7, the year is 115 + 1911 = 2026, the month "10" and the day "02".
    if (!detail::to_ascii_digits(compact, digits) || digits.size() < 5 || digits.size() > 7) throw bad_date(text);
    // Any character outside 0-9 is refused, so stol only ever sees plain digits.
    for (char c : digits)
        if (c < '0' || c > '9') throw bad_date(text);
    std::size_t n = digits.size();
    long year = std::stol(digits.substr(0, n - 4)) + 1911;
    long month = std::stol(digits.substr(n - 4, 2));
    long day = std::stol(digits.substr(n - 2, 2));
    std::string iso = detail::iso_date(year, month, day);
    if (iso.empty()) throw bad_date(text);
    return iso;
}

std::string _cn_date(std::string_view text) {
    static const Pattern pattern("(\\d+)年(\\d+)月(\\d+)日");
    icu::UnicodeString u = detail::unicode(trim(text));
    auto m = pattern.matcher(u);
    UErrorCode status = U_ZERO_ERROR;
    // lookingAt anchors the match at the start of the text but not at its end, so any text after
    // the day is ignored.
    if (!m->lookingAt(status) || U_FAILURE(status)) throw bad_date(text);
    long year = detail::whole_number(detail::group(*m, 1));
    long month = detail::whole_number(detail::group(*m, 2));
    long day = detail::whole_number(detail::group(*m, 3));
    // A negative year is refused before the 1911 offset is added; month and day ranges are left to
    // iso_date.
    std::string iso = year < 0 ? "" : detail::iso_date(year + 1911, month, day);
    if (iso.empty()) throw bad_date(text);
    return iso;
}

double _first_num(std::string_view text) {
    // An optional minus, digits and commas, an optional point, then at least one digit: "1,000股"
    // matches "1,000", which _num turns into 1000.0.
    static const Pattern pattern("-?[\\d,]*\\.?\\d+");
    icu::UnicodeString u = detail::unicode(text);
    auto m = pattern.matcher(u);
    // find scans for the first match anywhere in the text, unlike the anchored lookingAt of
    // _cn_date.
    if (!m->find()) return 0.0;
    return _num(detail::utf8(detail::group(*m, 0))).value_or(0.0);
}

double _first_num(const Json& value) {
    auto text = value_text(value);
    return text ? _first_num(*text) : 0.0;
}

}  // namespace zentavo::fetchers

namespace zentavo::fetchers {

std::string percent_encode(std::string_view utf8) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a multi-byte UTF-8 character becomes one %XX group for each of its
    // bytes.
    for (unsigned char c : utf8) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble first, then low nibble: byte 0x20 gives "%20", byte 0xE5 gives "%E5".
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

}  // namespace zentavo::fetchers
