// Writes a generated portfolio into a database file, for browser tests and
// manual trials:
//   zentavo_portfolio small|medium|large PATH [--end YYYY-MM-DD|today] [--no-derive]
// The data ends on --end (default: the generator's fixed end date, so the
// output is the same every time); "today" ends it on the local date. Without
// --no-derive the plan purchases and dividend records are derived as of that
// date, as the summary would.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "portfolio_gen.hpp"
#include "util/dates.hpp"

int main(int argc, char** argv) {
    using namespace zentavo;
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " small|medium|large PATH [--end YYYY-MM-DD|today] [--no-derive]\n";
        return 2;
    }
    try {
        gen::PortfolioShape shape = gen::portfolio_by_name(argv[1]);
        const std::string path = argv[2];
        bool derive = true;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--no-derive") == 0) {
                derive = false;
            } else if (std::strcmp(argv[i], "--end") == 0 && i + 1 < argc) {
                const std::string end = argv[++i];
                shape.end = end == "today" ? today() : end;
                if (!is_date(shape.end)) throw std::invalid_argument("--end needs a date YYYY-MM-DD or today");
            } else {
                throw std::invalid_argument(std::string("unknown argument: ") + argv[i]);
            }
        }
        const gen::PortfolioCounts c = gen::write_portfolio(path, shape, derive);
        std::cout << shape.name << " portfolio ending " << shape.end << " written to " << path << ": " << c.stock_tx
                  << " trades, " << c.div_events << " ex-rights events, " << c.funds << " funds, " << c.plans
                  << " plans, " << c.fund_div_events << " fund distributions, " << c.accounts << " bank accounts, "
                  << c.others << " other holdings\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
