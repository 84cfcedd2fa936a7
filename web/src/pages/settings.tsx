import { useEffect, useRef, useState } from 'preact/hooks';
import { BACKUP_URL, api, errorText } from '../api';
import { confirmDialog } from '../components/modal';
import { Card } from '../components/ui';
import { isIsoDate, todayIso } from '../format';
import { pollStatus, refresh, startUpdate, toast, useStore } from '../store';
import type { Summary } from '../types';

function trimFloat(n: number): string {
  return String(Number(n.toFixed(4)));
}

function FeeSettings(props: { s: Summary }) {
  const { s } = props;
  const [discount, setDiscount] = useState(trimFloat(s.fees.discount * 10));
  const [minFee, setMinFee] = useState(trimFloat(s.fees.min_fee));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setDiscount(trimFloat(s.fees.discount * 10));
    setMinFee(trimFloat(s.fees.min_fee));
  }, [s.fees.discount, s.fees.min_fee]);

  async function save(e: Event) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await api.fees(discount, minFee);
      toast('已儲存手續費設定');
      await refresh();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }
  return (
    <Card title="券商手續費" id="fees">
      <p class="muted small">用來估計股票的賣出成本。折數以「折」計：2.8 折填 2.8，不打折填 10。</p>
      <form class="inline-form" onSubmit={save}>
        <div class="field">
          <label for="fee-discount">手續費折數</label>
          <input id="fee-discount" class="num-input" inputMode="decimal" value={discount} onInput={(e) => setDiscount(e.currentTarget.value)} placeholder="2.8" />
        </div>
        <div class="field">
          <label for="fee-min">最低手續費（元）</label>
          <input id="fee-min" class="num-input" inputMode="decimal" value={minFee} onInput={(e) => setMinFee(e.currentTarget.value)} placeholder="20" />
        </div>
        <div class="field field-btn">
          <button type="submit" class="btn btn-primary" disabled={busy}>
            儲存
          </button>
        </div>
      </form>
      {error && (
        <div class="form-error" role="alert">
          {error}
        </div>
      )}
    </Card>
  );
}

const PRICE_KINDS = [
  { value: 'stock', label: '股票收盤價', code: '股票代號' },
  { value: 'fund', label: '基金淨值', code: '基金代碼' },
  { value: 'fx', label: '匯率（一單位外幣的台幣價格）', code: '幣別' },
];

function ManualPrice(props: { s: Summary }) {
  const { s } = props;
  const [kind, setKind] = useState('stock');
  const [code, setCode] = useState('');
  const [date, setDate] = useState(todayIso());
  const [value, setValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const suggestions =
    kind === 'stock'
      ? s.stocks.map((x) => ({ v: x.code, l: x.name }))
      : kind === 'fund'
        ? s.funds.filter((f) => f.code).map((f) => ({ v: f.code!, l: f.name ?? '' }))
        : Array.from(new Set([...s.funds.map((f) => f.currency), ...s.banks.map((b) => b.currency), ...s.others.map((o) => o.currency)]))
            .filter((c): c is string => Boolean(c) && c !== 'TWD')
            .map((c) => ({ v: c, l: '' }));

  async function save(e: Event) {
    e.preventDefault();
    const d = date.normalize('NFKC').trim();
    if (!isIsoDate(d)) {
      setError('日期請用 YYYY-MM-DD 格式');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const c = code.normalize('NFKC').trim();
      await api.manualPrice({ kind, code: kind === 'fund' ? c : c.toUpperCase(), date: d, price: value.normalize('NFKC').trim().replace(/,/g, '') });
      toast('已儲存價格');
      setValue('');
      await refresh();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Card title="手動輸入價格" id="prices">
      <p class="muted small">抓不到資料時可自行輸入。之後更新抓到同一天的價格會取代手動輸入的值。</p>
      <form class="inline-form" onSubmit={save}>
        <div class="field">
          <label for="price-kind">種類</label>
          <select id="price-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
            {PRICE_KINDS.map((k) => (
              <option key={k.value} value={k.value}>
                {k.label}
              </option>
            ))}
          </select>
        </div>
        <div class="field">
          <label for="price-code">{PRICE_KINDS.find((k) => k.value === kind)?.code}</label>
          <input id="price-code" list="price-code-list" value={code} onInput={(e) => setCode(e.currentTarget.value)} autoComplete="off" />
          <datalist id="price-code-list">
            {suggestions.map((x) => (
              <option key={x.v} value={x.v}>
                {x.l}
              </option>
            ))}
          </datalist>
        </div>
        <div class="field">
          <label for="price-date">日期</label>
          <input id="price-date" value={date} placeholder="YYYY-MM-DD" onInput={(e) => setDate(e.currentTarget.value)} />
        </div>
        <div class="field">
          <label for="price-value">{kind === 'fund' ? '淨值' : kind === 'fx' ? '匯率' : '收盤價'}</label>
          <input id="price-value" class="num-input" inputMode="decimal" value={value} onInput={(e) => setValue(e.currentTarget.value)} />
        </div>
        <div class="field field-btn">
          <button type="submit" class="btn btn-primary" disabled={busy}>
            儲存價格
          </button>
        </div>
      </form>
      {error && (
        <div class="form-error" role="alert">
          {error}
        </div>
      )}
    </Card>
  );
}

function BackupRestore() {
  const file = useRef<HTMLInputElement>(null);
  const [chosen, setChosen] = useState<File | null>(null);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);

  async function restore() {
    if (!chosen) return;
    const ok = await confirmDialog(
      '還原備份',
      <>
        <p>
          將以「<b>{chosen.name}</b>」取代目前<b>所有</b>資料。
        </p>
        <p class="muted">還原前，目前的資料會自動另存一份安全副本在資料夾中。</p>
      </>,
      { ok: '還原', danger: true },
    );
    if (!ok) return;
    setBusy(true);
    setResult(null);
    try {
      const bytes = await chosen.arrayBuffer();
      const r = await api.restore(bytes);
      setResult({ ok: true, text: `還原完成。原本的資料已另存為 ${r.previous}` });
      toast('還原完成');
      setChosen(null);
      if (file.current) file.current.value = '';
      await refresh();
    } catch (e) {
      setResult({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  }

  return (
    <Card title="備份與還原" id="backup">
      <div class="backup-grid">
        <div>
          <h3>備份</h3>
          <p class="muted small">下載一份完整的資料庫檔案（.db），請存放在安全的地方。</p>
          <a class="btn btn-primary" href={BACKUP_URL} download data-testid="backup-link">
            下載備份
          </a>
        </div>
        <div>
          <h3>還原</h3>
          <p class="muted small">選擇先前下載的備份檔，以它取代目前的資料。</p>
          <div class="restore-row">
            <label class="btn file-btn">
              選擇備份檔…
              <input
                ref={file}
                type="file"
                accept=".db,application/octet-stream"
                aria-label="備份檔"
                data-testid="restore-file"
                onChange={(e) => {
                  setChosen(e.currentTarget.files?.[0] ?? null);
                  setResult(null);
                }}
              />
            </label>
            <span class={chosen ? 'file-name' : 'file-name muted'}>{chosen ? chosen.name : '尚未選擇檔案'}</span>
            <button type="button" class="btn btn-danger" disabled={!chosen || busy} onClick={() => void restore()} data-testid="restore-btn">
              {busy ? '還原中…' : '還原'}
            </button>
          </div>
          {result && (
            <div class={result.ok ? 'form-ok' : 'form-error'} role="status" data-testid="restore-result">
              {result.text}
            </div>
          )}
        </div>
      </div>
    </Card>
  );
}

function MarketUpdate() {
  const st = useStore();
  const u = st.update;
  return (
    <Card title="市場資料更新" id="market">
      <dl class="kv">
        <dt>上次完成更新</dt>
        <dd>{st.lastUpdate ?? '尚未更新'}</dd>
        <dt>狀態</dt>
        <dd data-testid="settings-update-message">{u?.running ? u.message || '更新中…' : u?.message || '閒置'}</dd>
      </dl>
      {!u?.running && u && u.errors.length > 0 && (
        <div class="callout callout-warn">
          <div>
            <b>上次更新有 {u.errors.length} 項錯誤</b>
            <ul class="err-list">
              {u.errors.map((e, i) => (
                <li key={i}>{e}</li>
              ))}
            </ul>
          </div>
        </div>
      )}
      <button type="button" class="btn" disabled={u?.running} onClick={() => void startUpdate()}>
        {u?.running ? '更新中…' : '立即更新'}
      </button>
    </Card>
  );
}

const RELEASE_STATES: Record<string, string> = {
  idle: '尚未檢查',
  checking: '檢查中…',
  uptodate: '已是最新版本',
  downloading: '正在下載新版本…',
  ready: '新版本已下載，可以安裝',
  error: '檢查失敗',
  applying: '正在套用更新…',
};

async function waitForRestart(oldPid: number | null): Promise<void> {
  // The program restarts itself after the apply step; follow it with ping.
  const until = Date.now() + 180000;
  await new Promise((r) => setTimeout(r, 2000));
  while (Date.now() < until) {
    try {
      const p = await api.ping();
      if (oldPid === null || p.pid !== oldPid) {
        location.reload();
        return;
      }
    } catch {
      /* not up yet */
    }
    await new Promise((r) => setTimeout(r, 1500));
  }
}

function Release() {
  const st = useStore();
  const rel = st.release;
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);

  async function check() {
    setError(null);
    try {
      await api.checkRelease();
      toast('開始檢查更新', 'info');
    } catch (e) {
      setError(errorText(e));
    }
    await pollStatus();
  }

  async function apply() {
    if (!rel) return;
    const ok = await confirmDialog('安裝新版本', `安裝 ${rel.latest} 並重新啟動程式？資料庫會先自動備份，頁面會在新版本啟動後重新載入。`, { ok: '安裝並重新啟動' });
    if (!ok) return;
    setError(null);
    let pid: number | null = null;
    try {
      pid = (await api.ping()).pid;
    } catch {
      pid = null;
    }
    try {
      await api.applyRelease();
      setApplying(true);
      void waitForRestart(pid);
    } catch (e) {
      setError(errorText(e));
      await pollStatus();
    }
  }

  if (!rel) return null;
  const busy = rel.state === 'checking' || rel.state === 'downloading';
  return (
    <Card title="程式版本" id="release">
      <dl class="kv" data-testid="release">
        <dt>目前版本</dt>
        <dd class="num">{rel.current}</dd>
        <dt>更新狀態</dt>
        <dd data-testid="release-state">
          {applying ? '正在套用更新，程式將自動重新啟動…' : (RELEASE_STATES[rel.state] ?? rel.state)}
          {busy && <span class="spinner inline" aria-hidden="true" />}
        </dd>
        {rel.latest && (
          <>
            <dt>最新版本</dt>
            <dd class="num">{rel.latest}</dd>
          </>
        )}
        {rel.notes && (
          <>
            <dt>更新說明</dt>
            <dd class="notes">{rel.notes}</dd>
          </>
        )}
        {rel.state === 'error' && rel.error && (
          <>
            <dt>錯誤</dt>
            <dd class="down">{rel.error}</dd>
          </>
        )}
      </dl>
      {!rel.enabled && <p class="muted small">這個版本沒有設定自動更新（開發版本不會自行更新）。</p>}
      <div class="btn-row">
        <button type="button" class="btn" disabled={busy || applying || rel.state === 'applying'} onClick={() => void check()} data-testid="release-check">
          檢查更新
        </button>
        {rel.state === 'ready' && !applying && (
          <button type="button" class="btn btn-primary" onClick={() => void apply()} data-testid="release-apply">
            安裝 {rel.latest} 並重新啟動
          </button>
        )}
      </div>
      {error && (
        <div class="form-error" role="alert">
          {error}
        </div>
      )}
    </Card>
  );
}

function About() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    api
      .ping()
      .then((p) => setVersion(p.version))
      .catch(() => setVersion(null));
  }, []);
  if (!version) return null;
  return <p class="muted small about">Zentavo 資產管家 {version} · 所有資料只存在這台電腦上</p>;
}

export function Settings(props: { s: Summary }) {
  return (
    <div class="settings">
      <div class="page-head">
        <div>
          <h1>設定與資料</h1>
        </div>
      </div>
      <div class="settings-grid">
        <FeeSettings s={props.s} />
        <MarketUpdate />
        <ManualPrice s={props.s} />
        <Release />
        <BackupRestore />
      </div>
      <About />
    </div>
  );
}
