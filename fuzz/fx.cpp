// The exchange-rate service's answer.
#include <cmath>

#include "fuzz_support.hpp"
#include "sources/currency.hpp"
#include "util/text.hpp"

using namespace zentavo;
using namespace zentavo::fetchers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw = fuzz::bytes(data, size);
    // Invalid UTF-8 is dropped before parsing, as outside JSON is. Parse errors and reader
    // refusals are caught; only a non-finite rate is a finding.
    if (!is_valid_utf8(raw)) return 0;
    try {
        for (const auto& [code, rate] : read_fx_rates(parse_json(raw)))
            fuzz::check(std::isfinite(rate), "a rate is a finite number");
    } catch (const std::exception&) {
    }
    return 0;
}
