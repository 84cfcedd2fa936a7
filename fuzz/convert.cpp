// The converters of the outside sources' number and date texts, on text and
// on JSON values of every kind.
#include <cmath>

#include "fuzz_support.hpp"
#include "sources/convert.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

using namespace zentavo;
using namespace zentavo::fetchers;

// Each converter runs twice: once on the raw bytes, which may be invalid UTF-8, and once on their
// sanitized form. A throw from either date converter counts as a refusal, but any date they do
// return must pass is_date.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw = fuzz::bytes(data, size);
    // Answers reach the converters as decoded text.
    const std::string text = sanitize_utf8(raw);
    for (const std::string_view t : {raw, std::string_view(text)}) {
        try {
            const std::string iso = _roc_date(t);
            fuzz::check(is_date(iso), "_roc_date gives a calendar date");
        } catch (const std::exception&) {
        }
        try {
            const std::string iso = _cn_date(t);
            fuzz::check(is_date(iso), "_cn_date gives a calendar date");
        } catch (const std::exception&) {
        }
        // _num may give nothing, and only a value it gives must be finite; _first_num always
        // returns a double, which must not be NaN.
        if (const auto n = _num(t)) fuzz::check(std::isfinite(*n), "_num gives a finite number");
        const double first = _first_num(t);
        fuzz::check(!std::isnan(first), "_first_num gives a number");
    }
    // The sanitized text goes in first as a JSON string value and then parsed as JSON, so the
    // converters also see numbers, arrays, objects and null. Text that does not parse is skipped.
    const Json value(text);
    if (const auto n = _num(value)) fuzz::check(std::isfinite(*n), "_num of a value gives a finite number");
    (void)_first_num(value);
    try {
        const Json parsed = parse_json(text);
        if (const auto n = _num(parsed)) fuzz::check(std::isfinite(*n), "_num of JSON gives a finite number");
        (void)_first_num(parsed);
    } catch (const std::exception&) {
    }
    return 0;
}
