#pragma once
// Generated portfolios for the benchmarks: written once per run into a
// temporary directory, with their derived records up to date, so that a
// summary finds nothing to change.
#include <string>

#include "portfolio_gen.hpp"

namespace zentavo::bench {

struct BenchPortfolio {
    gen::PortfolioShape shape;
    std::string dir;      // its data directory
    std::string db_path;  // dir + "/zentavo.db"
};

// "small", "medium" or "large"; generated on first use.
const BenchPortfolio& portfolio(const std::string& name);

}  // namespace zentavo::bench
