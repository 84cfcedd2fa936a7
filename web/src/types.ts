// Shapes of the server's JSON answers. Columns read from the database may be
// null where the schema allows it.

export type Num = number | null;

export interface StockTx {
  id: number;
  code: string;
  side: string;
  shares: number;
  price: number;
  fee: Num;
  date: string;
  note: string | null;
  account: string;
}

export interface Position {
  shares: number;
  avg_cost: number;
  cost: number;
  value: number;
  pnl: number;
  realized: number;
  sell_cost: number;
  net_pnl: number;
  dividends: number;
  day_change: number;
  txs: StockTx[];
}

export interface AccountPosition extends Position {
  account: string;
}

export interface StockEntry extends Position {
  code: string;
  name: string;
  price: Num;
  price_date: string | null;
  by_account: AccountPosition[];
}

export interface StockDiv {
  id: number;
  code: string;
  ex_date: string;
  cash_ps: Num;
  stock_per_k: Num;
  shares: Num;
  cash: Num;
  nhi: Num;
  net: Num;
  stock_shares: Num;
  source: string;
  kind: string;
  note: string | null;
  name: string;
}

export interface FundDiv {
  id: number;
  fund_id: number;
  record_date: string;
  ex_date: string | null;
  pay_date: string | null;
  per_unit: Num;
  units: Num;
  currency: string | null;
  amount: Num;
  fx: Num;
  twd: Num;
  net: Num;
  reinvest_units: Num;
  source: string;
  kind: string;
  note: string | null;
}

export interface FundPlan {
  id: number;
  fund_id: number;
  day: number;
  amount: number;
  start_date: string;
  end_date: string | null;
  fee_rate: Num;
}

export interface FundTx {
  id: number;
  fund_id: number;
  plan_id: number | null;
  date: string;
  amount: Num;
  fee: Num;
  nav: Num;
  fx: Num;
  units: Num;
  nav_date: string | null;
  source: string;
  kind: string;
}

export interface FundCalib {
  id: number;
  fund_id: number;
  date: string;
  units: number;
  cost: number;
}

export interface FundEntry {
  id: number;
  code: string | null;
  name: string | null;
  region: string | null;
  currency: string | null;
  note: string | null;
  div_mode: string | null;
  account: string | null;
  units: number;
  cost: number;
  nav: Num;
  nav_date: string | null;
  fx: number;
  value: number;
  pnl: number;
  dividends: number;
  reinvested: number;
  divs: FundDiv[];
  day_change: number;
  plans: FundPlan[];
  calibs: FundCalib[];
  txs: FundTx[];
  missing: string[];
}

export interface Balance {
  id: number;
  account_id: number;
  date: string;
  balance: number;
}

export interface BankEntry {
  id: number;
  bank: string;
  name: string | null;
  currency: string | null;
  note: string | null;
  balance: number;
  balance_date: string | null;
  fx: number;
  value: number;
  history: Balance[];
}

export interface OtherValue {
  id: number;
  other_id: number;
  date: string;
  value: number;
}

export interface OtherEntry {
  id: number;
  category: string | null;
  name: string;
  currency: string | null;
  cost: Num;
  buy_date: string | null;
  face: Num;
  coupon: Num;
  maturity: string | null;
  note: string | null;
  account: string | null;
  current: number;
  value_date: string | null;
  fx: number;
  value: number;
  pnl: number;
  history: OtherValue[];
}

export interface UpdateStatus {
  running: boolean;
  message: string;
  errors: string[];
  finished_at: string | null;
}

export interface ReleaseStatus {
  state: 'idle' | 'checking' | 'uptodate' | 'downloading' | 'ready' | 'error' | 'applying' | string;
  current: string;
  latest: string | null;
  notes: string;
  error: string;
  enabled: boolean;
}

export interface Totals {
  stock: number;
  fund: number;
  bank: number;
  other: number;
}

export interface Summary {
  today: string;
  total: number;
  totals: Totals;
  invest_cost: number;
  invest_pnl: number;
  dividends: number;
  stock_dividends: number;
  fund_dividends: number;
  day_change: number;
  stocks: StockEntry[];
  dividend_list: StockDiv[];
  funds: FundEntry[];
  banks: BankEntry[];
  others: OtherEntry[];
  warnings: string[];
  account_labels: string[];
  stock_accounts: string[];
  fees: { discount: number; min_fee: number };
  last_update: string | null;
  update: UpdateStatus;
  app: ReleaseStatus;
}

export interface StatusAnswer {
  update: UpdateStatus;
  last_update: string | null;
  app: ReleaseStatus;
}

export interface HistoryRow {
  stock: number;
  fund: number;
  bank: number;
  other: number;
  total: number;
  date: string;
}

export interface ReportItem {
  key: string;
  type: string;
  type_name: string;
  name: string | null;
  account: string;
  start: number;
  end: number;
  change: number;
  net_in: number | null;
  income: number;
  pnl: number | null;
}

export interface Report {
  start: string;
  end: string;
  scope: string;
  items: ReportItem[];
  columns: { key: string; name: string | null; account: string }[];
  daily: { date: string; total: number; values: number[] }[];
  totals: {
    start: number;
    end: number;
    change: number;
    net_in: number;
    income: number;
    pnl: number;
    bank_change: number;
  };
}

export interface Security {
  code: string;
  name: string;
  market: string;
}

export interface FundHit {
  code: string;
  name: string;
  region: string;
}

export interface Ping {
  app: string;
  version: string;
  pid: number;
  data: string;
}

export type Category = keyof Totals;
