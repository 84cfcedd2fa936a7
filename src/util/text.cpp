/*
 * UTF-8 helpers. Normalisation, case mapping and Big5 decoding convert to an ICU UnicodeString and
 * back. Trimming, validation and counting walk the raw bytes with ICU's U8 macros. The conversions
 * replace ill-formed input with U+FFFD, while trim leaves ill-formed bytes in place.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace zentavo {

std::string nfkc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
    // The NFKC instance is an ICU-owned singleton and is never deleted here; failure to load it
    // throws runtime_error.
    if (U_FAILURE(status)) throw std::runtime_error("NFKC unavailable");
    // The size is narrowed to int32_t, ICU's length type, and ill-formed UTF-8 becomes U+FFFD on
    // the way in.
    icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    icu::UnicodeString dst = norm->normalize(src, status);
    if (U_FAILURE(status)) throw std::runtime_error("NFKC failed");
    std::string out;
    dst.toUTF8String(out);
    return out;
}

std::string trim(std::string_view s) {
    // Walk code points from both ends, dropping those with the White_Space property.
    int32_t len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t start = 0;
    while (start < len) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // A negative c marks an ill-formed sequence; trimming stops there, so no bytes of it are
        // dropped.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    int32_t end = len;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        // U8_PREV is bounded by start, so the backward walk never re-enters the part already
        // trimmed; all-space text ends with start == end and yields "".
        U8_PREV(p, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(s.substr(start, end - start));
}

std::string to_upper(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale applies no language-specific rules, such as the Turkish dotted i; full case
    // mapping may change the length, e.g. "ß" upper-cases to "SS".
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string to_lower(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string big5_to_utf8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("big5", &status), &ucnv_close);
    if (U_FAILURE(status)) throw std::runtime_error("Big5 converter unavailable");
    // The substitute callback turns unmappable bytes into a substitution character instead of
    // stopping the conversion with an error.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
    // ICU's Big5 table (code page 950) gives the bytes outside Big5 proper a
    // character of their own: the lone byte 0x80 and the user-defined areas
    // (private use, 0xFF included). None of them is text; replace them too.
    for (int32_t i = 0; i < u.length(); ++i) {
        char16_t c = u.charAt(i);
        if (c == 0x80 || (c >= 0xE000 && c <= 0xF8FF)) u.setCharAt(i, 0xFFFD);
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string sanitize_utf8(std::string_view bytes) {
    // fromUTF8 substitutes U+FFFD for ill-formed sequences.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_valid_utf8(std::string_view s) {
    int32_t len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // Fails on the first ill-formed sequence; empty input is valid.
        if (c < 0) return false;
    }
    return true;
}

std::size_t utf8_length(std::string_view s) {
    int32_t len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0;
    std::size_t n = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // Each ill-formed sequence that U8_NEXT steps over also counts as one, so the result for
        // invalid bytes matches what sanitize_utf8 would produce in U+FFFD characters.
        ++n;
    }
    return n;
}

}  // namespace zentavo
