import { useEffect, useMemo, useState } from 'preact/hooks';
import { api, errorText } from '../api';
import { DoughnutChart, StackedAreaChart } from '../components/lazy-charts';
import { Card, Change, Empty, Pnl, Stat, TableWrap } from '../components/ui';
import { CATEGORY_COLORS, CATEGORY_LABELS, money, percent, share, signedMoney, tone } from '../format';
import { useStore } from '../store';
import type { Category, HistoryRow, Summary } from '../types';

const CATEGORIES: Category[] = ['stock', 'fund', 'bank', 'other'];

const RANGES = [
  { days: 30, label: '1個月' },
  { days: 91, label: '3個月' },
  { days: 182, label: '6個月' },
  { days: 365, label: '1年' },
  { days: 1095, label: '3年' },
  { days: 36500, label: '全部' },
];

function HistoryCard() {
  const st = useStore();
  const [days, setDays] = useState(365);
  const [rows, setRows] = useState<HistoryRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setError(null);
    api
      .history(days)
      .then((r) => live && setRows(r))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [days, st.revision]);

  const chart = useMemo(() => {
    if (!rows) return null;
    return {
      labels: rows.map((r) => r.date),
      series: CATEGORIES.map((c) => ({ label: CATEGORY_LABELS[c], color: CATEGORY_COLORS[c], values: rows.map((r) => r[c]) })),
    };
  }, [rows]);

  const first = rows?.[0];
  const last = rows?.[rows.length - 1];
  return (
    <Card
      title="資產走勢"
      class="history-card"
      actions={
        <div class="seg" role="group" aria-label="期間">
          {RANGES.map((r) => (
            <button type="button" key={r.days} class={days === r.days ? 'on' : ''} aria-pressed={days === r.days} onClick={() => setDays(r.days)}>
              {r.label}
            </button>
          ))}
        </div>
      }
    >
      {error && <div class="form-error">{error}</div>}
      {!error && rows && rows.length === 0 && <Empty>還沒有任何紀錄。先到「股票」或「基金」新增交易，或到「存款與其他」登錄存款。</Empty>}
      {!error && chart && rows && rows.length > 0 && (
        <>
          {first && last && (
            <div class="history-note" data-testid="history-note">
              {first.date} 至 {last.date}：總資產由 <b class="num">{money(first.total)}</b> 變為 <b class="num">{money(last.total)}</b>（
              <span class={tone(last.total - first.total)}>{signedMoney(last.total - first.total)}</span>）
            </div>
          )}
          <StackedAreaChart labels={chart.labels} series={chart.series} height={320} />
        </>
      )}
      {!error && !rows && <div class="chart-placeholder muted">載入中…</div>}
    </Card>
  );
}

function Allocation(props: { s: Summary }) {
  const { s } = props;
  const values = CATEGORIES.map((c) => Math.max(0, s.totals[c]));
  const has = values.some((v) => v > 0);
  return (
    <Card title="資產配置" class="alloc-card">
      {has ? (
        <div class="alloc">
          <DoughnutChart labels={CATEGORIES.map((c) => CATEGORY_LABELS[c])} values={values} colors={CATEGORIES.map((c) => CATEGORY_COLORS[c])} height={200} />
          <table class="alloc-legend">
            <tbody>
              {CATEGORIES.map((c) => (
                <tr key={c}>
                  <td>
                    <span class="dot" style={{ background: CATEGORY_COLORS[c] }} />
                    {CATEGORY_LABELS[c]}
                  </td>
                  <td class="num">{money(s.totals[c])}</td>
                  <td class="num muted">{share(Math.max(0, s.totals[c]), s.total)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : (
        <Empty>尚無資產</Empty>
      )}
    </Card>
  );
}

interface Holding {
  key: string;
  name: string;
  category: Category;
  account: string;
  value: number;
  pnl: number | null;
}

function TopHoldings(props: { s: Summary }) {
  const { s } = props;
  const list = useMemo(() => {
    const out: Holding[] = [];
    for (const x of s.stocks)
      if (x.shares !== 0) out.push({ key: `s${x.code}`, name: `${x.code} ${x.name}`.trim(), category: 'stock', account: x.by_account.map((a) => a.account).filter(Boolean).join('、'), value: x.value, pnl: x.pnl });
    for (const f of s.funds) if (f.units !== 0) out.push({ key: `f${f.id}`, name: f.name ?? f.code ?? '', category: 'fund', account: f.account ?? '', value: f.value, pnl: f.pnl });
    for (const b of s.banks) if (b.value !== 0) out.push({ key: `b${b.id}`, name: `${b.bank} ${b.name ?? ''}`.trim(), category: 'bank', account: b.currency ?? '', value: b.value, pnl: null });
    for (const o of s.others) if (o.value !== 0) out.push({ key: `o${o.id}`, name: `${o.name}`, category: 'other', account: o.account ?? '', value: o.value, pnl: o.pnl });
    return out.sort((a, b) => b.value - a.value).slice(0, 10);
  }, [s]);
  if (!list.length) return null;
  return (
    <Card title="前十大持有">
      <TableWrap>
        <table class="grid">
          <thead>
            <tr>
              <th>名稱</th>
              <th>類別</th>
              <th class="num">價值（TWD）</th>
              <th class="num">占比</th>
              <th class="num">損益</th>
            </tr>
          </thead>
          <tbody>
            {list.map((h) => (
              <tr key={h.key}>
                <td>
                  {h.name}
                  {h.account && <span class="muted small"> · {h.account}</span>}
                </td>
                <td>
                  <span class="dot" style={{ background: CATEGORY_COLORS[h.category] }} />
                  {CATEGORY_LABELS[h.category]}
                </td>
                <td class="num">{money(h.value)}</td>
                <td class="num">{share(h.value, s.total)}</td>
                <td class="num">{h.pnl === null ? '—' : <Pnl value={h.pnl} />}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </TableWrap>
    </Card>
  );
}

export function Overview(props: { s: Summary }) {
  const { s } = props;
  const prevTotal = s.total - s.day_change;
  return (
    <div class="overview">
      <div class="stats-row">
        <Stat big label="總資產（TWD）" value={money(s.total)} sub={`資料日期 ${s.today}`} testid="total" />
        <Stat label="今日變動" value={signedMoney(s.day_change)} tone={tone(s.day_change)} sub={prevTotal ? percent(s.day_change / prevTotal) : undefined} testid="day-change" />
        <Stat label="投資成本" value={money(s.invest_cost)} sub="股票、基金、債券與其他" testid="invest-cost" />
        <Stat
          label="投資損益"
          value={signedMoney(s.invest_pnl)}
          tone={tone(s.invest_pnl)}
          sub={s.invest_cost ? `報酬率 ${percent(s.invest_pnl / s.invest_cost)}` : undefined}
          testid="invest-pnl"
        />
        <Stat label="累計股利配息" value={money(s.dividends)} sub={`股票 ${money(s.stock_dividends)} · 基金 ${money(s.fund_dividends)}`} testid="dividends" />
      </div>

      <div class="cat-row">
        {CATEGORIES.map((c) => (
          <a class="cat" key={c} href={`#/${c === 'stock' ? 'stocks' : c === 'fund' ? 'funds' : 'holdings'}`} data-testid={`cat-${c}`}>
            <span class="cat-bar" style={{ background: CATEGORY_COLORS[c] }} />
            <span class="cat-label">{CATEGORY_LABELS[c]}</span>
            <span class="cat-value num">{money(s.totals[c])}</span>
            <span class="cat-share num muted">{share(Math.max(0, s.totals[c]), s.total)}</span>
          </a>
        ))}
      </div>

      {s.warnings.length > 0 && (
        <div class="warnings" role="status" data-testid="warnings">
          <div class="warnings-head">需要注意</div>
          <ul>
            {s.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </div>
      )}

      <div class="two-col">
        <HistoryCard />
        <Allocation s={s} />
      </div>
      <TopHoldings s={s} />
      <div class="day-change-note muted small">
        今日變動為股票與基金最近一個價格日相對前一個價格日的市值變化：股票 <Change value={s.stocks.reduce((a, x) => a + x.day_change, 0)} />
        、基金 <Change value={s.funds.reduce((a, x) => a + x.day_change, 0)} />。
      </div>
    </div>
  );
}
