// Fee hint for the trade form: the broker fee (0.1425% times the discount,
// rounded up, at least the minimum fee), plus the transaction tax on a sale.

const FEE_RATE = 0.001425;
const BOND_ETF_TAX_FREE_UNTIL = '2026-12-31';

export function taxRate(code: string, date: string): number {
  const c = code.normalize('NFKC').trim().toUpperCase();
  if (c.startsWith('00') || c.startsWith('02')) {
    if (c.endsWith('B') && date <= BOND_ETF_TAX_FREE_UNTIL) return 0;
    return 0.001;
  }
  return 0.003;
}

export function brokerFee(value: number, fees: { discount: number; min_fee: number }): number {
  if (!(value > 0)) return 0;
  const raw = value * FEE_RATE * fees.discount;
  return Math.max(fees.min_fee, Math.ceil(Number(raw.toFixed(6))));
}

/** The estimated fee of a trade, or null while shares or price are missing. */
export function sellEstimate(
  code: string,
  shares: number,
  price: number,
  side: string,
  date: string,
  fees: { discount: number; min_fee: number },
): number | null {
  if (!(shares > 0) || !(price > 0)) return null;
  const value = shares * price;
  const fee = brokerFee(value, fees);
  if (side === 'buy') return fee;
  return fee + Math.floor(value * taxRate(code, date));
}
