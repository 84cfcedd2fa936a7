// Number and date presentation. Amounts are TWD unless a currency is named;
// gains are red and losses green, as Taiwanese investors read them.

const intFmt = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
const fmtCache = new Map<string, Intl.NumberFormat>();

function fmt(min: number, max: number): Intl.NumberFormat {
  const key = `${min}:${max}`;
  let f = fmtCache.get(key);
  if (!f) {
    f = new Intl.NumberFormat('en-US', { minimumFractionDigits: min, maximumFractionDigits: max });
    fmtCache.set(key, f);
  }
  return f;
}

export const DASH = '—';

function isNum(n: unknown): n is number {
  return typeof n === 'number' && Number.isFinite(n);
}

/** Whole TWD with thousands separators: 1,234,567. */
export function money(n: unknown): string {
  if (!isNum(n)) return DASH;
  const r = Math.round(n);
  return intFmt.format(r === 0 ? 0 : r);
}

/** A change with its sign: +1,234 / -1,234 / 0. */
export function signedMoney(n: unknown): string {
  if (!isNum(n)) return DASH;
  const r = Math.round(n);
  if (r === 0) return '0';
  return (r > 0 ? '+' : '') + intFmt.format(r);
}

/** An amount with up to `max` decimals (foreign currencies, fees). */
export function amount(n: unknown, min = 0, max = 2): string {
  if (!isNum(n)) return DASH;
  return fmt(min, max).format(n);
}

/** Shares and fund units: whole numbers plainly, fractions up to 4 decimals. */
export function qty(n: unknown, max = 4): string {
  if (!isNum(n)) return DASH;
  return fmt(0, max).format(n);
}

/** Prices and NAVs: at least 2, at most 4 decimals. */
export function price(n: unknown): string {
  if (!isNum(n)) return DASH;
  return fmt(2, 4).format(n);
}

export function rate(n: unknown): string {
  if (!isNum(n)) return DASH;
  return fmt(2, 4).format(n);
}

export function percent(n: unknown, digits = 2): string {
  if (!isNum(n)) return DASH;
  const v = n * 100;
  const s = fmt(digits, digits).format(Math.abs(v));
  if (Number(s) === 0) return fmt(digits, digits).format(0) + '%';
  return (v > 0 ? '+' : '-') + s + '%';
}

/** Share of a whole, without a sign. */
export function share(part: number, whole: number): string {
  if (!whole) return DASH;
  return fmt(1, 1).format((part / whole) * 100) + '%';
}

/** CSS class for a gain (red) or a loss (green). */
export function tone(n: unknown): string {
  if (!isNum(n)) return '';
  const r = Math.round(n * 100);
  return r > 0 ? 'up' : r < 0 ? 'down' : '';
}

export function text(s: unknown): string {
  if (s === null || s === undefined || s === '') return DASH;
  return String(s);
}

function pad(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** A local date as YYYY-MM-DD. */
export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function todayIso(): string {
  return isoDate(new Date());
}

export function addDays(iso: string, days: number): string {
  const [y, m, d] = iso.split('-').map(Number);
  const t = new Date(y, m - 1, d + days);
  return isoDate(t);
}

export function isIsoDate(s: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(s)) return false;
  const [y, m, d] = s.split('-').map(Number);
  const t = new Date(y, m - 1, d);
  return t.getFullYear() === y && t.getMonth() === m - 1 && t.getDate() === d;
}

/** Compact axis labels: 1.2億, 3,400萬, 12萬. */
export function compactTwd(n: number): string {
  const a = Math.abs(n);
  if (a >= 1e8) return `${fmt(0, 2).format(n / 1e8)}億`;
  if (a >= 1e4) return `${intFmt.format(Math.round(n / 1e4))}萬`;
  return intFmt.format(n);
}

export const SOURCE_LABELS: Record<string, string> = {
  auto: '自動',
  edited: '已修改',
  manual: '手動',
};

export const REGION_LABELS: Record<string, string> = {
  onshore: '境內',
  offshore: '境外',
};

export const CATEGORY_LABELS = {
  stock: '股票',
  fund: '基金',
  bank: '銀行存款',
  other: '債券與其他',
} as const;

export const CATEGORY_COLORS = {
  stock: '#3867d6',
  fund: '#f08c2e',
  bank: '#20a39e',
  other: '#8e6cc9',
} as const;
