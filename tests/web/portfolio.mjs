// Deterministic portfolios for the browser tests, relative to today: the
// market universe the fixture server answers for, and the user's records,
// entered through the program's own API.
import { addDays, lastWeekday, priceOn } from './fixture_server.mjs';

const FEE_RATE = 0.001425;

function fee(code, shares, price, side) {
  const value = shares * price;
  const f = Math.max(20, Math.ceil(value * FEE_RATE * 0.28));
  if (side === 'buy') return f;
  const tax = code.startsWith('00') ? 0.001 : 0.003;
  return f + Math.floor(value * tax);
}

const RATES = { USD: 0.031061, JPY: 4.62, EUR: 0.02871, CNY: 0.2213, AUD: 0.0472, HKD: 0.2421 };

/** A portfolio of a Taiwanese household investor: every kind of record, a few of each. */
export function smallPortfolio(today) {
  const T = (n) => lastWeekday(addDays(today, -n));
  const securities = [
    { code: '2330', name: '台積電', market: 'TWSE', base: 1050 },
    { code: '0050', name: '元大台灣50', market: 'TWSE', base: 180 },
    { code: '2317', name: '鴻海', market: 'TWSE', base: 200 },
    { code: '3443', name: '創意', market: 'TWSE', base: 1400 },
    { code: '2882', name: '國泰金', market: 'TWSE', base: 60 },
    { code: '2412', name: '中華電', market: 'TWSE', base: 125 },
    { code: '2303', name: '聯電', market: 'TWSE', base: 48 },
    { code: '6488', name: '環球晶', market: 'TPEX', base: 420 },
    { code: '00679B', name: '元大美債20年', market: 'TPEX', base: 28 },
    { code: '8069', name: '元太', market: 'TPEX', base: 250 },
  ];
  const base = Object.fromEntries(securities.map((s) => [s.code, s.base]));
  const trade = (code, side, shares, days, account) => {
    const date = T(days);
    const price = priceOn(code, base[code], date);
    return { code, side, shares, price, fee: fee(code, shares, price, side), date, account, note: '' };
  };
  const trades = [
    trade('2330', 'buy', 1000, 400, '元大證券'),
    trade('2330', 'buy', 500, 250, '國泰證券'),
    trade('2330', 'sell', 300, 50, '元大證券'),
    trade('0050', 'buy', 2000, 380, '元大證券'),
    trade('0050', 'buy', 1000, 200, '元大證券'),
    trade('2317', 'buy', 3000, 330, '國泰證券'),
    trade('3443', 'buy', 100, 150, '元大證券'),
    trade('2882', 'buy', 5000, 390, '國泰證券'),
    trade('2882', 'sell', 5000, 40, '國泰證券'),
    trade('6488', 'buy', 300, 260, '元大證券'),
    trade('00679B', 'buy', 10000, 360, '國泰證券'),
  ];
  const events = [
    { code: '2330', ex_date: T(160), cash: 4.0 },
    { code: '2330', ex_date: T(70), cash: 4.5 },
    { code: '0050', ex_date: T(120), cash: 1.0 },
    { code: '3443', ex_date: T(100), cash: 20 },
    { code: '2882', ex_date: T(140), cash: 3.5 },
    { code: '6488', ex_date: T(80), cash: 8 },
    { code: '00679B', ex_date: T(30), cash: 0.45 },
  ];
  const monthly = (n) => Array.from({ length: n }, (_, i) => {
    const rec = T(15 + 30 * i);
    return { record_date: rec, ex_date: addDays(rec, 1), pay_date: addDays(rec, 7), per_unit: 0.06 };
  }).filter((d) => d.pay_date <= today);
  const funds = [
    {
      code: 'ACTI71', name: '安聯台灣科技基金', region: 'onshore', currency: 'TWD', base: 150, account: '基富通',
      gap: [T(215), T(165)], // holds a deduction day of every calendar: it cannot find a NAV
      plans: [{ day: 6, amount: 5000, start_date: T(420), fee_rate: 0.6 }],
    },
    {
      code: 'ACDD19', name: '安聯收益成長基金-AM穩定月收類股(台幣)', region: 'onshore', currency: 'TWD', base: 9.5, account: '國泰世華',
      dividends: monthly(6),
      txs: [{ date: T(300), amount: 300000, fee: 0 }],
    },
    {
      code: 'TLZF7', name: '安聯主題趨勢基金-AT累積類股(美元)', region: 'offshore', currency: 'USD', base: 33, account: '',
      txs: [{ date: T(25), amount: 100000, fee: 1500, explicit: true }],
    },
  ];
  const banks = [
    { bank: '台灣銀行', name: '活期儲蓄', currency: 'TWD', note: '薪轉', balances: [[T(360), 285000], [T(180), 352100], [T(30), 371500], [T(2), 385620]] },
    { bank: '玉山銀行', name: '美元定存', currency: 'USD', note: '一年期', balances: [[T(200), 12000]] },
  ];
  const others = [
    { category: '債券', name: '美國公債 2030', currency: 'USD', cost: 9850, buy_date: T(500), face: 10000, coupon: 4.25, maturity: '2030-02-15', account: '國泰證券', values: [[T(90), 9950], [T(5), 10120]] },
    { category: '保險', name: '儲蓄險 6年期', currency: 'TWD', cost: 300000, buy_date: T(700), maturity: addDays(T(700), 2191), account: '', values: [] },
  ];
  return { securities, events, funds, rates: RATES, trades, banks, others };
}

/** A large portfolio for load measurements: hundreds of codes, years of plans. */
export function largePortfolio(today, scale = 1) {
  const T = (n) => lastWeekday(addDays(today, -n));
  const securities = [];
  const trades = [];
  const events = [];
  const accounts = ['元大證券', '國泰證券', '富邦證券'];
  const codes = Math.round(160 * scale);
  for (let i = 0; i < codes; i++) {
    const code = String(1101 + i * 41);
    const market = i % 5 === 4 ? 'TPEX' : 'TWSE';
    const b = 20 + ((i * 137) % 900);
    securities.push({ code, name: `測試股份${i + 1}`, market, base: b });
    for (let k = 0; k < 6; k++) {
      const days = 1000 - k * 160 - (i % 30);
      const date = T(days);
      const price = priceOn(code, b, date);
      const side = k === 5 && i % 4 === 0 ? 'sell' : 'buy';
      const shares = side === 'sell' ? 500 : 1000;
      trades.push({ code, side, shares, price, fee: fee(code, shares, price, side), date, account: accounts[(i + k) % 3], note: '' });
    }
    for (let y = 0; y < 3; y++) events.push({ code, ex_date: T(300 + y * 365 - (i % 60)), cash: 1 + (i % 7) * 0.5 });
  }
  const funds = [];
  for (let j = 0; j < Math.round(24 * scale); j++) {
    funds.push({
      code: `TSTF${String(j).padStart(2, '0')}`, name: `測試台灣基金${j + 1}號`, region: 'onshore', currency: 'TWD', base: 10 + j * 3, account: accounts[j % 3],
      plans: [{ day: 5 + (j % 20), amount: 3000 + 1000 * (j % 5), start_date: T(1100), fee_rate: 0.5 }],
      dividends: j % 3 === 0 ? Array.from({ length: 24 }, (_, i) => ({ record_date: T(20 + 30 * i), ex_date: T(19 + 30 * i), pay_date: T(12 + 30 * i), per_unit: 0.05 })) : undefined,
    });
  }
  const banks = [];
  for (let j = 0; j < Math.round(12 * scale); j++)
    banks.push({ bank: `測試銀行${j + 1}`, name: j % 3 ? '活存' : '美元定存', currency: j % 3 ? 'TWD' : 'USD', note: '', balances: Array.from({ length: 24 }, (_, i) => [T(30 * i + 1), 100000 + j * 5000 + i * 1000]) });
  const others = [];
  for (let j = 0; j < Math.round(16 * scale); j++)
    others.push({ category: j % 2 ? '債券' : '保險', name: `測試資產${j + 1}`, currency: j % 4 ? 'TWD' : 'USD', cost: 100000 + j * 1000, buy_date: T(900), face: null, coupon: null, maturity: null, account: accounts[j % 3], values: Array.from({ length: 12 }, (_, i) => [T(60 * i + 3), 100000 + j * 1200 + i * 300]) });
  return { securities, events, funds, rates: RATES, trades, banks, others };
}

/** Enters the user's records of a portfolio through the API. */
export async function enterPortfolio(api, p) {
  for (const t of p.trades) await api.post('/api/stock_tx', t);
  const fundIds = {};
  for (const f of p.funds) {
    await api.post('/api/funds', { code: f.code, name: f.name, region: f.region, account: f.account });
  }
  const s = await api.get('/api/summary');
  for (const e of s.funds) fundIds[e.code] = e.id;
  for (const f of p.funds) {
    const id = fundIds[f.code];
    for (const plan of f.plans ?? []) await api.post('/api/fund_plans', { fund_id: id, ...plan });
    for (const tx of f.txs ?? []) {
      const row = { fund_id: id, date: tx.date, amount: tx.amount, fee: tx.fee, kind: 'buy' };
      if (tx.explicit) {
        const nav = priceOn(f.code, f.base, tx.date);
        const fx = Math.round((1 / p.rates[f.currency]) * 1e4) / 1e4;
        Object.assign(row, { nav, fx, nav_date: tx.date, units: Math.round(((tx.amount - tx.fee) / (nav * fx)) * 1e4) / 1e4 });
      } else {
        row.nav = priceOn(f.code, f.base, tx.date);
      }
      await api.post('/api/fund_tx', row);
    }
  }
  for (const b of p.banks) {
    const { id } = await api.post('/api/accounts', { bank: b.bank, name: b.name, currency: b.currency, note: b.note });
    for (const [date, balance] of b.balances) await api.post('/api/balances', { account_id: id, date, balance });
  }
  for (const o of p.others) {
    const { values, ...fields } = o;
    const { id } = await api.post('/api/others', fields);
    for (const [date, value] of values) await api.post('/api/other_values', { other_id: id, date, value });
  }
  return { fundIds };
}
