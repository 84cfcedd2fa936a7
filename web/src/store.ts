// Application state shared by the pages: the portfolio summary, the state of
// the market data update and of the release check, and the toasts.
import { useEffect, useState } from 'preact/hooks';
import { api, errorText } from './api';
import type { ReleaseStatus, StatusAnswer, Summary, UpdateStatus } from './types';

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
  toasts: Toast[];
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

function busy(): boolean {
  const r = state.release?.state;
  return Boolean(state.update?.running) || r === 'checking' || r === 'downloading' || r === 'applying';
}

function schedulePoll(): void {
  if (pollTimer) clearTimeout(pollTimer);
  pollTimer = setTimeout(pollStatus, busy() ? 1000 : 60000);
}

export async function pollStatus(): Promise<void> {
  if (pollTimer) {
    clearTimeout(pollTimer);
    pollTimer = null;
  }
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
