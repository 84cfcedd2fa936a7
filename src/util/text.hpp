#pragma once
// Unicode text helpers over UTF-8 strings (ICU underneath).
#include <string>
#include <string_view>

namespace zentavo {

// NFKC normalisation: full-width digits, letters and punctuation become ASCII.
std::string nfkc(std::string_view utf8);

// Removes Unicode white space at both ends.
std::string trim(std::string_view utf8);

// Unicode upper / lower case of the whole text.
std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

// Decodes Big5 bytes to UTF-8; invalid bytes become U+FFFD, never fails.
std::string big5_to_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode code points.
std::size_t utf8_length(std::string_view utf8);

}  // namespace zentavo
