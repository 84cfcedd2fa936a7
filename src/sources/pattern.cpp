/*
 * Wraps ICU for the readers: UTF-8 to UnicodeString and back, a compiled Pattern that hands out
 * matchers, checked group access, and digit and date helpers that accept any Unicode decimal
 * digit. ICU error codes become exceptions, so callers never look at UErrorCode.
 */
#include "sources/pattern.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <stdexcept>

#include "util/dates.hpp"

namespace zentavo::fetchers::detail {

icu::UnicodeString unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

Pattern::Pattern(const char* regex, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    pattern_.reset(icu::RegexPattern::compile(unicode(regex), flags, error, status));
    // Readers keep their Pattern in function statics, so a pattern that fails to compile throws on
    // the first call.
    if (U_FAILURE(status)) throw std::logic_error(std::string("bad pattern: ") + regex);
}

std::unique_ptr<icu::RegexMatcher> Pattern::matcher(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    if (U_FAILURE(status)) throw std::runtime_error("regex matcher failed");
    return m;
}

icu::UnicodeString Pattern::replace_all(const icu::UnicodeString& text, const icu::UnicodeString& with) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    while (m->find()) {
        // An empty replacement copies only the text between matches; appending with by hand keeps
        // "$" and "\" in it from being read as group references.
        m->appendReplacement(out, icu::UnicodeString(), status);
        out.append(with);
    }
    m->appendTail(out);
    if (U_FAILURE(status)) throw std::runtime_error("regex replace failed");
    return out;
}

icu::UnicodeString group(icu::RegexMatcher& m, int n) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString g = m.group(n, status);
    if (U_FAILURE(status)) throw std::runtime_error("regex group failed");
    return g;
}

bool group_matched(icu::RegexMatcher& m, int n) {
    UErrorCode status = U_ZERO_ERROR;
    // start gives -1 for an optional group that took no part in the match.
    return m.start(n, status) >= 0 && U_SUCCESS(status);
}

bool to_ascii_digits(std::string_view s, std::string& out) {
    out.clear();
    int32_t len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // Malformed bytes give a negative code point. ASCII passes unchanged, so full-width "２０２４"
        // becomes "2024" but "20a4" stays as is.
        if (c < 0) return false;
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER)
            out.push_back(static_cast<char>('0' + u_charDigitValue(c)));
        else
            return false;
    }
    return true;
}

long whole_number(const icu::UnicodeString& digits) {
    // Nine digits at most keep the value below 10^9, inside even a 32-bit long.
    if (digits.isEmpty() || digits.countChar32() > 9) return -1;
    long value = 0;
    for (int32_t i = 0; i < digits.length(); i = digits.moveIndex32(i, 1)) {
        UChar32 c = digits.char32At(i);
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return -1;
        value = value * 10 + u_charDigitValue(c);
    }
    return value;
}

std::string iso_date(long year, long month, long day) {
    // The range check precedes the casts; ok() then rejects days the month lacks, so 2023, 2, 29
    // gives "".
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return "";
    std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)},
                                    std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return "";
    return format_date(ymd);
}

}  // namespace zentavo::fetchers::detail
