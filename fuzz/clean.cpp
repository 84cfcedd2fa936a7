// Request bodies as the record editing cleans them: the bytes are read as the
// dispatcher reads a body (UTF-8, JSON object) and cleaned for every editable
// table, as a whole row and as a partial one.
#include <cmath>

#include "fuzz_support.hpp"
#include "server/records.hpp"
#include "util/api_error.hpp"
#include "util/dates.hpp"
#include "util/text.hpp"

using namespace zentavo;

namespace {
const char* const TABLES[] = {"stock_tx", "stock_div", "fund_div", "fund_plans", "fund_tx",
                              "fund_calib", "accounts", "balances", "others", "other_values"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<Json> input = fuzz::json_input(data, size);
    if (!input) return 0;
    const Json& body = *input;
    for (const char* table : TABLES) {
        for (bool partial : {false, true}) {
            try {
                const Row row = clean(table, body, partial);
                fuzz::check(row.is_object(), "a cleaned row is an object");
                for (const auto& [column, value] : row.items()) {
                    fuzz::check(body.is_object() && body.contains(column), "only columns the body carries");
                    if (value.is_number_float()) fuzz::check(std::isfinite(value.get<double>()), "numbers are finite");
                    if (value.is_string()) {
                        const auto& text = value.get_ref<const std::string&>();
                        fuzz::check(!text.empty(), "empty text becomes null");
                        fuzz::check(text == trim(text), "text is trimmed");
                    }
                }
                (void)dump_json(row);
            } catch (const ApiError&) {
            }
        }
    }
    return 0;
}
