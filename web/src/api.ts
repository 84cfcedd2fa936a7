// Every call to the program's JSON API goes through here: bodies are JSON
// objects, and a failed request becomes an ApiFailure carrying the server's
// own `error` text, which the pages show as it is.
import type {
  FundHit,
  HistoryRow,
  Ping,
  Report,
  Security,
  StatusAnswer,
  Summary,
} from './types';

export class ApiFailure extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
  }
}

const OFFLINE = '無法連線到 Zentavo，請確認程式仍在執行';

async function readAnswer(res: Response): Promise<unknown> {
  const text = await res.text();
  let data: unknown = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!res.ok) {
    const err = data && typeof data === 'object' && 'error' in data ? String((data as { error: unknown }).error) : '';
    throw new ApiFailure(err || `伺服器回應錯誤（HTTP ${res.status}）`, res.status);
  }
  return data;
}

export async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method, headers: { Accept: 'application/json' } };
  if (method !== 'GET' && method !== 'DELETE') {
    init.headers = { Accept: 'application/json', 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body ?? {});
  }
  let res: Response;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiFailure(OFFLINE, 0);
  }
  return (await readAnswer(res)) as T;
}

/** Sends a file's raw bytes (the restore upload). */
export async function upload<T>(path: string, bytes: ArrayBuffer): Promise<T> {
  let res: Response;
  try {
    res = await fetch(path, {
      method: 'POST',
      headers: { Accept: 'application/json', 'Content-Type': 'application/octet-stream' },
      body: bytes,
    });
  } catch {
    throw new ApiFailure(OFFLINE, 0);
  }
  return (await readAnswer(res)) as T;
}

export function query(params: Record<string, string | number | undefined | null>): string {
  const parts: string[] = [];
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '') continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

export type Table =
  | 'stock_tx'
  | 'stock_div'
  | 'fund_div'
  | 'fund_plans'
  | 'fund_tx'
  | 'fund_calib'
  | 'accounts'
  | 'balances'
  | 'others'
  | 'other_values';

export type Fields = Record<string, unknown>;

declare global {
  interface Window {
    __zentavoSummary?: Promise<Response>;
  }
}

/** The summary; the first call takes the request that the page started early. */
async function summary(): Promise<Summary> {
  const early = window.__zentavoSummary;
  if (early) {
    window.__zentavoSummary = undefined;
    try {
      return (await readAnswer(await early)) as Summary;
    } catch (e) {
      if (e instanceof ApiFailure) throw e;
      // The early request failed on the network: ask again below.
    }
  }
  return request<Summary>('GET', '/api/summary');
}

export const api = {
  summary,
  status: () => request<StatusAnswer>('GET', '/api/status'),
  history: (days: number) => request<HistoryRow[]>('GET', `/api/history${query({ days })}`),
  report: (start: string, end: string, scope: string) =>
    request<Report>('GET', `/api/report${query({ start, end, scope })}`),
  ping: () => request<Ping>('GET', '/api/ping'),
  startUpdate: () => request<{ started: boolean }>('POST', '/api/update'),

  create: (table: Table, fields: Fields) => request<{ id: number }>('POST', `/api/${table}`, fields),
  change: (table: Table, id: number, fields: Fields) => request<{ ok: true }>('PUT', `/api/${table}/${id}`, fields),
  remove: (table: Table, id: number) =>
    request<{ ok: true; skipped?: boolean }>('DELETE', `/api/${table}/${id}`),

  stockLookup: (code: string) => request<Security | null>('GET', `/api/stock/lookup${query({ code })}`),
  stockSearch: (q: string) => request<Security[]>('GET', `/api/stock/search${query({ q })}`),
  fundSearch: (q: string) => request<FundHit[]>('GET', `/api/fund/search${query({ q })}`),
  addFund: (fields: Fields) => request<{ ok: true; currency: string }>('POST', '/api/funds', fields),
  changeFund: (id: number, fields: Fields) => request<{ ok: true }>('PUT', `/api/funds/${id}`, fields),
  removeFund: (id: number) => request<{ ok: true }>('DELETE', `/api/funds/${id}`),

  manualPrice: (fields: Fields) => request<{ ok: true }>('POST', '/api/prices', fields),
  fees: (discount: string, min_fee: string) =>
    request<{ ok: true }>('POST', '/api/settings/fees', { discount, min_fee }),
  restore: (bytes: ArrayBuffer) => upload<{ ok: true; previous: string }>('/api/restore', bytes),
  checkRelease: () => request<{ ok: true }>('POST', '/api/self-update/check'),
  applyRelease: () => request<{ ok: true }>('POST', '/api/self-update/apply'),
};

export function reportCsvUrl(start: string, end: string, scope: string, kind: 'items' | 'daily'): string {
  return `/api/report.csv${query({ start, end, scope, kind })}`;
}

export const BACKUP_URL = '/api/backup';

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
