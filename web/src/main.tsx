import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Header, PAGES, type PageId } from './components/header';
import { ModalHost } from './components/modal';
import { Overview } from './pages/overview';
import { Stocks } from './pages/stocks';
import { Funds } from './pages/funds';
import { Holdings } from './pages/holdings';
import { Reports } from './pages/reports';
import { Settings } from './pages/settings';
import { dismissToast, refresh, useStore } from './store';
import './styles.css';

function pageFromHash(): PageId {
  const id = location.hash.replace(/^#\/?/, '').split(/[/?]/)[0];
  return (PAGES.find((p) => p.id === id)?.id ?? 'overview') as PageId;
}

function Toasts() {
  const st = useStore();
  return (
    <div class="toasts" aria-live="polite">
      {st.toasts.map((t) => (
        <div key={t.id} class={`toast toast-${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'} onClick={() => dismissToast(t.id)}>
          {t.text}
        </div>
      ))}
    </div>
  );
}

let summaryShown = false;

function Body(props: { page: PageId }) {
  const st = useStore();
  if (!st.summary) {
    if (st.summaryError)
      return (
        <div class="load-error" role="alert">
          <h2>無法載入資料</h2>
          <p>{st.summaryError}</p>
          <button type="button" class="btn btn-primary" onClick={() => void refresh()}>
            重新載入
          </button>
        </div>
      );
    return <p class="muted loading">載入中…</p>;
  }
  const s = st.summary;
  if (!summaryShown) {
    summaryShown = true;
    // Read by the load measurements: when the first summary reached the screen.
    requestAnimationFrame(() => performance.mark('zentavo:summary-rendered'));
  }
  switch (props.page) {
    case 'stocks':
      return <Stocks s={s} />;
    case 'funds':
      return <Funds s={s} />;
    case 'holdings':
      return <Holdings s={s} />;
    case 'reports':
      return <Reports s={s} />;
    case 'settings':
      return <Settings s={s} />;
    default:
      return <Overview s={s} />;
  }
}

function App() {
  const [page, setPage] = useState<PageId>(pageFromHash());
  useEffect(() => {
    const onHash = () => {
      setPage(pageFromHash());
      window.scrollTo(0, 0);
    };
    window.addEventListener('hashchange', onHash);
    void refresh();
    return () => window.removeEventListener('hashchange', onHash);
  }, []);
  useEffect(() => {
    const label = PAGES.find((p) => p.id === page)?.label;
    document.title = `${label} - Zentavo 資產管家`;
  }, [page]);
  return (
    <>
      <Header page={page} />
      <main class="page" data-page={page}>
        <Body page={page} />
        <footer class="foot">金額單位：新台幣元（TWD），外幣金額另註明幣別 · 日期格式 YYYY-MM-DD</footer>
      </main>
      <ModalHost />
      <Toasts />
    </>
  );
}

const root = document.getElementById('app')!;
root.textContent = '';
render(<App />, root);
