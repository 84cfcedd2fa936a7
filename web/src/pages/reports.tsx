import { useEffect, useMemo, useState } from 'preact/hooks';
import { api, errorText, reportCsvUrl } from '../api';
import { LineChart } from '../components/lazy-charts';
import { Card, Empty, Pnl, Stat, TableWrap } from '../components/ui';
import { CATEGORY_LABELS, DASH, isIsoDate, money, signedMoney, todayIso, tone } from '../format';
import { useStore } from '../store';
import type { Report, Summary } from '../types';

interface Params {
  start: string;
  end: string;
  scope: string;
}

function presets(today: string): { label: string; start: string; end: string }[] {
  const [y, m] = today.split('-').map(Number);
  const pad = (n: number) => String(n).padStart(2, '0');
  const monthStart = `${y}-${pad(m)}-01`;
  const prevY = m === 1 ? y - 1 : y;
  const prevM = m === 1 ? 12 : m - 1;
  const prevEnd = new Date(y, m - 1, 0).getDate();
  const back = (days: number) => {
    const d = new Date(y, m - 1, Number(today.slice(8)) - days);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  };
  return [
    { label: '本月', start: monthStart, end: today },
    { label: '上月', start: `${prevY}-${pad(prevM)}-01`, end: `${prevY}-${pad(prevM)}-${pad(prevEnd)}` },
    { label: '今年', start: `${y}-01-01`, end: today },
    { label: '去年', start: `${y - 1}-01-01`, end: `${y - 1}-12-31` },
    { label: '近30天', start: back(30), end: today },
    { label: '近一年', start: back(365), end: today },
  ];
}

function ScopeSelect(props: { s: Summary; value: string; onChange: (v: string) => void }) {
  const { s } = props;
  const items = useMemo(() => {
    const out: { key: string; label: string }[] = [];
    for (const e of s.stocks)
      for (const a of e.by_account) out.push({ key: `stock:${e.code}:${a.account}`, label: `股票 ${e.code} ${e.name}${a.account ? `（${a.account}）` : ''}` });
    for (const f of s.funds) out.push({ key: `fund:${f.id}`, label: `基金 ${f.name ?? f.code ?? f.id}${f.account ? `（${f.account}）` : ''}` });
    for (const b of s.banks) out.push({ key: `bank:${b.id}`, label: `存款 ${`${b.bank} ${b.name ?? ''}`.trim()}` });
    for (const o of s.others) out.push({ key: `other:${o.id}`, label: `${o.category || '其他'} ${o.name}` });
    return out;
  }, [s]);
  return (
    <select id="report-scope" value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
      <option value="all">全部資產</option>
      <optgroup label="依類別">
        {(Object.keys(CATEGORY_LABELS) as (keyof typeof CATEGORY_LABELS)[]).map((c) => (
          <option key={c} value={`type:${c}`}>
            {CATEGORY_LABELS[c]}
          </option>
        ))}
      </optgroup>
      <optgroup label="依帳戶">
        {s.account_labels.map((a) => (
          <option key={a} value={`acct:${a}`}>
            {a}
          </option>
        ))}
        <option value="acct:">（未指定帳戶）</option>
      </optgroup>
      {items.length > 0 && (
        <optgroup label="單一項目">
          {items.map((i) => (
            <option key={i.key} value={`item:${i.key}`}>
              {i.label}
            </option>
          ))}
        </optgroup>
      )}
    </select>
  );
}

function DailyTable(props: { r: Report }) {
  const { r } = props;
  const [limit, setLimit] = useState(62);
  const rows = [...r.daily].reverse();
  return (
    <>
      <TableWrap class="daily-wrap">
        <table class="grid daily" data-testid="daily-table">
          <thead>
            <tr>
              <th class="sticky-col">日期</th>
              {r.columns.map((c) => (
                <th class="num" key={c.key}>
                  {c.name}
                  {c.account && <div class="small muted">{c.account}</div>}
                </th>
              ))}
              <th class="num">合計</th>
            </tr>
          </thead>
          <tbody>
            {rows.slice(0, limit).map((d) => (
              <tr key={d.date}>
                <td class="date sticky-col">{d.date}</td>
                {d.values.map((v, i) => (
                  <td class="num" key={i}>
                    {money(v)}
                  </td>
                ))}
                <td class="num strong">{money(d.total)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </TableWrap>
      {rows.length > limit && (
        <div class="more">
          <button type="button" class="btn" onClick={() => setLimit(rows.length)}>
            顯示全部 {rows.length} 天
          </button>
        </div>
      )}
    </>
  );
}

export function Reports(props: { s: Summary }) {
  const { s } = props;
  const st = useStore();
  const today = s.today || todayIso();
  const [form, setForm] = useState<Params>({ start: `${today.slice(0, 4)}-01-01`, end: today, scope: 'all' });
  const [shown, setShown] = useState<Params | null>(null);
  const [report, setReport] = useState<Report | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [showDaily, setShowDaily] = useState(false);

  async function run(p: Params) {
    const start = p.start.normalize('NFKC').trim();
    const end = p.end.normalize('NFKC').trim();
    if (!isIsoDate(start) || !isIsoDate(end)) {
      setError('日期請用 YYYY-MM-DD 格式，例如 2026-01-31');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const q = { start, end, scope: p.scope };
      setReport(await api.report(q.start, q.end, q.scope));
      setShown(q);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  useEffect(() => {
    void run(shown ?? form);
  }, [st.revision]);

  const chart = useMemo(() => (report ? { labels: report.daily.map((d) => d.date), values: report.daily.map((d) => d.total) } : null), [report]);

  return (
    <div class="reports">
      <div class="page-head">
        <div>
          <h1>報表</h1>
          <div class="muted">期間內各項資產的價值變化、淨投入、股利配息與投資損益</div>
        </div>
      </div>
      <Card>
        <form
          class="report-form"
          onSubmit={(e) => {
            e.preventDefault();
            void run(form);
          }}
        >
          <div class="field">
            <label for="report-start">開始日期</label>
            <input id="report-start" type="text" placeholder="YYYY-MM-DD" value={form.start} onInput={(e) => setForm({ ...form, start: e.currentTarget.value })} />
          </div>
          <div class="field">
            <label for="report-end">結束日期</label>
            <input id="report-end" type="text" placeholder="YYYY-MM-DD" value={form.end} onInput={(e) => setForm({ ...form, end: e.currentTarget.value })} />
          </div>
          <div class="field field-scope">
            <label for="report-scope">範圍</label>
            <ScopeSelect s={s} value={form.scope} onChange={(scope) => setForm({ ...form, scope })} />
          </div>
          <div class="field field-btn">
            <button type="submit" class="btn btn-primary" disabled={busy} data-testid="run-report">
              {busy ? '計算中…' : '產生報表'}
            </button>
          </div>
        </form>
        <div class="chips">
          {presets(today).map((p) => (
            <button
              type="button"
              class="chip"
              key={p.label}
              onClick={() => {
                const next = { ...form, start: p.start, end: p.end };
                setForm(next);
                void run(next);
              }}
            >
              {p.label}
            </button>
          ))}
        </div>
        {error && (
          <div class="form-error" role="alert">
            {error}
          </div>
        )}
      </Card>

      {report && shown && (
        <>
          <div class="report-head">
            <div class="report-period" data-testid="report-period">
              期間：{report.start} ～ {report.end}
            </div>
            <div class="downloads">
              <a class="btn" href={reportCsvUrl(shown.start, shown.end, shown.scope, 'items')} download data-testid="csv-items">
                下載明細 CSV
              </a>
              <a class="btn" href={reportCsvUrl(shown.start, shown.end, shown.scope, 'daily')} download data-testid="csv-daily">
                下載每日資產 CSV
              </a>
            </div>
          </div>
          <div class="stats-row report-stats">
            <Stat label="期初價值" value={money(report.totals.start)} />
            <Stat label="期末價值" value={money(report.totals.end)} />
            <Stat label="價值變化" value={signedMoney(report.totals.change)} tone={tone(report.totals.change)} />
            <Stat label="期間淨投入" value={signedMoney(report.totals.net_in)} />
            <Stat label="期間股利配息" value={money(report.totals.income)} />
            <Stat label="投資損益" value={signedMoney(report.totals.pnl)} tone={tone(report.totals.pnl)} sub={report.totals.bank_change ? `另有銀行存款變化 ${signedMoney(report.totals.bank_change)}` : undefined} />
          </div>
          <Card title="各項資產">
            {report.items.length === 0 ? (
              <Empty>這段期間沒有任何資產或異動</Empty>
            ) : (
              <TableWrap>
                <table class="grid" data-testid="report-items">
                  <thead>
                    <tr>
                      <th>類別</th>
                      <th>名稱</th>
                      <th>帳戶</th>
                      <th class="num">期初價值</th>
                      <th class="num">期末價值</th>
                      <th class="num">價值變化</th>
                      <th class="num">期間淨投入</th>
                      <th class="num">期間股利配息</th>
                      <th class="num">投資損益</th>
                    </tr>
                  </thead>
                  <tbody>
                    {report.items.map((i) => (
                      <tr key={i.key}>
                        <td>{i.type_name}</td>
                        <td>{i.name || DASH}</td>
                        <td>{i.account || DASH}</td>
                        <td class="num">{money(i.start)}</td>
                        <td class="num">{money(i.end)}</td>
                        <td class={`num ${tone(i.change)}`}>{signedMoney(i.change)}</td>
                        <td class="num">{i.net_in === null ? DASH : signedMoney(i.net_in)}</td>
                        <td class="num">{money(i.income)}</td>
                        <td class="num">{i.pnl === null ? DASH : <Pnl value={i.pnl} />}</td>
                      </tr>
                    ))}
                  </tbody>
                  <tfoot>
                    <tr>
                      <td colSpan={3}>合計</td>
                      <td class="num">{money(report.totals.start)}</td>
                      <td class="num">{money(report.totals.end)}</td>
                      <td class={`num ${tone(report.totals.change)}`}>{signedMoney(report.totals.change)}</td>
                      <td class="num">{signedMoney(report.totals.net_in)}</td>
                      <td class="num">{money(report.totals.income)}</td>
                      <td class="num">
                        <Pnl value={report.totals.pnl} />
                      </td>
                    </tr>
                  </tfoot>
                </table>
              </TableWrap>
            )}
            <div class="muted small table-note">投資損益 = 期末價值 − 期初價值 − 期間淨投入 + 期間股利配息；銀行存款只記錄餘額，不計淨投入與損益。</div>
          </Card>
          {chart && chart.labels.length > 1 && (
            <Card title="每日總值">
              <LineChart labels={chart.labels} values={chart.values} label="合計" height={240} />
            </Card>
          )}
          <Card
            title="每日明細"
            actions={
              <button type="button" class="btn btn-small" onClick={() => setShowDaily(!showDaily)} aria-expanded={showDaily}>
                {showDaily ? '收合' : `展開（${report.daily.length} 天）`}
              </button>
            }
          >
            {showDaily ? <DailyTable r={report} /> : <div class="muted small">每一天各項資產的價值，最新日期在上。</div>}
          </Card>
        </>
      )}
    </div>
  );
}
