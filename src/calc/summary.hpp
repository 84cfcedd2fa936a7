#pragma once
// The portfolio summary behind the main page: brings the derived records up
// to date, then values every holding today and returns the totals, every
// stock (also by account), fund, bank account and other holding with the
// records behind it, the stock dividend list, warnings about missing market
// data, the known account labels and the fee settings.
#include <string_view>

#include "storage/database.hpp"

namespace zentavo {

// `today` is the date of the computation. Writes (and commits) through the
// three refreshes: stock dividend records first, then plan purchases, then
// fund dividend records, each before the records it changes are read. Call it
// on a connection without an open transaction.
Json summary(Connection& conn, std::string_view today);

}  // namespace zentavo
