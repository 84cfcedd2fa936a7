// Application state shared by the pages: the portfolio summary, the state of
// the market data update and of the release check, and the toasts.
import { useEffect, useState } from 'preact/hooks';
import { api, errorText } from './api';
import type { Ping, ReleaseStatus, StatusAnswer, Summary, UpdateStatus } from './types';

export interface Toast {
  id: number;
  kind: 'ok' | 'error' | 'info';
  text: string;
}

export interface State {
  summary: Summary | null;
  summaryError: string | null;
  loading: boolean;
  /** Bumped after every change of records, so pages refetch what they derived. */
  revision: number;
  update: UpdateStatus | null;
  lastUpdate: string | null;
  release: ReleaseStatus | null;
  /** True once an update run was seen running in this page's life. */
  sawRun: boolean;
  /** A release being installed: the program ends and its new version starts. */
  restart: Restart | null;
  toasts: Toast[];
}

/**
 * The steps of an install as the page sees them: the old program still
 * answers ("installing"), it has ended and the new one is awaited
 * ("restarting"), or the new one has not answered on this address for a while
 * ("elsewhere": it may have started on another port of its range).
 */
export interface Restart {
  phase: 'installing' | 'restarting' | 'elsewhere';
  version: string | null;
}

let state: State = {
  summary: null,
  summaryError: null,
  loading: false,
  revision: 0,
  update: null,
  lastUpdate: null,
  release: null,
  sawRun: false,
  restart: null,
  toasts: [],
};

const listeners = new Set<() => void>();

function set(patch: Partial<State>): void {
  state = { ...state, ...patch };
  for (const l of listeners) l();
}

export function getState(): State {
  return state;
}

export function useStore(): State {
  const [, force] = useState(0);
  useEffect(() => {
    const l = () => force((n) => n + 1);
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  }, []);
  return state;
}

let toastSeq = 0;

export function toast(text: string, kind: Toast['kind'] = 'ok', ms = 4000): void {
  const id = ++toastSeq;
  set({ toasts: [...state.toasts, { id, kind, text }] });
  setTimeout(() => dismissToast(id), kind === 'error' ? Math.max(ms, 8000) : ms);
}

export function dismissToast(id: number): void {
  set({ toasts: state.toasts.filter((t) => t.id !== id) });
}

export function toastError(e: unknown): void {
  toast(errorText(e), 'error');
}

function applyStatus(s: StatusAnswer | Summary): void {
  const update = s.update;
  const wasRunning = state.update?.running ?? false;
  set({
    update,
    lastUpdate: s.last_update,
    release: s.app,
    sawRun: state.sawRun || update.running,
  });
  if (wasRunning && !update.running) void refresh();
  schedulePoll();
}

let refreshing: Promise<void> | null = null;
let refreshAgain = false;

/** Reloads the summary; calls during a load are folded into one more load. */
export function refresh(): Promise<void> {
  if (refreshing) {
    refreshAgain = true;
    return refreshing;
  }
  set({ loading: true });
  refreshing = (async () => {
    do {
      refreshAgain = false;
      try {
        const s = await api.summary();
        performance.mark('zentavo:summary-received');
        set({ summary: s, summaryError: null, revision: state.revision + 1 });
        applyStatus(s);
      } catch (e) {
        set({ summaryError: errorText(e) });
      }
    } while (refreshAgain);
    set({ loading: false });
    refreshing = null;
  })();
  return refreshing;
}

// Status polling: quickly while something runs in the background, else
// now and then so that a release found by the periodic check shows up.
let pollTimer: ReturnType<typeof setTimeout> | null = null;
/** Until then the status is polled quickly even though nothing is seen running yet. */
let watchUntil = 0;

function busy(): boolean {
  const r = state.release?.state;
  return Boolean(state.update?.running) || r === 'checking' || r === 'downloading' || r === 'applying' || Date.now() < watchUntil;
}

/**
 * Polls the status quickly for a while: a release check started on request
 * runs on its own thread, so the first status after the request may not show
 * it yet.
 */
export function watchStatus(ms = 5000): void {
  watchUntil = Date.now() + ms;
}

function schedulePoll(): void {
  if (pollTimer) clearTimeout(pollTimer);
  pollTimer = null;
  // While a release is installed the program goes away: the restart is followed by ping alone.
  if (state.restart) return;
  pollTimer = setTimeout(pollStatus, busy() ? 1000 : 60000);
}

export async function pollStatus(): Promise<void> {
  if (pollTimer) {
    clearTimeout(pollTimer);
    pollTimer = null;
  }
  if (state.restart) return;
  try {
    applyStatus(await api.status());
  } catch {
    schedulePoll();
  }
}

export async function startUpdate(): Promise<void> {
  try {
    const r = await api.startUpdate();
    if (!r.started) toast('更新已在進行中', 'info');
    set({ sawRun: true });
  } catch (e) {
    toastError(e);
  }
  await pollStatus();
}

/** Runs a change, then reloads the summary; errors become toasts and are rethrown. */
export async function mutate<T>(op: () => Promise<T>, done?: string): Promise<T> {
  const r = await op();
  if (done) toast(done);
  await refresh();
  return r;
}

// ---- installing a release ----

/** The state line of the release panel and the header while a release is installed. */
export const RESTART_TEXTS: Record<Restart['phase'], string> = {
  installing: '正在安裝新版本…',
  restarting: '正在重新啟動程式…',
  elsewhere: '新版本沒有在這個網址回應',
};

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Kept over the reload that the new version's start causes: the version installed. */
const INSTALLED_KEY = 'zentavo:installed';
/** Silence on this address after which the new version is taken to be elsewhere. */
const ELSEWHERE_MS = 45000;
/** How long the old program may keep answering after it accepted the install. */
const OLD_STAYS_MS = 60000;
/** How long to keep looking for the new version at all. */
const GIVE_UP_MS = 600000;

async function pingOrNull(): Promise<Ping | null> {
  try {
    return await api.ping();
  } catch {
    return null;
  }
}

/**
 * Installs the ready release: the program backs up its database, hands over to
 * its swap script and ends; the script starts the new version, usually on the
 * same port. The page follows that with ping and reloads once a new process
 * serving the same data answers. Failures of the request itself are thrown.
 */
export async function installRelease(version: string | null): Promise<void> {
  const old = await pingOrNull();
  await api.applyRelease();
  try {
    sessionStorage.setItem(INSTALLED_KEY, version ?? '');
  } catch {
    /* storage switched off: the page still reloads */
  }
  set({ restart: { phase: 'installing', version } });
  schedulePoll();
  void followRestart(old);
}

async function followRestart(old: Ping | null): Promise<void> {
  const started = Date.now();
  let goneAt: number | null = null;
  for (;;) {
    await sleep(goneAt === null ? 500 : 1000);
    const p = await pingOrNull();
    const now = Date.now();
    const ours = p !== null && (old === null || (p.app === old.app && p.data === old.data));
    if (ours) {
      const isOld = old !== null ? p.pid === old.pid : goneAt === null;
      if (!isOld) {
        location.reload();
        return;
      }
      // The old program still runs. It ends half a second after its answer,
      // so a long wait means the install did not go ahead.
      if (now - started > OLD_STAYS_MS) {
        forgetInstall();
        set({ restart: null });
        toast('程式沒有結束，新版本沒有安裝，請稍後再試', 'error');
        void pollStatus();
        return;
      }
      continue;
    }
    // Nothing answers here, or another program does (one that serves other data).
    if (goneAt === null) goneAt = now;
    const elsewhere = state.restart?.phase === 'elsewhere' || p !== null || now - goneAt > ELSEWHERE_MS;
    const phase = elsewhere ? 'elsewhere' : 'restarting';
    if (state.restart?.phase !== phase) set({ restart: { phase, version: state.restart?.version ?? null } });
    if (now - goneAt > GIVE_UP_MS) return;
  }
}

function forgetInstall(): void {
  try {
    sessionStorage.removeItem(INSTALLED_KEY);
  } catch {
    /* nothing kept */
  }
}

/** After the reload that ends an install: says which version now runs. */
export async function reportInstall(): Promise<void> {
  let version: string | null = null;
  try {
    version = sessionStorage.getItem(INSTALLED_KEY);
  } catch {
    return;
  }
  if (version === null) return;
  forgetInstall();
  const p = await pingOrNull();
  if (!p) return;
  if (!version || p.version === version) toast(`已更新為 ${p.version}`, 'ok', 8000);
  else toast(`新版本沒有安裝成功，目前仍是 ${p.version}，請稍後再安裝一次`, 'error');
}
