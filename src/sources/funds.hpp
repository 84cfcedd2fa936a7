#pragma once
// Readers of the fund site (MoneyDJ): search, pricing currency, dividend
// history and NAVs. Pages come as Big5 and are decoded without ever failing;
// text that does not match a pattern gives an empty result, not a failure.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace zentavo::fetchers {

struct FundHit {
    std::string code;
    std::string name;
    std::string region;  // "onshore" or "offshore"
    Json to_json() const { return Json{{"code", code}, {"name", name}, {"region", region}}; }
    bool operator==(const FundHit&) const = default;
};

struct FundInfo {
    std::optional<std::string> currency;  // pricing currency code
};

// One row of a fund's dividend history: the columns of `fund_div_events` after the code.
struct FundDividend {
    std::string record_date;              // ISO
    std::string ex_date;                  // ISO
    std::optional<std::string> pay_date;  // ISO, absent on some rows
    double per_unit;
    std::string currency;
    bool operator==(const FundDividend&) const = default;
};

// A NAV on a day; only the latest NAV of an offshore page may be null.
struct NavPair {
    std::string date;  // ISO
    std::optional<double> nav;
    bool operator==(const NavPair&) const = default;
};

// A first search with this many hits or more was cut short by the site.
inline constexpr std::size_t SEARCH_CAP = 11;

// The words that widen a cut-short search, in this order.
inline constexpr std::array<const char*, 60> SEARCH_EXTRA{
    "股票", "債",   "收益", "科技", "美元",     "台幣",   "月配", "平衡",   "高收益", "新興", "全球", "亞洲",
    "中國", "印度", "日本", "歐洲", "美國",     "多重",   "入息", "主動",   "指數",   "ETF",  "人工智慧", "半導體",
    "中小", "高股息", "AI", "A",    "B",        "累積",   "配息", "澳幣",   "南非幣", "人民幣", "醫療", "能源",
    "基礎", "永續", "金融", "不動產", "策略",   "成長",   "價值", "精選",   "動力",   "台灣", "環球", "收息",
    "投資級", "短期", "貨幣", "N",  "T",        "I",      "歐元", "日圓",   "新台幣", "穩健", "優質", "趨勢",
};

// The hits of one search, in answer order.
std::vector<FundHit> fund_search(const std::string& q);

// The complete hits of a search: when the first answer was cut short, 60
// widening searches (8 at a time) add the hits it missed, sorted by name.
std::vector<FundHit> fund_search_all(const std::string& q);

// The visible text of a page as bar-separated cells ("|a|b|c|").
std::string _page_text(const std::string& url);

FundInfo fund_info(const std::string& code, const std::string& region);
std::vector<FundDividend> fund_dividends(const std::string& code, const std::string& region);
// NAVs of an onshore fund from `start` to `end` (ISO dates), in answer order.
std::vector<NavPair> fund_nav_onshore(const std::string& code, const std::string& start, const std::string& end);
// NAVs of an offshore fund: the latest and the last 30 days the page lists, by date.
std::vector<NavPair> fund_nav_offshore(const std::string& code);

// The readers behind the operations, over text already downloaded and decoded.
std::vector<FundHit> read_fund_search(std::string_view text);
std::string read_page_text(std::string_view html);
std::optional<std::string> read_fund_currency(std::string_view page_text);
std::vector<FundDividend> read_fund_dividends(std::string_view page_text);
std::vector<NavPair> read_nav_list(std::string_view text);
std::vector<NavPair> read_nav_page(std::string_view page_text);

}  // namespace zentavo::fetchers
