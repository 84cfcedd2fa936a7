/*
 * Reads fund data from the site at settings().fund_url: each operation downloads a path with get,
 * decodes the body and passes the text to a read_ function that only parses. Pages are first
 * flattened by read_page_text into bar-separated cells, which the currency, dividend and offshore
 * NAV readers match with ICU patterns. fund_search_all alone uses threads, merging parallel
 * widening searches behind the first answer. Rows the readers cannot read are skipped.
 */
#include "sources/funds.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "sources/convert.hpp"
#include "sources/currency.hpp"
#include "sources/fetch.hpp"
#include "sources/pattern.hpp"
#include "sources/settings.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace zentavo::fetchers {

using detail::group;
using detail::Pattern;
using detail::unicode;
using detail::utf8;

namespace {

constexpr int SEARCH_WORKERS = 8;

// Keeps empty pieces and always returns at least one: "a,,b" gives {"a", "", "b"} and "" gives
// {""}.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::string fund_url(const std::string& path) { return settings().fund_url + path; }

// "YYYY/MM/DD" (any decimal digits) -> ISO, or "" when it names no day.
std::string slash_date(const icu::UnicodeString& text) {
    // Length counts UTF-16 units and the separators are not checked: "2024/03/15" gives
    // "2024-03-15", while "2024/02/30" fails iso_date and gives "".
    if (text.length() != 10) return "";
    long y = detail::whole_number(text.tempSubString(0, 4));
    long m = detail::whole_number(text.tempSubString(5, 2));
    long d = detail::whole_number(text.tempSubString(8, 2));
    return y < 0 || m < 0 || d < 0 ? "" : detail::iso_date(y, m, d);
}

// The text from `start` on, at most `chars` characters (code points) long.
icu::UnicodeString window(const icu::UnicodeString& text, int32_t start, int32_t chars) {
    int32_t end = text.moveIndex32(start, chars);
    return text.tempSubString(start, end - start);
}

// Absent or zero values count as missing, and the readers skip rows that carry them.
bool nav_ok(const std::optional<double>& nav) { return nav && *nav != 0.0; }

}  // namespace

// ---- search ---------------------------------------------------------------

std::vector<FundHit> read_fund_search(std::string_view text) {
    // NUL, space, CR and LF are cut from both ends, the view having length 4 so the NUL counts; an
    // answer made only of these gives no hits.
    std::size_t first = text.find_first_not_of(std::string_view("\0 \r\n", 4));
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(std::string_view("\0 \r\n", 4));
    text = text.substr(first, last - first + 1);
    std::vector<FundHit> hits;
    // Records are comma-separated, fields bar-separated: "A1|Fund X|1,B2|Fund Y|0" gives onshore
    // A1 and offshore B2; records with under three fields or an empty code are skipped.
    for (const std::string& record : split(text, ',')) {
        std::vector<std::string> fields = split(record, '|');
        if (fields.size() < 3 || fields[0].empty()) continue;
        hits.push_back(FundHit{fields[0], fields[1], trim(fields[2]) == "1" ? "onshore" : "offshore"});
    }
    return hits;
}

std::vector<FundHit> fund_search(const std::string& q) {
    std::string body = get(fund_url("/funddj/djjson/YFundSearchJSON.djjson?q=" + percent_encode(q)));
    return read_fund_search(big5_to_utf8(body));
}

std::vector<FundHit> fund_search_all(const std::string& q) {
    std::vector<FundHit> first = fund_search(q);
    // Ten hits or fewer means the answer was not cut short.
    if (first.size() < SEARCH_CAP) return first;

    // The widening searches, each result kept at the place of its word.
    std::vector<std::vector<FundHit>> found(SEARCH_EXTRA.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // Workers claim indices by atomic fetch_add, so each word is searched once and each thread
        // writes only its own slot of found, needing no lock; a failed search leaves its slot
        // empty.
        for (std::size_t i; (i = next.fetch_add(1)) < SEARCH_EXTRA.size();) {
            try {
                found[i] = fund_search(q + SEARCH_EXTRA[i]);
            } catch (const std::exception& e) {
                logger("app")->info("fund search \"{}{}\" failed: {}", q, SEARCH_EXTRA[i], e.what());
            } catch (...) {
            }
        }
    };
    std::vector<std::thread> pool;
    for (int n = 0; n < SEARCH_WORKERS; ++n) pool.emplace_back(worker);
    for (auto& t : pool) t.join();

    // Hits of the first answer win; among added ones the first occurrence of a code, in
    // SEARCH_EXTRA order, is kept.
    std::set<std::string> seen;
    for (const auto& hit : first) seen.insert(hit.code);
    std::vector<FundHit> more;
    for (auto& hits : found)
        for (auto& hit : hits)
            if (seen.insert(hit.code).second) more.push_back(std::move(hit));
    // Only added hits are sorted, by name bytes and stably, so equal names keep word order; the
    // first answer stays in front.
    std::stable_sort(more.begin(), more.end(), [](const FundHit& a, const FundHit& b) { return a.name < b.name; });
    first.insert(first.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return first;
}

// ---- pages ----------------------------------------------------------------

std::string read_page_text(std::string_view html) {
    static const Pattern scripts("<script.*?</script>", UREGEX_DOTALL);
    static const Pattern tags("<[^>]+>");
    static const Pattern bars("(\\s*\\|\\s*)+");
    // Scripts go first so their text never becomes cells; each tag becomes a bar, then bar runs
    // with white space collapse: "<td>A</td> <td>B</td>" turns into "|A|| |B|" and then "|A|B|".
    icu::UnicodeString text = scripts.replace_all(unicode(html), icu::UnicodeString());
    text = tags.replace_all(text, icu::UnicodeString(u"|"));
    text.findAndReplace(icu::UnicodeString(u"&nbsp;"), icu::UnicodeString());
    text = bars.replace_all(text, icu::UnicodeString(u"|"));
    return utf8(text);
}

std::string _page_text(const std::string& url) { return read_page_text(big5_to_utf8(get(url))); }

std::optional<std::string> read_fund_currency(std::string_view page_text) {
    static const icu::UnicodeString LABEL(u"計價幣別");
    icu::UnicodeString text = unicode(page_text);
    int32_t at = text.indexOf(LABEL);
    if (at < 0) return std::nullopt;
    // The 16 code points after the label go to currency_from_text; a page without the label gives
    // no currency.
    return currency_from_text(utf8(window(text, at + LABEL.length(), 16)));
}

FundInfo fund_info(const std::string& code, const std::string& region) {
    const char* page = region == "onshore" ? "/funddj/yp/yp011000.djhtm?a=" : "/funddj/yp/yp011001.djhtm?a=";
    return FundInfo{read_fund_currency(_page_text(fund_url(page + code)))};
}

std::vector<FundDividend> read_fund_dividends(std::string_view page_text) {
    static const icu::UnicodeString HEADING(u"每單位分配金額");
    static const icu::UnicodeString NO_DATA(u"無此基金配息資料");
    static const Pattern row(
        "\\|(\\d{4}/\\d{2}/\\d{2})\\|(\\d{4}/\\d{2}/\\d{2})\\|(?:(\\d{4}/\\d{2}/\\d{2})\\|)?([^|\\d][^|]*)\\|"
        "([\\d.]+)\\|(?:[\\d.\\-]*\\|)?([^|\\d][^|]*)(?=\\|)");
    icu::UnicodeString text = unicode(page_text);
    int32_t at = text.indexOf(HEADING);
    // Rows are looked for only from the heading on; the no-data text within its first 200 code
    // points means an empty history.
    if (at < 0 || window(text, at, 200).indexOf(NO_DATA) >= 0) return {};
    icu::UnicodeString rest = text.tempSubString(at);
    auto m = row.matcher(rest);
    std::vector<FundDividend> out;
    // Groups: 1 record date, 2 ex date, 3 optional pay date, 4 a non-numeric cell, 5 amount, 6 the
    // currency cell after an optional numeric one.
    while (m->find()) {
        std::optional<double> amount = _num(utf8(group(*m, 5)));
        if (!nav_ok(amount)) continue;
        FundDividend d;
        d.record_date = slash_date(group(*m, 1));
        d.ex_date = slash_date(group(*m, 2));
        if (detail::group_matched(*m, 3)) {
            d.pay_date = slash_date(group(*m, 3));
            // A pay date that is present but names no day drops the row; an absent one leaves
            // pay_date empty.
            if (d.pay_date->empty()) continue;
        }
        if (d.record_date.empty() || d.ex_date.empty()) continue;  // no calendar day: not a row
        d.per_unit = *amount;
        // A currency cell that currency_from_text does not recognise is taken as TWD.
        d.currency = currency_from_text(utf8(group(*m, 6))).value_or("TWD");
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<FundDividend> fund_dividends(const std::string& code, const std::string& region) {
    const char* page = region == "onshore" ? "/funddj/yp/funddividend.djhtm?a=" : "/funddj/yp/wb05.djhtm?a=";
    return read_fund_dividends(_page_text(fund_url(page + code)));
}

// ---- NAVs -----------------------------------------------------------------

std::vector<NavPair> read_nav_list(std::string_view raw) {
    std::string text = trim(raw);
    // Two space-separated lists, dates then NAVs, paired by position up to the shorter:
    // "20240102,20240103 10.5,10.6" gives 2024-01-02 at 10.5 and 2024-01-03 at 10.6.
    std::vector<std::string> parts = split(text, ' ');
    if (parts.size() < 2 || parts[0].empty()) return {};
    std::vector<std::string> dates = split(parts[0], ',');
    std::vector<std::string> navs = split(parts[1], ',');
    std::vector<NavPair> out;
    for (std::size_t i = 0; i < std::min(dates.size(), navs.size()); ++i) {
        std::optional<double> nav = _num(navs[i]);
        if (!nav_ok(nav) || utf8_length(dates[i]) != 8) continue;
        std::string digits;
        // to_ascii_digits turns digits of any script into ASCII but lets other ASCII through, so
        // the digit check still rejects a date like "2024010a".
        if (!detail::to_ascii_digits(dates[i], digits) || digits.size() != 8 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string date =
            detail::iso_date(std::stol(digits.substr(0, 4)), std::stol(digits.substr(4, 2)), std::stol(digits.substr(6, 2)));
        if (date.empty()) continue;
        out.push_back(NavPair{date, nav});
    }
    return out;
}

std::vector<NavPair> fund_nav_onshore(const std::string& code, const std::string& start, const std::string& end) {
    std::string body = get(fund_url("/funddj/bcd/tBCDNavList.djbcd?a=" + code + "&B=" + start + "&C=" + end));
    return read_nav_list(sanitize_utf8(body));
}

std::vector<NavPair> read_nav_page(std::string_view page_text) {
    static const Pattern latest(
        "淨值日期\\|最新淨值\\|[^|]*\\|[^|]*\\|[^|]*\\|(\\d{4})/(\\d{2})/(\\d{2})\\|([\\d.,]+)");
    // The bar that closes a NAV cell may open the next date cell: an empty
    // cell after the NAV collapses into that one bar.
    static const Pattern day("\\|(\\d{2})/(\\d{2})\\|([\\d.,]+)(?=\\|)");
    static const icu::UnicodeString RECENT(u"近30日淨值");
    icu::UnicodeString text = unicode(page_text);
    auto m = latest.matcher(text);
    // The latest row supplies the year and month that the MM/DD cells lack; without it nothing is
    // returned.
    if (!m->find()) return {};
    long year = detail::whole_number(group(*m, 1));
    long month = detail::whole_number(group(*m, 2));
    std::string latest_date = detail::iso_date(year, month, detail::whole_number(group(*m, 3)));
    if (latest_date.empty()) return {};
    // The latest NAV is kept even when _num gives no value, the only place a null NAV enters.
    std::vector<NavPair> out{NavPair{latest_date, _num(utf8(group(*m, 4)))}};

    int32_t at = text.indexOf(RECENT);
    if (at >= 0) {
        icu::UnicodeString recent = window(text, at, 3000);
        auto d = day.matcher(recent);
        while (d->find()) {
            long mm = detail::whole_number(group(*d, 1));
            long dd = detail::whole_number(group(*d, 2));
            std::optional<double> nav = _num(utf8(group(*d, 3)));
            if (!nav_ok(nav)) continue;
            // A month after the latest one belongs to the previous year: with latest 2024/01/05,
            // "12/28" gives 2023-12-28 and "01/03" gives 2024-01-03.
            std::string date = detail::iso_date(mm <= month ? year : year - 1, mm, dd);
            if (!date.empty()) out.push_back(NavPair{date, nav});
        }
    }
    std::sort(out.begin(), out.end(), [](const NavPair& a, const NavPair& b) {
        if (a.date != b.date) return a.date < b.date;
        return a.nav < b.nav;  // a null NAV sorts first
    });
    // Sorting by date then NAV puts identical pairs side by side, so unique drops the latest day
    // when the recent list repeats it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<NavPair> fund_nav_offshore(const std::string& code) {
    return read_nav_page(_page_text(fund_url("/funddj/yp/yp010001.djhtm?a=" + code)));
}

}  // namespace zentavo::fetchers
