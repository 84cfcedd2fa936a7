/*
 * Writes a deterministic benchmark portfolio into a database. A splitmix64 generator seeded from
 * the shape drives every random choice, so a shape yields the same rows as long as the calls keep
 * their order. generate_portfolio builds a weekday calendar ending on the shape's end date. It
 * then inserts, in order: exchange rates, securities and prices, trades, ex-rights events, manual
 * dividend records, funds with NAVs, plans, purchases and distributions, bank balances and other
 * holdings, all in one transaction committed at the end. Each table goes through an Inserter
 * holding one prepared statement, and many inserts also bump a PortfolioCounts counter.
 * write_portfolio wraps this with a fresh file and an optional refresh of derived records.
 */
#include "portfolio_gen.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "calc/refresh.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"

namespace zentavo::gen {

namespace {

using std::chrono::sys_days;

// splitmix64: small, fast and the same on every platform (the standard
// distributions are not).
class Rng {
public:
    // The state is all that is carried between draws, so two generators with the same seed give
    // the same sequence.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // Each call advances the state by a fixed step and then mixes it. Changing any constant
        // here changes every generated portfolio.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Scales the [0, 1) draw, so hi itself is never returned: uniform(-0.02, 0.02) lies in [-0.02,
    // 0.02).
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Uniform integer in [lo, hi].
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    // True with probability p: chance(0.25) holds on about a quarter of calls, and chance(0) never
    // holds.
    bool chance(double p) { return uniform() < p; }

private:
    std::uint64_t state_;
};

// Index 0 is the home currency, which gets no rate rows. Funds, banks and others only pick indexes
// below the clamped currency count, so each foreign currency they use has rates.
const char* const CURRENCIES[] = {"TWD", "USD", "JPY", "EUR"};
const char* const STOCK_ACCOUNTS[] = {"元大證券", "富邦證券", "國泰證券", "永豐金證券"};
const char* const FUND_PLATFORMS[] = {"基富通", "鉅亨買基金", "國泰世華", ""};
const char* const BANKS[] = {"台灣銀行", "國泰世華", "玉山銀行", "中國信託", "台新銀行"};

// Throws on an unparsable date, and it is called before the transaction begins, so a bad end date
// stops generation before anything is written.
sys_days to_days(const std::string& date) {
    auto ymd = parse_date(date);
    if (!ymd) throw std::invalid_argument("not a date: " + date);
    return sys_days(*ymd);
}

// c_encoding gives Sunday 0 and Saturday 6, so both weekend days are dropped. Holidays are kept.
bool weekday(sys_days d) {
    const unsigned wd = std::chrono::weekday(d).c_encoding();
    return wd != 0 && wd != 6;
}

// The market's calendar: every weekday from first to last.
std::vector<std::string> business_days(sys_days first, sys_days last) {
    std::vector<std::string> out;
    // Both ends are inclusive. Every dated row below takes its date text from this list.
    for (sys_days d = first; d <= last; d += std::chrono::days(1))
        if (weekday(d)) out.push_back(format_date(d));
    return out;
}

// A price path of `n` days: a random walk with a little drift, on a 0.05 tick
// for prices under 50 and 0.5 above (roughly the exchange's ticks).
std::vector<double> walk(Rng& rng, std::size_t n, double start, double vol) {
    std::vector<double> out;
    out.reserve(n);
    // p carries the unrounded price from day to day. Only the stored value is snapped to the tick,
    // so rounding does not compound.
    double p = start;
    for (std::size_t i = 0; i < n; ++i) {
        // Each day multiplies by a uniform change within ±vol plus a fixed 0.0002 drift. For
        // example, vol 0.02 gives a daily factor from 0.9802 up to 1.0202.
        p *= 1.0 + rng.uniform(-vol, vol) + 0.0002;
        // The floor at 1.0 keeps a long losing run from reaching zero or going negative.
        p = std::max(p, 1.0);
        const double tick = p < 50 ? 0.05 : 0.5;
        // Snaps to the tick, then round_to clears floating-point remainders. For example, 48.37
        // becomes 48.35 and 123.26 becomes 123.5.
        out.push_back(round_to(std::round(p / tick) * tick, 2));
    }
    return out;
}

class Inserter {
public:
    // The SQL is prepared once, and every call reuses the statement.
    Inserter(Connection& conn, const std::string& sql) : stmt_(conn.db(), sql) {}
    void operator()(const Args& args) {
        bind_args(stmt_, args);
        stmt_.exec();
        // reset and clearBindings return the statement to its starting state, so the next call
        // binds afresh and runs again.
        stmt_.reset();
        stmt_.clearBindings();
    }

private:
    SQLite::Statement stmt_;
};

// Empty text becomes a JSON null, so a plan without an end date gets a null end.
Json opt_text(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

}  // namespace

// Each size has a fixed seed, which keeps a named portfolio identical between runs.
PortfolioShape small_portfolio() {
    PortfolioShape s;
    s.name = "small";
    s.years = 1;
    s.stocks = 5;
    s.stock_accounts = 1;
    s.trades = 40;
    s.div_events = 8;
    s.funds = 2;
    s.plans = 1;
    s.distributing_funds = 1;
    s.banks = 2;
    s.currencies = 2;
    s.others = 2;
    s.seed = 11;
    return s;
}

PortfolioShape medium_portfolio() {
    PortfolioShape s;
    s.name = "medium";
    s.years = 3;
    s.stocks = 30;
    s.stock_accounts = 2;
    s.trades = 900;
    s.div_events = 180;
    s.funds = 10;
    s.plans = 10;
    s.distributing_funds = 4;
    s.banks = 4;
    s.currencies = 3;
    s.others = 4;
    s.seed = 23;
    return s;
}

PortfolioShape large_portfolio() {
    PortfolioShape s;
    s.name = "large";
    s.years = 5;
    s.stocks = 150;
    s.stock_accounts = 3;
    s.trades = 6000;
    s.div_events = 1500;
    s.funds = 40;
    s.plans = 60;
    s.distributing_funds = 16;
    s.banks = 10;
    s.currencies = 4;
    s.others = 10;
    s.seed = 37;
    return s;
}

PortfolioShape portfolio_by_name(const std::string& name) {
    if (name == "small") return small_portfolio();
    if (name == "medium") return medium_portfolio();
    if (name == "large") return large_portfolio();
    throw std::invalid_argument("unknown portfolio size: " + name + " (small, medium or large)");
}

PortfolioCounts generate_portfolio(Connection& conn, const PortfolioShape& shape) {
    Rng rng(shape.seed);
    PortfolioCounts counts;
    const sys_days last = to_days(shape.end);
    // Goes back whole calendar years and starts the next day: years 1 ending 2026-06-30 covers
    // 2025-07-01 to 2026-06-30.
    const sys_days first = sys_days(std::chrono::year_month_day(last) - std::chrono::years(shape.years)) +
                           std::chrono::days(1);
    const std::vector<std::string> days = business_days(first, last);
    const int n_days = static_cast<int>(days.size());
    const std::string start_text = format_date(first);
    // Clamped to the four CURRENCIES entries, so any shape value stays inside the table; 0 or less
    // gives the home currency only.
    const int ncur = std::clamp(shape.currencies, 1, 4);

    // Every insert up to the commit at the end belongs to this one transaction.
    conn.begin_if_needed();
    Inserter price(conn, "INSERT OR REPLACE INTO prices (kind, code, date, price) VALUES (?, ?, ?, ?)");

    // Exchange rates: sparse, as the update run stores them (about one day in
    // four, with longer gaps now and then).
    const double fx_start[] = {1.0, 30.5, 0.215, 33.8};
    // Starts at 1 because the home currency gets no rate rows.
    for (int c = 1; c < ncur; ++c) {
        // The walk runs on the rate times 100 and is divided back, which gives a finer step. USD
        // starts at 3050 with a 0.5 tick, so stored rates move by 0.005. JPY starts at 21.5 with a
        // 0.05 tick, so they move by 0.0005.
        std::vector<double> path = walk(rng, days.size(), fx_start[c] * 100, 0.004);
        for (int i = 0; i < n_days; ++i) {
            // The path has a value for every business day, but each day is stored only with
            // probability 0.25.
            if (!rng.chance(0.25)) continue;
            price({"fx", CURRENCIES[c], days[i], round_to(path[i] / 100, 4)});
            ++counts.fx_prices;
        }
    }

    // Securities and their closing prices.
    Inserter security(conn, "INSERT OR REPLACE INTO securities (code, name, market) VALUES (?, ?, ?)");
    std::vector<std::string> codes;
    std::vector<std::vector<double>> closes;
    for (int i = 0; i < shape.stocks; ++i) {
        std::string code;
        // The ETF test comes first: i = 3 gives 0053, i = 7 gives 00677B, and i = 1 gives 1154.
        // The two 00 patterns never meet, since i % 25 == 7 means i ends in 2 or 7. Ordinary codes
        // start at 1101, so they never begin with 00.
        if (i % 10 == 3) code = "00" + std::to_string(50 + i);                 // ETF
        else if (i % 25 == 7) code = "00" + std::to_string(670 + i) + "B";     // bond ETF
        else code = std::to_string(1101 + i * 53);                             // ordinary share
        codes.push_back(code);
        // i % 3 == 2 puts a code on TPEX. The events below use the same rule, so each event's
        // market matches its security.
        security({code, "測試" + std::to_string(i + 1), i % 3 == 2 ? "TPEX" : "TWSE"});
        // The start price and the walk draw from the same generator, so the order of these calls
        // fixes every later number.
        closes.push_back(walk(rng, days.size(), rng.uniform(15, 600), 0.02));
        // Every code has a price on every business day, so each closes[i][d] used by a trade is
        // also in the prices table.
        for (int d = 0; d < n_days; ++d) price({"stock", code, days[d], closes.back()[d]});
        counts.stock_prices += n_days;
    }
    // A code that is traded but has no price at all (a new listing not yet fetched).
    if (shape.stocks >= 5) security({"9999", "未上市測試", "TPEX"});

    // Stock trades: each code has a home account, some a second one.
    Inserter trade(conn,
                   "INSERT INTO stock_tx (code, side, shares, price, fee, date, note, account) "
                   "VALUES (?, ?, ?, ?, ?, ?, '', ?)");
    // Trades per code, at least 2: small gives 40 / 5 = 8, medium 900 / 30 = 30 and large 6000 /
    // 150 = 40.
    const int per_code = std::max(2, shape.trades / std::max(1, shape.stocks));
    for (int i = 0; i < shape.stocks; ++i) {
        std::vector<std::string> accts;
        if (shape.stock_accounts <= 1) {
            accts = {""};
        } else {
            // A code's home account follows its index, and every third code also trades in the
            // next account. With 2 accounts, code 0 uses accounts 0 and 1, while code 1 uses only
            // account 1.
            accts.push_back(STOCK_ACCOUNTS[i % shape.stock_accounts]);
            if (i % 3 == 0) accts.push_back(STOCK_ACCOUNTS[(i + 1) % shape.stock_accounts]);
        }
        std::vector<int> when;
        for (int k = 0; k < per_code; ++k) when.push_back(rng.between(0, n_days - 1));
        // Sorted so a code's trades run in date order, and held follows that order; two trades may
        // share a day.
        std::sort(when.begin(), when.end());
        // Shares held per account for this code. operator[] starts an unseen account at 0.
        std::map<std::string, double> held;
        for (int k = 0; k < per_code; ++k) {
            const std::string& acct = accts[static_cast<std::size_t>(rng.between(0, static_cast<int>(accts.size()) - 1))];
            const double px = closes[i][static_cast<std::size_t>(when[k])];
            // The first trade and any trade on an empty account buy; otherwise 70% buy. A sale
            // never exceeds the holding, so held never goes below zero.
            bool buy = k == 0 || held[acct] <= 0 || rng.chance(0.7);
            double shares;
            if (buy) {
                // One buy in five is an odd lot of 1 to 999 shares; the rest are 1000, 2000 or
                // 3000.
                shares = rng.chance(0.2) ? rng.between(1, 999) : 1000.0 * rng.between(1, 3);
            } else {
                // Now and then sell out completely (a sold-out code stays listed).
                shares = rng.chance(0.15) ? held[acct] : std::floor(held[acct] * rng.uniform(0.2, 0.6));
                // Flooring a small holding can give 0, for example 3 shares × 0.2. Such a sale
                // turns into a 1000-share buy, so no zero-share row is written.
                if (shares <= 0) {
                    buy = true;
                    shares = 1000;
                }
            }
            held[acct] += buy ? shares : -shares;
            // The fee is the value × 0.001425 × 0.6, rounded up, with a minimum of 20. 1000 shares
            // at 100 give 85.5, so 86; 100 shares at 50 give 4.275, so 20.
            const double fee = std::max(20.0, std::ceil(shares * px * 0.001425 * 0.6));
            trade({codes[i], buy ? "buy" : "sell", shares, px, fee, days[static_cast<std::size_t>(when[k])], acct});
            ++counts.stock_tx;
        }
    }
    // Matches the condition that inserted security 9999. The trade falls mid-calendar and uses the
    // first broker account when accounts are recorded.
    if (shape.stocks >= 5) {
        trade({"9999", "buy", 500.0, 42.0, 20.0, days[static_cast<std::size_t>(n_days / 2)],
               shape.stock_accounts > 1 ? STOCK_ACCOUNTS[0] : ""});
        ++counts.stock_tx;
    }

    // Ex-rights and ex-dividend events of the held codes, about twice a year.
    Inserter event(conn,
                   "INSERT OR REPLACE INTO div_events (code, ex_date, market, kind, value, cash_ps, stock_per_k, "
                   "detail_done) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Events per code, at least 1: small 8 / 5 = 1, medium 6, large 10.
    const int ev_per_code = std::max(1, shape.div_events / std::max(1, shape.stocks));
    for (int i = 0; i < shape.stocks; ++i) {
        for (int k = 0; k < ev_per_code; ++k) {
            // Splits the calendar into equal slots and puts event k on a random day of slot k.
            // With 780 days and 6 events, each slot is 130 days and event 2 lands on days 260 to
            // 389.
            const int d = static_cast<int>((static_cast<long>(k) * n_days) / ev_per_code) +
                          rng.between(0, std::max(0, n_days / ev_per_code - 1));
            const std::string ex = days[static_cast<std::size_t>(std::min(d, n_days - 1))];
            // About 12% of events also give shares, with stock_per_k from 10 to 80 and kind 權息.
            const bool stock_part = rng.chance(0.12);
            const double cash = round_to(rng.uniform(0.3, 4.5), 2);
            const double per_k = stock_part ? round_to(rng.uniform(10, 80), 1) : 0.0;
            // Leaves detail_done at 0 on the last event of codes 5, 22, 39, and so on.
            const int done = (k == ev_per_code - 1 && i % 17 == 5) ? 0 : 1;  // detail still pending
            event({codes[i], ex, i % 3 == 2 ? "TPEX" : "TWSE", stock_part ? "權息" : "息", cash, cash, per_k, done});
            ++counts.div_events;
        }
    }

    // The user's own dividend records: a manual record of a code never traded,
    // and a manual record on a held code's non-event day.
    Inserter stock_div(conn,
                       "INSERT OR REPLACE INTO stock_div (code, ex_date, cash_ps, shares, cash, nhi, net, "
                       "stock_shares, source, kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // 2412 never equals a generated code (1101 + 53i skips it), so this manual record sits on a
    // code with no trades.
    stock_div({"2412", days[static_cast<std::size_t>(n_days / 3)], 4.5, 1000.0, 4500.0, 0.0, 4500.0, 0.0, "manual",
               "div"});
    // Dated three business days before the end, with 0 shares and a cash amount only.
    if (!codes.empty())
        stock_div({codes[0], days[static_cast<std::size_t>(n_days - 3)], 1.0, 0.0, 1200.0, 0.0, 1200.0, 0.0, "manual",
                   "div"});

    // Funds with NAVs, plans, single purchases, a calibration and distributions.
    Inserter fund(conn,
                  "INSERT INTO funds (code, name, region, currency, note, div_mode, account) "
                  "VALUES (?, ?, ?, ?, '', ?, ?)");
    Inserter plan(conn,
                  "INSERT INTO fund_plans (fund_id, day, amount, start_date, end_date, fee_rate) "
                  "VALUES (?, ?, ?, ?, ?, ?)");
    Inserter ftx(conn,
                 "INSERT INTO fund_tx (fund_id, plan_id, date, amount, fee, nav, fx, units, nav_date, source, kind) "
                 "VALUES (?, NULL, ?, ?, ?, ?, ?, ?, ?, 'manual', ?)");
    Inserter calib(conn, "INSERT INTO fund_calib (fund_id, date, units, cost) VALUES (?, ?, ?, ?)");
    Inserter fevent(conn,
                    "INSERT OR REPLACE INTO fund_div_events (code, record_date, ex_date, pay_date, per_unit, currency) "
                    "VALUES (?, ?, ?, ?, ?, ?)");
    // Plans still to hand out. The loop below stops at 0 even if a fund's share is larger.
    int plans_left = shape.plans;
    for (int f = 0; f < shape.funds; ++f) {
        const std::string code = "F" + std::to_string(1000 + f * 7);
        // f % 5 of 0 to 2 gives the home currency; 3 and 4 give a currency from 1 to ncur - 1.
        // With ncur 3, fund 3 is JPY and fund 4 is USD; with ncur 4, fund 8 is EUR.
        const int cur = (f % 5 < 3 || ncur == 1) ? 0 : 1 + (f % std::max(1, ncur - 1));
        const std::string currency = CURRENCIES[cur];
        // The first distributing_funds funds distribute. Odd indexes among them reinvest, and even
        // ones take cash.
        const bool distributing = f < shape.distributing_funds;
        const std::string mode = distributing && f % 2 == 1 ? "reinvest" : "cash";
        fund({code, "測試基金" + std::to_string(f + 1), cur == 0 ? "onshore" : "offshore", currency, mode,
              FUND_PLATFORMS[f % 4]});
        // Read right after the fund insert, so the plans, transactions and calibration below refer
        // to this fund.
        const std::int64_t fund_id = conn.last_insert_id();
        ++counts.funds;
        // NAVs on business days, the last few days missing for one fund in ten
        // (a NAV that the source has not published yet).
        std::vector<double> navs = walk(rng, days.size(), rng.uniform(800, 3000), 0.008);
        // Funds 9, 19, 29 and so on lose their last four NAV rows. navs keeps every day, so
        // purchases can read any day.
        const int nav_days = f % 10 == 9 ? n_days - 4 : n_days;
        for (int d = 0; d < nav_days; ++d) price({"fund", code, days[d], navs[d] / 100});
        counts.fund_prices += nav_days;

        // Plans: spread over the funds, a second plan on the first ones.
        const int my_plans = shape.funds > 0 ? (shape.plans / shape.funds) + (f < shape.plans % shape.funds ? 1 : 0) : 0;
        for (int p = 0; p < my_plans && plans_left > 0; ++p, --plans_left) {
            const int sd = rng.between(0, n_days / 3);
            std::string end;
            // Only a second plan can end: half the time on a day in the second half. Otherwise end
            // stays empty and is stored as null.
            if (p == 1 && rng.chance(0.5)) end = days[static_cast<std::size_t>(rng.between(n_days / 2, n_days - 1))];
            // Plan day is 31 when f % 7 == 3, else 5, 15 or 25 by (f + p) % 3. Amounts run from
            // 3000 to 10000, and every third fund has a 1.5 fee rate.
            plan({fund_id, f % 7 == 3 ? 31 : 5 + 10 * ((f + p) % 3), 1000.0 * rng.between(3, 10),
                  days[static_cast<std::size_t>(sd)], opt_text(end), f % 3 == 0 ? 1.5 : 0.0});
            ++counts.plans;
        }
        // Single purchases and a partial sale.
        double units = 0;
        const int buys = 1 + f % 3;
        for (int b = 0; b < buys; ++b) {
            const int d = rng.between(0, n_days - 1);
            const double amount = 10000.0 * rng.between(1, 10);
            // Purchases use the fixed starting rate, not the stored rate path.
            const double fx = cur == 0 ? 1.0 : fx_start[cur];
            // Units are amount / (NAV × rate) to 4 decimals: 50000 at NAV 20 and rate 30.5 gives
            // 81.9672.
            const double u = round_to(amount / (navs[static_cast<std::size_t>(d)] / 100 * fx), 4);
            units += u;
            ftx({fund_id, days[static_cast<std::size_t>(d)], amount, 0.0, navs[static_cast<std::size_t>(d)] / 100, fx,
                 u, days[static_cast<std::size_t>(d)], "buy"});
            ++counts.fund_tx;
        }
        // Funds 1, 5, 9 and so on sell 30% of their bought units in the second half. The sale
        // carries a null NAV and NAV date and a rate of 1.
        if (f % 4 == 1) {
            const int d = rng.between(n_days / 2, n_days - 1);
            ftx({fund_id, days[static_cast<std::size_t>(d)], 0.0, 0.0, nullptr, 1.0, round_to(units * 0.3, 4), nullptr,
                 "sell"});
            ++counts.fund_tx;
        }
        // Funds 2, 8, 14 and so on get a mid-calendar calibration at 1.7 times the bought units,
        // with a cost of 200000 to 600000.
        if (f % 6 == 2) {
            calib({fund_id, days[static_cast<std::size_t>(n_days / 2)], round_to(units * 1.7, 4),
                   round_to(10000.0 * rng.between(20, 60), 0)});
        }
        // Distributions: monthly, paid a week after the record date; the last
        // one's pay date may lie after the end.
        if (distributing) {
            // Steps 30 calendar days from day 20, not business days, so dates may fall on
            // weekends.
            for (sys_days m = first + std::chrono::days(20); m <= last; m += std::chrono::days(30)) {
                const std::string record = format_date(m);
                const std::string ex = format_date(m + std::chrono::days(1));
                const std::string pay = format_date(m + std::chrono::days(8));
                fevent({code, record, ex, pay, round_to(rng.uniform(0.02, 0.09), 4), currency});
                ++counts.fund_div_events;
            }
        }
    }

    // Bank accounts: month-end balances, one account emptied to 0 for a while.
    Inserter account(conn, "INSERT INTO accounts (bank, name, currency, note) VALUES (?, ?, ?, '')");
    Inserter balance(conn, "INSERT OR REPLACE INTO balances (account_id, date, balance) VALUES (?, ?, ?)");
    for (int b = 0; b < shape.banks; ++b) {
        // Currencies rotate over the accounts. Every fourth account (b % 4 == 3) has a null name.
        const int cur = b % ncur;
        account({BANKS[b % 5], b % 4 == 3 ? Json(nullptr) : Json("帳戶" + std::to_string(b + 1)), CURRENCIES[cur]});
        const std::int64_t id = conn.last_insert_id();
        ++counts.accounts;
        // Home-currency balances start at 100000 to 2000000, foreign ones at 1000 to 50000, and
        // yen is multiplied by 150.
        double bal = cur == 0 ? 100000.0 * rng.between(1, 20) : 1000.0 * rng.between(1, 50);
        if (cur == 2) bal *= 150;  // yen
        int month = 0;
        for (sys_days m = first + std::chrono::days(rng.between(0, 40)); m <= last; m += std::chrono::days(30), ++month) {
            bal = round_to(bal * rng.uniform(0.9, 1.12), 0);
            // Account 1 records 0 for snapshots 9–11 of every twelve. bal keeps moving meanwhile,
            // so the balance returns afterward.
            const bool empty = b == 1 && month % 12 >= 9;
            balance({id, format_date(m), empty ? 0.0 : bal});
            ++counts.balances;
        }
    }

    // Other holdings: bonds and the like, valued by hand every quarter.
    Inserter other(conn,
                   "INSERT INTO others (category, name, currency, cost, buy_date, face, coupon, maturity, note, account) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?)");
    Inserter value(conn, "INSERT OR REPLACE INTO other_values (other_id, date, value) VALUES (?, ?, ?)");
    for (int o = 0; o < shape.others; ++o) {
        // Holdings with o % 3 == 1 are in USD, but only when a foreign currency exists.
        const int cur = o % 3 == 1 && ncur > 1 ? 1 : 0;
        const int bd = rng.between(0, n_days / 2);
        const double cost = 10000.0 * rng.between(5, 100);
        other({o % 4 == 3 ? Json(nullptr) : Json(o % 2 ? "保險" : "債券"), "持有" + std::to_string(o + 1),
               CURRENCIES[cur], cost, days[static_cast<std::size_t>(bd)], cost, 2.5, shape.end,
               o % 3 == 0 ? "" : FUND_PLATFORMS[o % 3]});
        const std::int64_t id = conn.last_insert_id();
        ++counts.others;
        double v = cost;
        // The first value on the purchase day itself: the larger of the two counts.
        for (int d = bd; d < n_days; d += 63) {
            // Values come every 63 business days from the purchase day, each moving ×0.97 to ×1.05
            // and rounded.
            v = round_to(v * rng.uniform(0.97, 1.05), 0);
            value({id, days[static_cast<std::size_t>(d)], v});
            ++counts.other_values;
        }
    }
    conn.commit();
    return counts;
}

PortfolioCounts write_portfolio(const std::string& path, const PortfolioShape& shape, bool derive) {
    namespace fs = std::filesystem;
    // Also removes SQLite's -wal and -shm files, so no journal left from an earlier file applies
    // to the new one.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    auto conn = connect_path(path);
    init_connection(*conn);
    PortfolioCounts counts = generate_portfolio(*conn, shape);
    // Derived records are refreshed as of the shape's end date. The returned counts cover
    // generated rows only.
    if (derive) refresh_derived(*conn, shape.end);
    return counts;
}

}  // namespace zentavo::gen
