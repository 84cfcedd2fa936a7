// A local stand-in for every outside service the program reads (exchanges,
// fund site, exchange rates, release server), answering in the real formats
// with deterministic data generated for a given universe of securities and
// funds, relative to today's date. Tests can slow it down or make a service
// fail.
import http from 'node:http';
import { execFileSync } from 'node:child_process';

// ---- dates ----

export function iso(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function parseIso(s) {
  const [y, m, d] = s.split('-').map(Number);
  return new Date(y, m - 1, d);
}

export function addDays(s, n) {
  const d = parseIso(s);
  d.setDate(d.getDate() + n);
  return iso(d);
}

export function todayIso() {
  return iso(new Date());
}

const isWeekday = (s) => {
  const w = parseIso(s).getDay();
  return w !== 0 && w !== 6;
};

/** The last weekday on or before the date. */
export function lastWeekday(s) {
  let d = s;
  while (!isWeekday(d)) d = addDays(d, -1);
  return d;
}

const roc = (s) => {
  const [y, m, d] = s.split('-');
  return { y: String(Number(y) - 1911), m, d };
};

const compact = (s) => s.replaceAll('-', '');

// ---- deterministic market data ----

function hash(text) {
  let h = 2166136261;
  for (const c of text) h = Math.imul(h ^ c.codePointAt(0), 16777619);
  return (h >>> 0) / 4294967296;
}

const EPOCH = Date.UTC(2020, 0, 1);
const dayIndex = (s) => Math.round((Date.UTC(...s.split('-').map((v, i) => Number(v) - (i === 1 ? 1 : 0))) - EPOCH) / 86400000);

/** Close of a stock (or NAV of a fund) on a day: a smooth wave around its base. */
export function priceOn(code, base, date) {
  const t = dayIndex(date);
  const ph = hash(code) * 6.28;
  const v = base * (1 + 0.16 * Math.sin(t / 37 + ph) + 0.05 * Math.sin(t / 7.3 + 2 * ph) + 0.00025 * (t - 2200));
  return Math.max(0.01, Math.round(v * 100) / 100);
}

const fmt2 = (n) => n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const fmtInt = (n) => Math.round(n).toLocaleString('en-US');

// ---- Big5 text (the fund site's encoding), through the system's iconv ----

const big5Cache = new Map();
function big5(text) {
  let b = big5Cache.get(text);
  if (!b) {
    b = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'BIG5'], { input: Buffer.from(text, 'utf8') });
    big5Cache.set(text, b);
  }
  return b;
}

function page(cells) {
  // A page with the clutter of a real one: a script, a banner, nested tables.
  const rows = cells.map((r) => `<tr>${r.map((c) => `<td>${c}</td>`).join('')}</tr>`).join('\n');
  return `<html><head><script>var ad = "<td>x</td>";</script></head><body><div>&nbsp;廣告</div><table><tr><td><table>\n${rows}\n</table></td></tr></table></body></html>`;
}

// ---- the server ----

/**
 * universe: {
 *   securities: [{ code, name, market: 'TWSE'|'TPEX', base }],
 *   events: [{ code, ex_date, cash }],            // cash dividend per share
 *   funds: [{ code, name, region, currency, base, gap?: [fromIso, toIso], dividends?: [{record_date, ex_date, pay_date, per_unit}] }],
 *   rates: { USD: 0.031, ... }                   // units of currency per TWD
 * }
 */
export async function startFixtureServer(universe) {
  const state = {
    delayMs: 0,
    fail: new Set(), // service names answering 500: fx, list, month, events, detail, fund
    requests: [],
  };
  const byCode = new Map(universe.securities.map((s) => [s.code, s]));
  const fundByCode = new Map(universe.funds.map((f) => [f.code, f]));

  function tradingDays(from, to) {
    const out = [];
    for (let d = from; d <= to; d = addDays(d, 1)) if (isWeekday(d)) out.push(d);
    return out;
  }

  function navDays(f, from, to) {
    return tradingDays(from, to).filter((d) => !(f.gap && d >= f.gap[0] && d <= f.gap[1]));
  }

  const routes = [
    [
      '/v1/exchangeReport/STOCK_DAY_ALL',
      'list',
      () => {
        const day = lastWeekday(todayIso());
        const r = roc(day);
        return json(
          universe.securities
            .filter((s) => s.market === 'TWSE')
            .map((s) => {
              const c = priceOn(s.code, s.base, day);
              return {
                Date: `${r.y}${r.m}${r.d}`,
                Code: s.code,
                Name: s.name,
                TradeVolume: '1000000',
                TradeValue: String(Math.round(c * 1000000)),
                OpeningPrice: c.toFixed(2),
                HighestPrice: c.toFixed(2),
                LowestPrice: c.toFixed(2),
                ClosingPrice: c.toFixed(2),
                Change: '0.0000',
                Transaction: '1000',
              };
            }),
        );
      },
    ],
    [
      '/openapi/v1/tpex_mainboard_daily_close_quotes',
      'list',
      () => {
        const day = lastWeekday(todayIso());
        const r = roc(day);
        return json(
          universe.securities
            .filter((s) => s.market === 'TPEX')
            .map((s) => ({
              Date: `${r.y}${r.m}${r.d}`,
              SecuritiesCompanyCode: s.code,
              CompanyName: s.name,
              Close: priceOn(s.code, s.base, day).toFixed(2),
              Change: '+0.00',
            })),
        );
      },
    ],
    [
      '/exchangeReport/STOCK_DAY',
      'month',
      (q) => {
        const s = byCode.get(q.get('stockNo'));
        const days = s ? monthDays(q.get('date')) : [];
        if (!days.length) return json({ stat: '很抱歉，沒有符合條件的資料!', total: 0 });
        const r0 = roc(days[0]);
        return json({
          stat: 'OK',
          date: q.get('date'),
          title: `${r0.y}年${r0.m}月 ${s.code} ${s.name}           各日成交資訊`,
          fields: ['日期', '成交股數', '成交金額', '開盤價', '最高價', '最低價', '收盤價', '漲跌價差', '成交筆數', '註記'],
          data: days.map((d) => {
            const c = priceOn(s.code, s.base, d);
            const r = roc(d);
            return [`${r.y}/${r.m}/${r.d}`, '1,234,567', fmtInt(c * 1234567), fmt2(c), fmt2(c), fmt2(c), fmt2(c), ' 0.00', '1,234', ''];
          }),
        });
      },
    ],
    [
      '/www/zh-tw/afterTrading/tradingStock',
      'month',
      (q) => {
        const s = byCode.get(q.get('code'));
        const days = s ? monthDays(q.get('date').replaceAll('/', '')) : [];
        return json({
          tables: [
            {
              title: '個股日成交資訊',
              data: days.map((d) => {
                const c = priceOn(s.code, s.base, d);
                const r = roc(d);
                return [`${r.y}/${r.m}/${r.d}`, '1,234', fmtInt(c * 1234), fmt2(c), fmt2(c), fmt2(c), fmt2(c), '0.00', '321'];
              }),
              fields: ['日 期', '成交張數', '成交仟元', '開盤', '最高', '最低', '收盤', '漲跌', '筆數'],
              totalCount: days.length,
            },
          ],
          code: q.get('code'),
          stat: 'ok',
        });
      },
    ],
    [
      '/rwd/zh/exRight/TWT49U',
      'events',
      (q) => {
        const from = isoOf(q.get('startDate'));
        const to = isoOf(q.get('endDate'));
        const rows = universe.events
          .filter((e) => byCode.get(e.code)?.market === 'TWSE' && e.ex_date >= from && e.ex_date <= to)
          .map((e) => {
            const s = byCode.get(e.code);
            const r = roc(e.ex_date);
            const before = priceOn(s.code, s.base, addDays(e.ex_date, -1));
            return [`${r.y}年${r.m}月${r.d}日`, e.code, s.name, fmt2(before), fmt2(before - e.cash), e.cash.toFixed(6), '息', fmt2(before * 1.1), fmt2(before * 0.9), fmt2(before - e.cash), fmt2(before - e.cash), `${e.code},${compact(e.ex_date)}`, '', '', ''];
          });
        return json({ stat: 'OK', fields: ['資料日期', '股票代號', '股票名稱'], data: rows, strDate: compact(from), endDate: compact(to) });
      },
    ],
    ['/rwd/zh/exRight/TWT49UDetail', 'detail', () => json({ stat: '查無相關資料' })],
    [
      '/www/zh-tw/bulletin/exDailyQ',
      'events',
      (q) => {
        const from = q.get('startDate').replaceAll('/', '-');
        const to = q.get('endDate').replaceAll('/', '-');
        const rows = universe.events
          .filter((e) => byCode.get(e.code)?.market === 'TPEX' && e.ex_date >= from && e.ex_date <= to)
          .map((e) => {
            const s = byCode.get(e.code);
            const r = roc(e.ex_date);
            const before = priceOn(s.code, s.base, addDays(e.ex_date, -1));
            const c6 = e.cash.toFixed(6);
            return [`${r.y}/${r.m}/${r.d}`, e.code, `${s.name}        `, fmt2(before), fmt2(before - e.cash), '0.000000', c6, c6, '除息', fmt2(before * 1.1), fmt2(before * 0.9), fmt2(before - e.cash), fmt2(before - e.cash), e.cash.toFixed(8), '0.00000000', '0', '0.00', '0', '0', '0', '0.00000000'];
          });
        return json({ date: `${compact(from)}~${compact(to)}`, tables: [{ title: '', totalCount: rows.length, data: rows, summary: [], notes: [] }], stat: 'ok' });
      },
    ],
    [
      '/v6/latest/TWD',
      'fx',
      () => json({ result: 'success', base_code: 'TWD', rates: { TWD: 1, ...universe.rates } }),
    ],
    [
      '/funddj/djjson/YFundSearchJSON.djjson',
      'fund',
      (q) => {
        const text = q.get('q') ?? '';
        const hits = universe.funds.filter((f) => f.name.includes(text) || f.code.includes(text));
        return body(big5(hits.map((f) => `${f.code}|${f.name}|${f.region === 'onshore' ? '1' : '2'},`).join('')), 'text/plain; charset=big5');
      },
    ],
    ['/funddj/yp/yp011000.djhtm', 'fund', (q) => fundInfo(q)],
    ['/funddj/yp/yp011001.djhtm', 'fund', (q) => fundInfo(q)],
    ['/funddj/yp/funddividend.djhtm', 'fund', (q) => fundDividends(q)],
    ['/funddj/yp/wb05.djhtm', 'fund', (q) => fundDividends(q)],
    [
      '/funddj/bcd/tBCDNavList.djbcd',
      'fund',
      (q) => {
        const f = fundByCode.get(q.get('a'));
        if (!f) return body(Buffer.from(''), 'text/plain');
        const from = isoOf(q.get('B'));
        const to = isoOf(q.get('C'));
        const days = navDays(f, from, to);
        return body(Buffer.from(`${days.map(compact).join(',')} ${days.map((d) => priceOn(f.code, f.base, d).toFixed(2)).join(',')}<!-- nav -->`), 'text/plain; charset=utf-8');
      },
    ],
    [
      '/funddj/yp/yp010001.djhtm',
      'fund',
      (q) => {
        const f = fundByCode.get(q.get('a'));
        if (!f) return html(page([['查無資料']]));
        const days = navDays(f, addDays(todayIso(), -42), todayIso()).slice(-30);
        const last = days[days.length - 1];
        const nav = (d) => priceOn(f.code, f.base, d).toFixed(4);
        const rows = [
          ['淨值日期', '最新淨值', '漲跌', '漲跌幅', '幣別'],
          [last.replaceAll('-', '/'), nav(last)],
          ['近30日淨值'],
          ...days
            .slice(0, -1)
            .reverse()
            .map((d) => [d.slice(5).replace('-', '/'), nav(d), '0.05']),
        ];
        return html(page(rows));
      },
    ],
  ];

  function monthDays(yyyymm01) {
    const y = yyyymm01.slice(0, 4);
    const m = yyyymm01.slice(4, 6);
    const first = `${y}-${m}-01`;
    const last = iso(new Date(Number(y), Number(m), 0));
    const end = last < todayIso() ? last : todayIso();
    return first > end ? [] : tradingDays(first, end);
  }

  function isoOf(compactDate) {
    return `${compactDate.slice(0, 4)}-${compactDate.slice(4, 6)}-${compactDate.slice(6, 8)}`;
  }

  function fundInfo(q) {
    const f = fundByCode.get(q.get('a'));
    if (!f) return html(page([['查無此基金']]));
    const names = { TWD: '新台幣', USD: '美元', EUR: '歐元', JPY: '日圓' };
    return html(page([['基金名稱', f.name], ['計價幣別', names[f.currency] ?? '新台幣'], ['成立日期', '2010/01/04']]));
  }

  function fundDividends(q) {
    const f = fundByCode.get(q.get('a'));
    const rows = [['配息基準日', '除息日', '發放日', '狀態', '每單位分配金額', '年化配息率%', '幣別']];
    for (const d of f?.dividends ?? []) rows.push([d.record_date.replaceAll('-', '/'), d.ex_date.replaceAll('-', '/'), d.pay_date.replaceAll('-', '/'), '已發放', String(d.per_unit), '4.10', f.currency === 'USD' ? '美元' : '新台幣']);
    return html(page(rows));
  }

  const json = (v) => ({ status: 200, type: 'application/json; charset=utf-8', data: Buffer.from(JSON.stringify(v)) });
  const body = (data, type) => ({ status: 200, type, data });
  const html = (text) => body(big5(text), 'text/html; charset=big5');

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://fixture');
    state.requests.push(url.pathname + url.search);
    const route = routes.find(([p]) => p === url.pathname);
    const answer = () => {
      if (!route) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      const [, service, handler] = route;
      if (state.fail.has(service)) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end('fixture failure');
        return;
      }
      let out;
      try {
        out = handler(url.searchParams);
      } catch (e) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(e));
        return;
      }
      res.writeHead(out.status, { 'Content-Type': out.type, 'Content-Length': out.data.length });
      res.end(out.data);
    };
    if (state.delayMs) setTimeout(answer, state.delayMs);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    state,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
