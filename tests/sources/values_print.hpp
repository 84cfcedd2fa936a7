/*
 * gtest finds these PrintTo overloads by argument-dependent lookup, because they share the
 * namespace of the types, so failing EXPECT_EQ checks print each value's fields in braces.
 */
#pragma once
// Readable failure output for the values the readers return.
#include <ostream>

#include "sources/exchange.hpp"
#include "sources/funds.hpp"

namespace zentavo::fetchers {

inline void PrintTo(const NavPair& p, std::ostream* os) {
    *os << "{" << p.date << ", ";
    // An absent NAV prints as null, as read_nav_page can return for a "." cell.
    if (p.nav) *os << *p.nav; else *os << "null";
    *os << "}";
}

inline void PrintTo(const FundHit& h, std::ostream* os) { *os << "{" << h.code << "|" << h.name << "|" << h.region << "}"; }

inline void PrintTo(const FundDividend& d, std::ostream* os) {
    *os << "{" << d.record_date << ", " << d.ex_date << ", " << (d.pay_date ? *d.pay_date : "null") << ", "
        << d.per_unit << ", " << d.currency << "}";
}

inline void PrintTo(const DailyClose& c, std::ostream* os) { *os << "{" << c.date << ", " << c.close << "}"; }

}  // namespace zentavo::fetchers
