// The fund search answer (Big5 records "code|name|flag", comma separated).
#include "fuzz_support.hpp"
#include "sources/funds.hpp"
#include "util/text.hpp"

using namespace zentavo;
using namespace zentavo::fetchers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The Big5 answer is decoded as the download would decode it. Each hit needs a nonempty code,
    // one of the two regions and UTF-8 text, and its JSON form must serialise.
    for (const FundHit& hit : read_fund_search(big5_to_utf8(fuzz::bytes(data, size)))) {
        fuzz::check(!hit.code.empty(), "a hit has a code");
        fuzz::check(hit.region == "onshore" || hit.region == "offshore", "a hit has a region");
        fuzz::check(is_valid_utf8(hit.code) && is_valid_utf8(hit.name), "hits are UTF-8");
        (void)hit.to_json().dump();
    }
    return 0;
}
