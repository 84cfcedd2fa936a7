// The fund site's pages: Big5 bytes decoded, the page text read out of the
// HTML, and the currency, dividend and NAV readers over that text. The first
// byte chooses whether the rest is a whole Big5 page or page text as such
// (UTF-8), so that the readers get bar-separated cells of every shape.
#include <cmath>

#include "fuzz_support.hpp"
#include "sources/funds.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

using namespace zentavo;
using namespace zentavo::fetchers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::bytes(data + 1, size - 1);
    std::string text;
    if (data[0] & 1) {
        text = sanitize_utf8(rest);
    } else {
        const std::string html = big5_to_utf8(rest);
        fuzz::check(is_valid_utf8(html), "Big5 decoding gives UTF-8");
        text = read_page_text(html);
        fuzz::check(is_valid_utf8(text), "page text is UTF-8");
    }
    if (auto currency = read_fund_currency(text)) fuzz::check(currency->size() == 3, "currency is a code");
    for (const FundDividend& d : read_fund_dividends(text)) {
        fuzz::check(is_date(d.record_date) && is_date(d.ex_date), "dividend dates are calendar dates");
        fuzz::check(!d.pay_date || is_date(*d.pay_date), "pay date is a calendar date");
        fuzz::check(std::isfinite(d.per_unit) && d.per_unit != 0.0, "dividend per unit is finite and not zero");
        fuzz::check(d.currency.size() == 3, "dividend currency is a code");
    }
    const std::vector<NavPair> navs = read_nav_page(text);
    for (std::size_t i = 0; i < navs.size(); ++i) {
        fuzz::check(is_date(navs[i].date), "NAV date is a calendar date");
        fuzz::check(!navs[i].nav || std::isfinite(*navs[i].nav), "NAV is finite");
        if (i) fuzz::check(navs[i - 1].date <= navs[i].date, "NAVs are in date order");
    }
    return 0;
}
