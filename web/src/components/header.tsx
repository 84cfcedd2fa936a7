// The top bar: navigation, the market data update control 「立即更新」 with
// its live progress and error list, and the notice of a downloaded release.
import { useEffect, useRef, useState } from 'preact/hooks';
import { startUpdate, useStore } from '../store';

export const PAGES = [
  { id: 'overview', label: '總覽' },
  { id: 'stocks', label: '股票' },
  { id: 'funds', label: '基金' },
  { id: 'holdings', label: '存款與其他' },
  { id: 'reports', label: '報表' },
  { id: 'settings', label: '設定與資料' },
] as const;

export type PageId = (typeof PAGES)[number]['id'];

function UpdateControl() {
  const st = useStore();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const running = Boolean(st.update?.running);
  const errors = st.update?.errors ?? [];

  useEffect(() => {
    if (!open) return;
    const onDoc = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDoc);
    return () => document.removeEventListener('mousedown', onDoc);
  }, [open]);

  let line: string;
  if (running) line = st.update?.message || '更新中…';
  else if (st.sawRun && st.update?.message) line = st.update.message;
  else if (st.lastUpdate) line = `上次更新 ${st.lastUpdate}`;
  else line = '尚未更新市場資料';

  return (
    <div class="update-ctl" ref={box}>
      <div class={`update-line${running ? ' running' : ''}`} data-testid="update-message" aria-live="polite">
        {running && <span class="spinner" aria-hidden="true" />}
        <span class="update-text">{line}</span>
        {!running && errors.length > 0 && (
          <button type="button" class="err-chip" onClick={() => setOpen(!open)} aria-expanded={open} data-testid="update-errors-toggle">
            {errors.length} 項錯誤
          </button>
        )}
      </div>
      <button
        id="update-btn"
        type="button"
        class="btn btn-update"
        disabled={running}
        onClick={() => void startUpdate()}
        title="抓取最新股價、淨值、匯率與除權息資料"
      >
        {running ? '更新中…' : '立即更新'}
      </button>
      {open && errors.length > 0 && (
        <div class="update-errors" role="dialog" aria-label="更新錯誤" data-testid="update-errors">
          <div class="update-errors-head">
            上次更新{st.update?.finished_at ? `（${st.update.finished_at}）` : ''}有以下錯誤：
          </div>
          <ul>
            {errors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

export function Header(props: { page: PageId }) {
  const st = useStore();
  const rel = st.release;
  return (
    <header class="topbar">
      <div class="topbar-inner">
        <a class="brand" href="#/overview">
          <span class="brand-mark">Z</span>
          <span class="brand-name">Zentavo 資產管家</span>
        </a>
        <nav class="tabs" aria-label="主選單">
          {PAGES.map((p) => (
            <a key={p.id} href={`#/${p.id}`} class={`tab${props.page === p.id ? ' active' : ''}`} aria-current={props.page === p.id ? 'page' : undefined}>
              {p.label}
            </a>
          ))}
        </nav>
        <div class="topbar-right">
          {rel?.state === 'ready' && (
            <a class="release-chip" href="#/settings" data-testid="release-chip">
              新版本<span class="hide-narrow"> {rel.latest} 可安裝</span>
            </a>
          )}
          <UpdateControl />
        </div>
      </div>
    </header>
  );
}
