#pragma once
// Regular expressions over Unicode text (ICU): \s is any Unicode white space,
// \d any Unicode decimal digit. Shared by the readers of this folder.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>

namespace zentavo::fetchers::detail {

icu::UnicodeString unicode(std::string_view utf8);
std::string utf8(const icu::UnicodeString& text);

// A compiled pattern; safe to share between threads (each use makes its own matcher).
class Pattern {
public:
    explicit Pattern(const char* regex, uint32_t flags = 0);
    // A matcher over `text`, which must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;
    // Every match replaced by `with` (taken literally).
    icu::UnicodeString replace_all(const icu::UnicodeString& text, const icu::UnicodeString& with) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Group `n` of the current match.
icu::UnicodeString group(icu::RegexMatcher& m, int n);
bool group_matched(icu::RegexMatcher& m, int n);

// The text with every Unicode decimal digit written as its ASCII digit; false
// when a character is neither such a digit nor ASCII.
bool to_ascii_digits(std::string_view utf8, std::string& out);

// A whole number of at most 9 digits (any Unicode decimal digits), else -1.
long whole_number(const icu::UnicodeString& digits);

// "YYYY-MM-DD" of a real calendar day, or "" when the parts name none.
std::string iso_date(long year, long month, long day);

}  // namespace zentavo::fetchers::detail
