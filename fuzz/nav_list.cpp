// The onshore NAV list answer ("dates navs", comma separated).
#include <cmath>

#include "fuzz_support.hpp"
#include "sources/funds.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

using namespace zentavo;
using namespace zentavo::fetchers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes are sanitized to UTF-8 first. Unlike the NAV page reader, every pair read here
    // must carry a NAV that is finite and nonzero.
    for (const NavPair& p : read_nav_list(sanitize_utf8(fuzz::bytes(data, size)))) {
        fuzz::check(is_date(p.date), "NAV date is a calendar date");
        fuzz::check(p.nav && std::isfinite(*p.nav) && *p.nav != 0.0, "NAV is finite and not zero");
    }
    return 0;
}
