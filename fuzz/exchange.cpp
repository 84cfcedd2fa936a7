// The stock exchanges' JSON answers: the answer bytes are read as the
// downloads do (UTF-8, then JSON) and handed to every exchange reader.
#include <cmath>

#include "fuzz_support.hpp"
#include "sources/exchange.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

using namespace zentavo;
using namespace zentavo::fetchers;

namespace {

// Runs one reader and swallows any std::exception, so a reader refusing a malformed answer is not
// a finding; only a failed fuzz::check, which aborts, is.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// Both ex-rights readers share this check: the ex-date must be a calendar date and all three
// figures finite, with zero allowed.
void check_event(const ExRightsEvent& e) {
    fuzz::check(is_date(e.ex_date), "event ex-date is a calendar date");
    fuzz::check(std::isfinite(e.value) && std::isfinite(e.cash_ps) && std::isfinite(e.stock_per_k),
                "event figures are finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<Json> input = fuzz::json_input(data, size);
    if (!input) return 0;
    const Json& answer = *input;
    // The same answer goes to the quote reader and the monthly-close reader once per market. Each
    // quote must carry back the market it was asked for, and its close may be absent.
    for (const char* market : {"TWSE", "TPEX"}) {
        guarded([&] {
            for (const Quote& q : read_quotes(answer, market)) {
                fuzz::check(is_date(q.date), "quote date is a calendar date");
                fuzz::check(q.market == market, "quote market is the one asked for");
                fuzz::check(!q.close || std::isfinite(*q.close), "quote close is finite");
            }
        });
        guarded([&] {
            for (const DailyClose& c : read_stock_month(answer, market)) {
                fuzz::check(is_date(c.date), "daily close date is a calendar date");
                // Unlike a quote's close, a daily close is always present and must also be
                // nonzero.
                fuzz::check(std::isfinite(c.close) && c.close != 0.0, "daily close is finite and not zero");
            }
        });
    }
    guarded([&] {
        for (const auto& e : read_ex_rights_twse(answer)) check_event(e);
    });
    guarded([&] {
        for (const auto& e : read_ex_rights_tpex(answer)) check_event(e);
    });
    guarded([&] {
        // The detail reader yields one record rather than a list, so only its two figures are
        // checked.
        const ExDetail d = read_ex_detail_twse(answer);
        fuzz::check(std::isfinite(d.cash_ps) && std::isfinite(d.stock_per_k), "detail figures are finite");
    });
    return 0;
}
