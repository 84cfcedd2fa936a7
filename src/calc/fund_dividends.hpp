#pragma once
// Fund distribution records (fund_div): the refresh of the automatic records
// from fund_div_events and the units held, for funds that pay out in cash and
// funds that reinvest.
#include <string_view>

#include "storage/database.hpp"

namespace zentavo {

// Reconciles the automatic fund_div records (source "auto") of every fund, in
// table order, with the distribution events of its code and the units held at
// the end of each record date (reinvested units count from their pay dates):
// inserts the missing, updates the rest in place (ids kept), deletes those no
// longer justified. The TWD amount uses the rate of the pay date, or of
// `today` while the pay date is ahead or unknown (a missing rate gives 0). A
// reinvesting fund buys units at the first NAV on or after a pay date that has
// come (within NAV_WAIT_DAYS); until then, and for a NAV of 0, it has none.
// Records of any other source are never touched and block derivation for their
// date. Commits once. Takes the derivation lock.
void sync_fund_dividends(Connection& conn, std::string_view today);

}  // namespace zentavo
