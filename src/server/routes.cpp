/*
 * Keeps one static Routes object and fills it through register_all_endpoints under std::call_once,
 * so repeated or concurrent calls register each group only once.
 */
#include "server/routes.hpp"

#include <mutex>
#include <set>

#include "server/endpoints.hpp"

namespace zentavo {

Routes& routes() {
    static Routes r;
    return r;
}

bool is_editable_table(const std::string& name) {
    static const std::set<std::string> tables = {"stock_tx", "stock_div", "fund_div", "fund_plans", "fund_tx",
                                                 "fund_calib", "accounts", "balances", "others", "other_values"};
    // A fixed set of ten table names, matching the layouts in records.cpp.
    return tables.count(name) > 0;
}

void register_all_endpoints() {
    static std::once_flag once;
    std::call_once(once, [] {
        Routes& r = routes();
        register_record_endpoints(r);
        register_portfolio_endpoints(r);
        register_catalogue_endpoints(r);
        register_transfer_endpoints(r);
        register_self_update_endpoints(r);
    });
}

}  // namespace zentavo
