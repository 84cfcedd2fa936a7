// Measures how fast the page shows a large portfolio (not a test: it prints
// figures). node tests/web/measure_load.mjs [scale] [runs]
// Enters the large generated portfolio, runs one market data update against
// the fixture server, then loads the start page several times and reports
// the medians of: the summary request alone, and navigation start to the
// first summary on screen (the front-end's own mark).
import { startFixtureServer, todayIso } from './fixture_server.mjs';
import { enterPortfolio, largePortfolio } from './portfolio.mjs';
import { launchBrowser, startZentavo } from './harness.mjs';

const scale = Number(process.argv[2] ?? 1);
const runs = Number(process.argv[3] ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const p = largePortfolio(todayIso(), scale);
const fixture = await startFixtureServer(p);
const app = await startZentavo(fixture.base);
try {
  await app.api.updateIdle();
  let t = Date.now();
  await enterPortfolio(app.api, p);
  console.log(`entered ${p.trades.length} trades, ${p.funds.length} funds, ${p.banks.length} banks, ${p.others.length} others in ${Date.now() - t} ms`);
  t = Date.now();
  const st = await app.api.runUpdate(1800000);
  console.log(`update: ${st.update.message} (${st.update.errors.length} errors) in ${Date.now() - t} ms`);

  const s = await app.api.get('/api/summary');
  console.log(`summary: ${s.stocks.length} stocks, ${s.stocks.reduce((a, e) => a + e.txs.length, 0)} trades, ${s.dividend_list.length} dividends, ${s.funds.length} funds with ${s.funds.reduce((a, f) => a + f.txs.length, 0)} transactions, ${JSON.stringify(s).length} bytes`);

  const server = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await app.api.get('/api/summary');
    server.push(performance.now() - t0);
  }

  const browser = await launchBrowser();
  const page = browser.page;
  const shown = [];
  const render = [];
  for (let i = 0; i < runs + 1; i++) {
    await page.goto(`${app.base}/`);
    await page.waitForFunction(() => performance.getEntriesByName('zentavo:summary-rendered').length > 0, null, { timeout: 60000 });
    const m = await page.evaluate(() => {
      const mark = performance.getEntriesByName('zentavo:summary-rendered')[0].startTime;
      const res = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/api/summary'));
      return { mark, responseEnd: res ? res.responseEnd : NaN };
    });
    if (i === 0) continue; // the first load warms the caches
    shown.push(m.mark);
    render.push(m.mark - m.responseEnd);
  }
  await browser.close();
  const f = (x) => `${x.toFixed(0)} ms`;
  console.log(`GET /api/summary (median of ${runs}): ${f(median(server))}`);
  console.log(`page start to summary on screen (median of ${runs}): ${f(median(shown))}`);
  console.log(`of which the front-end after the answer: ${f(median(render))}`);
} finally {
  await app.stop();
  await fixture.close();
}
