// Query strings of request targets.
#include "fuzz_support.hpp"
#include "server/dispatch.hpp"
#include "util/text.hpp"

using namespace zentavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The raw bytes go in with no UTF-8 filter, so the parser itself must yield UTF-8 names and
    // values. It must also drop empty values and keep no name left without values.
    const Query q = parse_query(fuzz::bytes(data, size));
    for (const auto& [name, values] : q) {
        fuzz::check(is_valid_utf8(name), "parameter names are UTF-8");
        fuzz::check(!values.empty(), "a name is kept only with a value");
        for (const auto& v : values) {
            fuzz::check(!v.empty(), "empty values are dropped");
            fuzz::check(is_valid_utf8(v), "values are UTF-8");
        }
    }
    return 0;
}
