// Browser tests of the front-end against the real program.
//   node tests/web/ui_test.mjs <scenario>
// Each scenario starts the built program on a fresh data directory, enters a
// generated portfolio through the API, runs a market data update against the
// local fixture server, then drives headless Chromium. Exit code 0 = passed,
// 77 = skipped (no Chromium on this machine), anything else = failed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startFixtureServer, todayIso, addDays, lastWeekday } from './fixture_server.mjs';
import { enterPortfolio, smallPortfolio } from './portfolio.mjs';
import { artifactsDir, chromiumAvailable, launchBrowser, missingEndpoints, startZentavo, tempDir, waitFor } from './harness.mjs';

const intFmt = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
const money = (n) => intFmt.format(Math.round(n) || 0);

class Skip extends Error {}

async function world({ width, needs }) {
  const today = todayIso();
  const portfolio = smallPortfolio(today);
  const fixture = await startFixtureServer(portfolio);
  const app = await startZentavo(fixture.base);
  const missing = await missingEndpoints(app.base, needs);
  if (missing.length) {
    await app.stop();
    await fixture.close();
    throw new Skip(`this build lacks the endpoints: ${missing.join(', ')}`);
  }
  const { api } = app;
  await api.updateIdle();
  await enterPortfolio(api, portfolio);
  const status = await api.runUpdate();
  const browser = await launchBrowser({ width });
  const shots = artifactsDir();
  return {
    today,
    portfolio,
    fixture,
    app,
    api,
    status,
    browser,
    page: browser.page,
    base: app.base,
    async shot(name, opts = {}) {
      await browser.page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: opts.fullPage ?? true });
    },
    async close() {
      await browser.close().catch(() => {});
      await app.stop().catch(() => {});
      await fixture.close().catch(() => {});
    },
  };
}

/** Waits for the page to show the summary. */
async function open(w, hash = '') {
  await w.page.goto(`${w.base}/${hash}`);
  await w.page.waitForSelector('main.page .stat, main.page .card', { state: 'visible' });
}

async function confirm(page, label) {
  await page.locator('.dialog .dialog-foot button', { hasText: label }).click();
  await page.waitForSelector('.modal-backdrop', { state: 'detached' });
}

function unexpectedProblems(w) {
  // A failed request logs a console error by itself; those are expected
  // where a test provokes a refusal.
  return w.browser.problems.filter((p) => !p.includes('Failed to load resource'));
}

// ---- scenarios ----

const scenarios = {
  async overview(w) {
    const beat = w.page.waitForRequest((r) => r.url().endsWith('/api/heartbeat') && r.method() === 'POST');
    await open(w);
    await beat;
    const s = await w.api.get('/api/summary');
    assert.ok(s.total > 0, 'the generated portfolio has a value');
    await waitFor('the total', async () => (await w.page.locator('[data-testid=total] .stat-value').textContent()) === money(s.total));
    for (const c of ['stock', 'fund', 'bank', 'other'])
      assert.equal(await w.page.locator(`[data-testid=cat-${c}] .cat-value`).textContent(), money(s.totals[c]), c);
    assert.equal(await w.page.locator('[data-testid=invest-cost] .stat-value').textContent(), money(s.invest_cost));
    assert.equal(await w.page.locator('[data-testid=dividends] .stat-value').textContent(), money(s.dividends));
    // Warnings of the summary are shown as they are.
    assert.ok(s.warnings.length > 0, 'the plan with missing NAVs gives a warning');
    const shown = await w.page.locator('[data-testid=warnings] li').allTextContents();
    assert.deepEqual(shown, s.warnings);
    // History chart with a choice of range.
    await w.page.waitForSelector('.history-card canvas');
    const asked = w.page.waitForRequest((r) => r.url().includes('/api/history?days=91'));
    await w.page.getByRole('button', { name: '3個月' }).click();
    await asked;
    await w.page.waitForSelector('[data-testid=history-note]');
    await w.page.waitForSelector('.alloc-card canvas');
    await w.page.waitForTimeout(300);
    await w.shot('overview');
  },

  async trades(w) {
    await open(w, '#/stocks');
    await w.page.waitForSelector('[data-testid=stock-table]');
    assert.equal(await w.page.locator('tr[data-code="2412"]').count(), 0);

    // A complete form refused by the server shows the server's text.
    await w.page.getByTestId('add-trade').click();
    await w.page.fill('#f-code', '2412');
    await w.page.fill('#f-shares', 'abc');
    await w.page.fill('#f-price', '125');
    await w.page.getByRole('button', { name: '新增', exact: true }).click();
    await w.page.getByText('欄位 shares 需為數字').waitFor();
    // A missing required field is caught before sending.
    await w.page.fill('#f-price', '');
    await w.page.getByRole('button', { name: '新增', exact: true }).click();
    await w.page.getByText('請填寫「成交價」').waitFor();
    await w.page.getByRole('button', { name: '取消' }).click();

    // Add through the search: part of the name finds the code.
    await w.page.getByTestId('add-trade').click();
    await w.page.fill('#f-code', '中華');
    await w.page.locator('.combo-list li', { hasText: '2412' }).click();
    assert.equal(await w.page.inputValue('#f-code'), '2412');
    await w.page.getByText('中華電（上市）').waitFor();
    await w.page.fill('#f-date', lastWeekday(addDays(w.today, -3)));
    await w.page.fill('#f-shares', '１，０００'); // full-width, as a Chinese input method types it
    await w.page.fill('#f-price', '125.5');
    await w.page.fill('#f-account', '元大證券');
    await w.page.locator('.field-hint button', { hasText: '帶入' }).click();
    assert.equal(await w.page.inputValue('#f-fee'), '51'); // 125,500 x 0.1425% x 0.28 = 50.07, rounded up
    await w.shot('trade-form', { fullPage: false });
    await w.page.getByRole('button', { name: '新增', exact: true }).click();
    await w.page.waitForSelector('.modal-backdrop', { state: 'detached' });
    const row = w.page.locator('tr[data-code="2412"]');
    await row.waitFor();
    const s = await w.api.get('/api/summary');
    const entry = s.stocks.find((e) => e.code === '2412');
    assert.equal(entry.shares, 1000);
    assert.equal(await row.locator('td').nth(2).textContent(), '1,000');
    assert.equal(await row.locator('td').nth(4).textContent(), money(entry.value));

    // Edit the trade from the expanded row.
    await row.click();
    const trades = w.page.locator('[data-testid=trades]');
    await trades.locator('button', { hasText: '編輯' }).first().click();
    await w.page.fill('#f-shares', '2000');
    await w.page.getByRole('button', { name: '儲存' }).click();
    await waitFor('the new share count', async () => (await row.locator('td').nth(2).textContent()) === '2,000');

    // Delete it again: the code leaves the table.
    await trades.locator('button', { hasText: '刪除' }).first().click();
    await confirm(w.page, '刪除');
    await w.page.locator('tr[data-code="2412"]').waitFor({ state: 'detached' });

    // A stock held in two accounts shows both.
    await w.page.locator('tr[data-code="2330"]').click();
    await w.page.waitForSelector('[data-testid=by-account]');
    assert.deepEqual(await w.page.locator('[data-testid=by-account] tbody td:first-child').allTextContents(), ['元大證券', '國泰證券']);
    await w.shot('stocks');
  },

  async dividends(w) {
    const s = await w.api.get('/api/summary');
    const auto = s.dividend_list.find((d) => d.code === '3443' && d.source === 'auto' && d.kind === 'div');
    assert.ok(auto, `an automatic dividend record for 3443 (update: ${JSON.stringify(w.status.update)})`);
    await open(w, '#/stocks');
    const row = w.page.locator(`tr[data-div-id="${auto.id}"]`);
    await row.waitFor();
    await row.locator('button', { hasText: '略過' }).click();
    await confirm(w.page, '略過');
    await row.locator('.badge', { hasText: '已略過' }).waitFor();
    const after = (await w.api.get('/api/summary')).dividend_list.find((d) => d.id === auto.id);
    assert.equal(after.kind, 'skip');
    assert.equal(after.source, 'edited');
    await w.shot('dividends-skipped');

    // Undoing the skip hands the record back to the automatic derivation.
    await row.locator('button', { hasText: '恢復' }).click();
    await confirm(w.page, '恢復');
    await waitFor('the record to be automatic again', async () => {
      const d = (await w.api.get('/api/summary')).dividend_list.find((x) => x.code === '3443' && x.ex_date === auto.ex_date);
      return d && d.source === 'auto' && d.kind === 'div';
    });

    // A manual record, with the amount typed with thousands separators.
    await w.page.getByRole('button', { name: '＋ 新增股利' }).click();
    await w.page.fill('#f-code', '2317');
    await w.page.fill('#f-ex_date', lastWeekday(addDays(w.today, -10)));
    await w.page.fill('#f-cash', '15,000');
    await w.page.getByRole('button', { name: '新增', exact: true }).click();
    await w.page.waitForSelector('.modal-backdrop', { state: 'detached' });
    const manual = (await w.api.get('/api/summary')).dividend_list.find((d) => d.code === '2317' && d.source === 'manual');
    assert.equal(manual.cash, 15000);
    assert.equal(manual.net, 15000);
    await w.page.locator(`tr[data-div-id="${manual.id}"] .badge`, { hasText: '手動' }).waitFor();
  },

  async report(w) {
    await open(w, '#/reports');
    await w.page.waitForSelector('[data-testid=report-items]');
    const start = addDays(w.today, -365);
    await w.page.fill('#report-start', start);
    await w.page.fill('#report-end', w.today);
    await w.page.selectOption('#report-scope', 'type:stock');
    const answered = w.page.waitForResponse((r) => r.url().includes('/api/report?') && r.url().includes('scope=type%3Astock'));
    await w.page.getByTestId('run-report').click();
    const report = await (await answered).json();
    await waitFor('the period line', async () => (await w.page.getByTestId('report-period').textContent()) === `期間：${start} ～ ${w.today}`);
    const types = await w.page.locator('[data-testid=report-items] tbody td:first-child').allTextContents();
    assert.ok(types.length > 0 && types.every((t) => t === '股票'), types.join(','));
    assert.equal(types.length, report.items.length);
    assert.equal(await w.page.locator('[data-testid=report-items] tfoot td').nth(2).textContent(), money(report.totals.end));

    // The CSV downloads are plain links to the server's files.
    const dl = w.page.waitForEvent('download');
    await w.page.getByTestId('csv-items').click();
    const download = await dl;
    assert.equal(download.suggestedFilename(), `資產變化明細_${start}_${w.today}.csv`);
    const file = path.join(artifactsDir(), 'report-items.csv');
    await download.saveAs(file);
    const bytes = fs.readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = bytes.subarray(3).toString('utf8').split('\r\n');
    assert.equal(lines[0], `期間：${start} ～ ${w.today}`);
    assert.equal(lines[1], '類別,名稱,帳戶,期初價值,期末價值,價值變化,期間淨投入,期間股利配息,投資損益');
    assert.equal(lines.filter((l) => l.startsWith('股票,')).length, report.items.length);
    const daily = await w.page.getByTestId('csv-daily').getAttribute('href');
    assert.equal(daily, `/api/report.csv?start=${start}&end=${w.today}&scope=type%3Astock&kind=daily`);
    await w.page.getByRole('button', { name: /展開/ }).click();
    await w.page.waitForSelector('[data-testid=daily-table]');
    await w.shot('report');
  },

  async restore(w) {
    await open(w, '#/settings');
    const dl = w.page.waitForEvent('download');
    await w.page.getByTestId('backup-link').click();
    const download = await dl;
    assert.match(download.suggestedFilename(), /^zentavo-backup-\d{4}-\d{2}-\d{2}\.db$/);
    const backup = path.join(tempDir('zentavo-backup-'), download.suggestedFilename());
    await download.saveAs(backup);
    assert.equal(fs.readFileSync(backup).subarray(0, 16).toString('latin1'), 'SQLite format 3\0');

    // A change after the backup, which the restore must undo.
    await w.api.post('/api/stock_tx', { code: '2303', shares: 1000, price: 48, date: w.today });
    await w.page.reload();

    // A file that is no database is refused with the server's message.
    const junk = path.join(path.dirname(backup), 'notes.txt');
    fs.writeFileSync(junk, 'not a database');
    await w.page.getByTestId('restore-file').setInputFiles(junk);
    await w.page.getByTestId('restore-btn').click();
    await confirm(w.page, '還原');
    await w.page.getByText('檔案格式不正確，請選擇備份的 .db 檔').waitFor();

    await w.page.getByTestId('restore-file').setInputFiles(backup);
    await w.page.getByTestId('restore-btn').click();
    await w.page.getByText('將以「').waitFor();
    await confirm(w.page, '還原');
    const result = w.page.getByTestId('restore-result');
    await waitFor('the restore to finish', async () => (await result.textContent()).startsWith('還原完成'));
    assert.match(await result.textContent(), /zentavo-before-restore-\d{8}-\d{6}\.db/);
    assert.ok(!(await w.api.get('/api/summary')).stocks.some((e) => e.code === '2303'));
    await w.shot('settings-restored');
  },

  async update(w) {
    // Slow answers make the progress visible; a failing rate service gives an error list.
    w.fixture.state.delayMs = 150;
    w.fixture.state.fail.add('fx');
    await open(w);
    const button = w.page.locator('#update-btn');
    assert.equal(await button.textContent(), '立即更新');
    const box = await button.boundingBox();
    const viewport = w.page.viewportSize();
    assert.ok(box.x + box.width > viewport.width * 0.8 && box.y < 60, 'the control sits top right');
    await button.click();
    await waitFor('the run to show', async () => (await button.textContent()) === '更新中…', 5000, 20);
    const seen = new Set();
    await waitFor('the run to end', async () => {
      seen.add(await w.page.getByTestId('update-message').textContent());
      return (await button.textContent()) === '立即更新';
    }, 120000, 50);
    const final = await w.page.getByTestId('update-message').textContent();
    assert.ok([...seen].some((m) => m !== final && m.endsWith('…')), `progress was shown: ${[...seen].join(' | ')}`);
    assert.match(final, /^更新完成（有部分錯誤）/);
    await w.page.getByTestId('update-errors-toggle').click();
    const errors = await w.page.locator('[data-testid=update-errors] li').allTextContents();
    const status = await w.api.get('/api/status');
    assert.deepEqual(errors, status.update.errors);
    assert.ok(errors.some((e) => e.startsWith('匯率抓取失敗：')), errors.join('\n'));
    await w.shot('update-errors', { fullPage: false });
  },

  async funds(w) {
    await open(w, '#/funds');
    await w.page.waitForSelector('[data-testid=fund-table]');
    let s = await w.api.get('/api/summary');
    const gap = s.funds.find((f) => f.code === 'ACTI71');
    assert.ok(gap.missing.length > 0, 'deductions inside the NAV gap are missing');
    // The fund that needs a calibration is open, with the call to calibrate.
    const callout = w.page.locator(`.fund-detail[data-fund-id="${gap.id}"] [data-testid=missing]`);
    await callout.waitFor();
    await w.shot('funds');
    await callout.getByRole('button', { name: '新增對帳單校正' }).click();
    assert.equal(await w.page.inputValue('#f-date'), gap.missing[gap.missing.length - 1]);
    await w.page.fill('#f-units', '1,234.5678');
    await w.page.fill('#f-cost', '150000');
    await w.page.getByRole('button', { name: '新增', exact: true }).click();
    await w.page.waitForSelector('.modal-backdrop', { state: 'detached' });
    // A calibration dated on the last missing deduction covers all of them.
    await callout.waitFor({ state: 'detached' });
    s = await w.api.get('/api/summary');
    const calibrated = s.funds.find((f) => f.id === gap.id);
    assert.equal(calibrated.calibs[0].units, 1234.5678);
    assert.deepEqual(calibrated.missing, []);

    // Dividend mode switch.
    const income = s.funds.find((f) => f.code === 'ACDD19');
    await w.page.locator(`tr[data-fund="${income.id}"]`).click();
    const panel = w.page.locator(`.fund-detail[data-fund-id="${income.id}"]`);
    await panel.getByRole('button', { name: '配息再投入' }).click();
    await w.page.locator(`tr[data-fund="${income.id}"] .badge`, { hasText: '再投入' }).waitFor();
    assert.equal((await w.api.get('/api/summary')).funds.find((f) => f.id === income.id).div_mode, 'reinvest');

    // A fund found by the search, added for a second account.
    await w.page.getByTestId('add-fund').click();
    await w.page.fill('.dialog input[type=search]', '科技');
    await w.page.getByRole('button', { name: '搜尋' }).click();
    await w.page.locator('.hit', { hasText: '安聯台灣科技基金' }).click();
    await w.page.fill('#fund-account', '鉅亨買基金');
    await w.page.getByRole('button', { name: '新增基金', exact: true }).click();
    await w.page.getByText('已新增基金，計價幣別 TWD').waitFor();
    await waitFor('the new fund row', async () => (await w.page.locator('[data-testid=fund-table] tbody tr.main-row').count()) === 4);
    // The same fund for the same account again is refused with the server's text.
    await w.page.getByTestId('add-fund').click();
    await w.page.fill('.dialog input[type=search]', '科技');
    await w.page.getByRole('button', { name: '搜尋' }).click();
    await w.page.locator('.hit', { hasText: '安聯台灣科技基金' }).click();
    await w.page.fill('#fund-account', '鉅亨買基金');
    await w.page.getByRole('button', { name: '新增基金', exact: true }).click();
    await w.page.getByText('這個帳戶已經有這檔基金了').waitFor();
  },

  async holdings(w) {
    await open(w, '#/holdings');
    await w.page.getByTestId('add-account').click();
    await w.page.fill('#f-bank', '中國信託');
    await w.page.fill('#f-name', '數位帳戶');
    await w.page.fill('#f-balance', '120,000');
    await w.page.getByRole('button', { name: '新增', exact: true }).click();
    await w.page.waitForSelector('.modal-backdrop', { state: 'detached' });
    const s = await w.api.get('/api/summary');
    const bank = s.banks.find((b) => b.bank === '中國信託');
    assert.equal(bank.balance, 120000);
    const row = w.page.locator(`tr[data-bank="${bank.id}"]`);
    await row.locator('td', { hasText: '120,000' }).first().waitFor();
    await row.getByRole('button', { name: '登錄餘額' }).click();
    await w.page.fill('#f-date', addDays(w.today, -1));
    await w.page.fill('#f-balance', '99000');
    await w.page.getByRole('button', { name: '登錄', exact: true }).click();
    await w.page.waitForSelector('.modal-backdrop', { state: 'detached' });
    await row.click();
    await waitFor('two balances', async () => (await w.page.locator('[data-testid=balance-history] tbody tr').count()) === 2);

    const bond = s.others.find((o) => o.name === '美國公債 2030');
    await w.page.locator(`tr[data-other="${bond.id}"]`).click();
    await w.page.waitForSelector('[data-testid=value-history]');
    await w.shot('holdings');
  },

  async settings(w) {
    await open(w, '#/settings');
    await w.page.fill('#fee-discount', 'abc');
    await w.page.getByRole('button', { name: '儲存', exact: true }).click();
    await w.page.getByText('手續費折數請填數字，例如 2.8').waitFor();
    await w.page.fill('#fee-discount', '２．５');
    await w.page.fill('#fee-min', '1');
    await w.page.getByRole('button', { name: '儲存', exact: true }).click();
    await waitFor('the fee settings', async () => {
      const f = (await w.api.get('/api/summary')).fees;
      return f.discount === 0.25 && f.min_fee === 1;
    });

    await w.page.fill('#price-code', '2303');
    await w.page.fill('#price-value', '51.2');
    await w.page.getByRole('button', { name: '儲存價格' }).click();
    await w.page.getByText('已儲存價格').waitFor();

    // A development build has no self-update: the server says so.
    await w.page.getByTestId('release-check').click();
    await w.page.getByText('這個版本沒有設定自動更新').first().waitFor();
    await w.shot('settings');
  },

  async narrow(w) {
    for (const hash of ['', '#/stocks', '#/funds', '#/reports']) {
      await open(w, hash);
      await w.page.waitForTimeout(200);
      const width = await w.page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 414, `no sideways scrolling of the page on ${hash || 'overview'} (${width}px)`);
      const box = await w.page.locator('#update-btn').boundingBox();
      assert.ok(box.x + box.width <= 414 && box.y < 80, 'the update control stays in view, top right');
      await w.shot(`narrow-${hash.replace('#/', '') || 'overview'}`);
    }
  },
};

const WIDTH = { narrow: 414 };

// What each scenario needs of the program besides entering a portfolio.
const CORE = ['summary', 'status', 'update', 'crud', 'funds', 'history'];
const NEEDS = {
  trades: ['stock_search'],
  report: ['report', 'report_csv'],
  restore: ['backup', 'restore'],
  funds: ['fund_search'],
  settings: ['fees', 'prices', 'self_update'],
  narrow: ['report'],
};

async function main() {
  const name = process.argv[2];
  if (!scenarios[name]) {
    console.error(`unknown scenario ${name}; one of: ${Object.keys(scenarios).join(', ')}`);
    process.exit(2);
  }
  if (!chromiumAvailable()) {
    console.log('SKIPPED: no Chromium at /usr/bin/chromium');
    process.exit(77);
  }
  let w;
  try {
    w = await world({ width: WIDTH[name], needs: [...CORE, ...(NEEDS[name] ?? [])] });
  } catch (e) {
    if (!(e instanceof Skip)) throw e;
    console.log(`SKIPPED: ${e.message}`);
    process.exit(77);
  }
  try {
    await scenarios[name](w);
    const problems = unexpectedProblems(w);
    assert.deepEqual(problems, [], 'the page logged no errors');
    console.log(`${name}: passed`);
  } catch (e) {
    await w.shot(`FAILED-${name}`).catch(() => {});
    console.error(`${name}: FAILED\n${e.stack ?? e}`);
    console.error(`--- program output ---\n${w.app.output()}`);
    process.exitCode = 1;
  } finally {
    await w.close();
  }
}

await main();
