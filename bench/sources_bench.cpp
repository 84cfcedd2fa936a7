// Reading the fund site's pages: Big5 decoding, the page-text regexes and the row patterns.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <string>

#include "sources/funds.hpp"
#include "util/text.hpp"

namespace {

// A dividend page of `rows` rows with the usual clutter around the table (UTF-8).
std::string dividend_page(int rows) {
    // The script holds table tags and a '<' that text extraction must pass over. 200 advert tables
    // precede the dividend table.
    std::string html = "<html><head><script>var a = '<td>x</td>';\nfunction f() { return 1 < 2; }</script></head><body>";
    for (int i = 0; i < 200; ++i) html += "<table><tr><td class=\"ad\">&nbsp;廣告 " + std::to_string(i) + "</td></tr></table>\n";
    html += "<table><tr><th>配息基準日</th><th>除息日</th><th>發放日</th><th>狀態</th><th>每單位分配金額</th><th>年化配息率%</th><th>幣別</th></tr>\n";
    for (int i = 0; i < rows; ++i) {
        // Years cycle through 2000–2025, so rows repeat every 26.
        std::string y = std::to_string(2000 + i % 26);
        html += "<tr><td>" + y + "/01/15</td><td>" + y + "/01/16</td><td>" + y +
                "/01/23</td><td>已除息</td><td>0.0520</td><td>6.12</td><td>美元</td></tr>\n";
    }
    return html + "</table></body></html>";
}

void BM_PageText(benchmark::State& state) {
    std::string html = dividend_page(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(zentavo::fetchers::read_page_text(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PageText)->Arg(30)->Arg(300);

void BM_DividendRows(benchmark::State& state) {
    // The page text is extracted once outside the loop, so only row matching is timed.
    std::string text = zentavo::fetchers::read_page_text(dividend_page(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(zentavo::fetchers::read_fund_dividends(text));
}
BENCHMARK(BM_DividendRows)->Arg(30)->Arg(300);

void BM_Big5Decode(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("big5", &status);
    icu::UnicodeString page = icu::UnicodeString::fromUTF8(dividend_page(300));
    // Twice the UTF-16 length bounds the Big5 output. extract returns the bytes written, and
    // resize trims to them. The conversion runs once; only decoding is timed.
    std::string big5(static_cast<std::size_t>(page.length()) * 2, '\0');
    big5.resize(static_cast<std::size_t>(page.extract(big5.data(), static_cast<int32_t>(big5.size()), conv, status)));
    ucnv_close(conv);
    for (auto _ : state) benchmark::DoNotOptimize(zentavo::big5_to_utf8(big5));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big5.size()));
}
BENCHMARK(BM_Big5Decode);

}  // namespace
