import { Fragment } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { api } from '../api';
import { openForm, initialValues, type FieldSpec, type Values } from '../components/form';
import { confirmDialog } from '../components/modal';
import { StockCodeInput } from '../components/stock-code';
import { Card, Change, Empty, LinkButton, Pnl, RowActions, SourceBadge, TableWrap } from '../components/ui';
import { DASH, amount, money, price, qty, share, todayIso } from '../format';
import { sellEstimate } from '../fees';
import { mutate, toastError } from '../store';
import type { Position, StockDiv, StockEntry, StockTx, Summary } from '../types';

interface Row {
  code: string;
  name: string;
  price: number | null;
  price_date: string | null;
  pos: Position;
  entry: StockEntry;
}

type SortKey = 'code' | 'value' | 'pnl' | 'ret' | 'day_change' | 'dividends' | 'realized' | 'net_pnl';

function accountList(s: Summary): string[] {
  return Array.from(new Set([...s.stock_accounts, ...s.account_labels])).sort();
}

function tradeFields(s: Summary): FieldSpec[] {
  return [
    {
      name: 'code',
      label: '股票代號',
      required: true,
      render: (v, set) => <StockCodeInput id="f-code" value={v} onChange={set} />,
    },
    {
      name: 'side',
      label: '買賣',
      type: 'select',
      options: [
        { value: 'buy', label: '買進' },
        { value: 'sell', label: '賣出' },
      ],
    },
    { name: 'date', label: '成交日期', type: 'date', required: true },
    { name: 'shares', label: '股數', type: 'number', required: true, placeholder: '例如 1000' },
    { name: 'price', label: '成交價', type: 'number', required: true },
    {
      name: 'fee',
      label: '手續費（賣出含證交稅）',
      type: 'number',
      hint: (v, set) => {
        const num = (t: string) => Number(t.normalize('NFKC').replace(/,/g, '').trim());
        const est = sellEstimate(v.code, num(v.shares), num(v.price), v.side, v.date, s.fees);
        if (est === null) return null;
        return (
          <span>
            估計 <b class="num">{money(est)}</b> 元{' '}
            <button type="button" class="link-btn" onClick={() => set('fee', String(est))}>
              帶入
            </button>
          </span>
        );
      },
    },
    { name: 'account', label: '帳戶', list: accountList(s), placeholder: '例如 元大證券（可空白）' },
    { name: 'note', label: '備註', wide: true },
  ];
}

export async function addTrade(s: Summary, preset: Values = {}) {
  const fields = tradeFields(s);
  await openForm({
    title: '新增股票交易',
    fields,
    initial: { ...initialValues(fields, { side: 'buy', date: todayIso() }), ...preset },
    submitLabel: '新增',
    onSubmit: (v) => mutate(() => api.create('stock_tx', v), '已新增交易'),
  });
}

async function editTrade(s: Summary, tx: StockTx) {
  const fields = tradeFields(s);
  await openForm({
    title: `修改交易：${tx.code} ${tx.date}`,
    fields,
    initial: initialValues(fields, tx as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.change('stock_tx', tx.id, v), '已儲存'),
  });
}

async function deleteTrade(tx: StockTx) {
  const ok = await confirmDialog(
    '刪除交易',
    `確定要刪除 ${tx.date} ${tx.side === 'buy' ? '買進' : '賣出'} ${tx.code} ${qty(tx.shares)} 股的紀錄嗎？`,
    { ok: '刪除', danger: true },
  );
  if (!ok) return;
  try {
    await mutate(() => api.remove('stock_tx', tx.id), '已刪除交易');
  } catch (e) {
    toastError(e);
  }
}

function TradesTable(props: { s: Summary; txs: StockTx[]; showAccount: boolean }) {
  return (
    <TableWrap>
      <table class="grid sub-grid" data-testid="trades">
        <thead>
          <tr>
            <th>成交日期</th>
            <th>買賣</th>
            <th class="num">股數</th>
            <th class="num">成交價</th>
            <th class="num">成交金額</th>
            <th class="num">手續費</th>
            {props.showAccount && <th>帳戶</th>}
            <th>備註</th>
            <th class="act" />
          </tr>
        </thead>
        <tbody>
          {props.txs.map((t) => (
            <tr key={t.id}>
              <td class="date">{t.date}</td>
              <td>{t.side === 'buy' ? <span class="side-buy">買進</span> : <span class="side-sell">賣出</span>}</td>
              <td class="num">{qty(t.shares)}</td>
              <td class="num">{price(t.price)}</td>
              <td class="num">{money(t.shares * t.price)}</td>
              <td class="num">{amount(t.fee, 0, 2)}</td>
              {props.showAccount && <td>{t.account || DASH}</td>}
              <td class="note">{t.note || ''}</td>
              <td class="act">
                <RowActions>
                  <LinkButton onClick={() => void editTrade(props.s, t)}>編輯</LinkButton>
                  <LinkButton danger onClick={() => void deleteTrade(t)}>
                    刪除
                  </LinkButton>
                </RowActions>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </TableWrap>
  );
}

function PositionCells(props: { p: Position }) {
  const { p } = props;
  const ret = p.cost ? p.pnl / p.cost : null;
  return (
    <>
      <td class="num">{qty(p.shares)}</td>
      <td class="num">{p.shares ? amount(p.avg_cost, 2, 2) : DASH}</td>
      <td class="num">{money(p.value)}</td>
      <td class="num">
        <Pnl value={p.pnl} />
        {ret !== null && p.shares !== 0 && <div class={`small ${p.pnl > 0 ? 'up' : p.pnl < 0 ? 'down' : ''}`}>{(ret * 100).toFixed(2)}%</div>}
      </td>
      <td class="num">
        <Pnl value={p.realized} />
      </td>
      <td class="num">{money(p.sell_cost)}</td>
      <td class="num">
        <Pnl value={p.net_pnl} />
      </td>
      <td class="num">{money(p.dividends)}</td>
      <td class="num">
        <Change value={p.day_change} />
      </td>
    </>
  );
}

function HoldingsTable(props: { s: Summary; rows: Row[]; account: string }) {
  const { s, rows } = props;
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [sort, setSort] = useState<{ key: SortKey; desc: boolean }>({ key: 'code', desc: false });

  const sorted = useMemo(() => {
    const val = (r: Row): number | string => {
      switch (sort.key) {
        case 'code':
          return r.code;
        case 'ret':
          return r.pos.cost ? r.pos.pnl / r.pos.cost : 0;
        default:
          return r.pos[sort.key];
      }
    };
    const out = [...rows];
    out.sort((a, b) => {
      const x = val(a);
      const y = val(b);
      const c = x < y ? -1 : x > y ? 1 : 0;
      return sort.desc ? -c : c;
    });
    return out;
  }, [rows, sort]);

  const total = useMemo(() => {
    const t = { value: 0, cost: 0, pnl: 0, realized: 0, sell_cost: 0, net_pnl: 0, dividends: 0, day_change: 0 };
    for (const r of rows) for (const k of Object.keys(t) as (keyof typeof t)[]) t[k] += r.pos[k];
    return t;
  }, [rows]);

  const th = (key: SortKey, label: string, cls = 'num') => (
    <th class={`${cls} sortable${sort.key === key ? ' sorted' : ''}`} onClick={() => setSort({ key, desc: sort.key === key ? !sort.desc : key !== 'code' })} aria-sort={sort.key === key ? (sort.desc ? 'descending' : 'ascending') : undefined}>
      {label}
      {sort.key === key && <span class="sort-arrow">{sort.desc ? '▼' : '▲'}</span>}
    </th>
  );

  const toggle = (code: string) => {
    const n = new Set(open);
    if (n.has(code)) n.delete(code);
    else n.add(code);
    setOpen(n);
  };

  return (
    <TableWrap class="holdings-wrap">
      <table class="grid main-grid" data-testid="stock-table">
        <thead>
          <tr>
            {th('code', '代號／名稱', 'left')}
            <th class="num">股價</th>
            <th class="num">股數</th>
            <th class="num">平均成本</th>
            {th('value', '市值')}
            {th('pnl', '未實現損益')}
            {th('realized', '已實現損益')}
            <th class="num">賣出成本</th>
            {th('net_pnl', '淨損益')}
            {th('dividends', '股利')}
            {th('day_change', '今日漲跌')}
          </tr>
        </thead>
        <tbody>
          {sorted.map((r) => {
            const isOpen = open.has(r.code);
            const accounts = r.entry.by_account;
            const txs = props.account ? r.pos.txs : r.entry.txs;
            return (
              <Fragment key={r.code}>
                <tr class={`main-row${isOpen ? ' open' : ''}${r.pos.shares === 0 ? ' closed-pos' : ''}`} onClick={() => toggle(r.code)} data-code={r.code}>
                  <td class="left name-cell">
                    <span class="caret" aria-hidden="true">
                      {isOpen ? '▾' : '▸'}
                    </span>
                    <span class="code">{r.code}</span> <span class="name">{r.name}</span>
                    {r.pos.shares === 0 && <span class="badge badge-muted">已出清</span>}
                  </td>
                  <td class="num">
                    {price(r.price)}
                    {r.price_date && <div class="small muted">{r.price_date}</div>}
                  </td>
                  <PositionCells p={r.pos} />
                </tr>
                {isOpen && (
                  <tr class="detail-row">
                    <td colSpan={11}>
                      <div class="detail">
                        {!props.account && accounts.length > 1 && (
                          <>
                            <h3>各帳戶持股</h3>
                            <TableWrap>
                              <table class="grid sub-grid" data-testid="by-account">
                                <thead>
                                  <tr>
                                    <th>帳戶</th>
                                    <th class="num">股數</th>
                                    <th class="num">平均成本</th>
                                    <th class="num">市值</th>
                                    <th class="num">未實現損益</th>
                                    <th class="num">已實現損益</th>
                                    <th class="num">賣出成本</th>
                                    <th class="num">淨損益</th>
                                    <th class="num">股利</th>
                                    <th class="num">今日漲跌</th>
                                  </tr>
                                </thead>
                                <tbody>
                                  {accounts.map((a) => (
                                    <tr key={a.account}>
                                      <td>{a.account || '（未指定帳戶）'}</td>
                                      <PositionCells p={a} />
                                    </tr>
                                  ))}
                                </tbody>
                              </table>
                            </TableWrap>
                          </>
                        )}
                        <div class="detail-head">
                          <h3>交易紀錄（{txs.length} 筆）</h3>
                          <button type="button" class="btn btn-small" onClick={() => void addTrade(s, { code: r.code, account: props.account })}>
                            ＋ 新增 {r.code} 交易
                          </button>
                        </div>
                        <TradesTable s={s} txs={txs} showAccount={!props.account} />
                      </div>
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
        <tfoot>
          <tr>
            <td class="left">合計（{rows.length} 檔）</td>
            <td />
            <td />
            <td />
            <td class="num">{money(total.value)}</td>
            <td class="num">
              <Pnl value={total.pnl} />
            </td>
            <td class="num">
              <Pnl value={total.realized} />
            </td>
            <td class="num">{money(total.sell_cost)}</td>
            <td class="num">
              <Pnl value={total.net_pnl} />
            </td>
            <td class="num">{money(total.dividends)}</td>
            <td class="num">
              <Change value={total.day_change} />
            </td>
          </tr>
        </tfoot>
      </table>
    </TableWrap>
  );
}

// ---- dividends ----

function divFields(): FieldSpec[] {
  return [
    { name: 'code', label: '股票代號', required: true, render: (v, set) => <StockCodeInput id="f-code" value={v} onChange={set} /> },
    { name: 'ex_date', label: '除權息日', type: 'date', required: true },
    { name: 'cash', label: '現金股利（總額）', type: 'number' },
    { name: 'nhi', label: '二代健保補充保費', type: 'number' },
    { name: 'net', label: '實領金額', type: 'number', hint: () => '空白時與現金股利相同' },
    { name: 'stock_shares', label: '配股股數', type: 'number' },
    { name: 'note', label: '備註', wide: true },
  ];
}

async function addDividend() {
  const fields = divFields();
  await openForm({
    title: '新增股利紀錄',
    fields,
    initial: initialValues(fields, { ex_date: todayIso() }),
    submitLabel: '新增',
    intro: '系統會依持股與除權息公告自動產生股利紀錄；只有自動紀錄缺漏或券商實際入帳不同時才需要手動新增或修改。',
    // An amount left empty is filled by the server from the other one.
    onSubmit: (v) => mutate(() => api.create('stock_div', v), '已新增股利紀錄'),
  });
}

async function editDividend(d: StockDiv) {
  const fields = divFields();
  await openForm({
    title: `修改股利：${d.code} ${d.name} ${d.ex_date}`,
    fields,
    initial: initialValues(fields, d as unknown as Record<string, unknown>),
    editing: true,
    intro: d.source === 'auto' ? '修改後這筆紀錄不再由系統自動更新。' : undefined,
    onSubmit: (v) => mutate(() => api.change('stock_div', d.id, v), '已儲存'),
  });
}

async function removeDividend(d: StockDiv) {
  const what = `${d.ex_date} ${d.code} ${d.name}`;
  if (d.source === 'auto') {
    const ok = await confirmDialog('略過股利', `將 ${what} 的股利標為「未領取」？略過後不計入股利，也不會再自動產生。`, { ok: '略過' });
    if (!ok) return;
    try {
      await mutate(() => api.remove('stock_div', d.id), '已略過這筆股利');
    } catch (e) {
      toastError(e);
    }
    return;
  }
  const restoring = d.kind === 'skip' && d.source === 'edited';
  const ok = await confirmDialog(
    restoring ? '恢復自動計算' : '刪除股利紀錄',
    restoring ? `取消略過 ${what}，改回由系統依持股自動計算？` : d.source === 'edited' ? `刪除 ${what} 的修改？系統會依持股重新自動計算這筆股利。` : `確定要刪除 ${what} 的股利紀錄嗎？`,
    { ok: restoring ? '恢復' : '刪除', danger: !restoring },
  );
  if (!ok) return;
  try {
    await mutate(() => api.remove('stock_div', d.id), restoring ? '已恢復自動計算' : '已刪除股利紀錄');
  } catch (e) {
    toastError(e);
  }
}

const DIV_PAGE = 60;

function Dividends(props: { s: Summary }) {
  const list = props.s.dividend_list;
  const years = useMemo(() => Array.from(new Set(list.map((d) => d.ex_date.slice(0, 4)))).sort().reverse(), [list]);
  const [year, setYear] = useState('');
  const [q, setQ] = useState('');
  const [limit, setLimit] = useState(DIV_PAGE);
  const shown = useMemo(() => {
    const t = q.normalize('NFKC').trim().toUpperCase();
    return list.filter((d) => (!year || d.ex_date.startsWith(year)) && (!t || d.code.toUpperCase().includes(t) || d.name.includes(t)));
  }, [list, year, q]);
  const sums = useMemo(() => {
    let cash = 0;
    let nhi = 0;
    let net = 0;
    let stock = 0;
    for (const d of shown) {
      if (d.kind === 'skip') continue;
      cash += d.cash ?? 0;
      nhi += d.nhi ?? 0;
      net += d.net ?? 0;
      stock += d.stock_shares ?? 0;
    }
    return { cash, nhi, net, stock };
  }, [shown]);

  return (
    <Card
      title="股利紀錄"
      id="dividends"
      actions={
        <>
          <select value={year} onChange={(e) => setYear(e.currentTarget.value)} aria-label="年度">
            <option value="">全部年度</option>
            {years.map((y) => (
              <option key={y} value={y}>
                {y} 年
              </option>
            ))}
          </select>
          <input type="search" placeholder="代號或名稱" value={q} onInput={(e) => setQ(e.currentTarget.value)} aria-label="搜尋股利" />
          <button type="button" class="btn" onClick={() => void addDividend()}>
            ＋ 新增股利
          </button>
        </>
      }
    >
      {shown.length === 0 ? (
        <Empty>{list.length ? '沒有符合條件的股利紀錄' : '尚無股利紀錄。更新市場資料後，系統會依除權息公告自動產生。'}</Empty>
      ) : (
        <TableWrap>
          <table class="grid" data-testid="dividend-table">
            <thead>
              <tr>
                <th>除權息日</th>
                <th>股票</th>
                <th class="num">每股現金</th>
                <th class="num">每千股配股</th>
                <th class="num">持有股數</th>
                <th class="num">現金股利</th>
                <th class="num">二代健保</th>
                <th class="num">實領</th>
                <th class="num">配股股數</th>
                <th>來源</th>
                <th>備註</th>
                <th class="act" />
              </tr>
            </thead>
            <tbody>
              {shown.slice(0, limit).map((d) => (
                <tr key={d.id} class={d.kind === 'skip' ? 'skipped' : ''} data-div-id={d.id}>
                  <td class="date">{d.ex_date}</td>
                  <td>
                    <span class="code">{d.code}</span> {d.name}
                  </td>
                  <td class="num">{d.cash_ps ? amount(d.cash_ps, 0, 4) : DASH}</td>
                  <td class="num">{d.stock_per_k ? amount(d.stock_per_k, 0, 4) : DASH}</td>
                  <td class="num">{d.shares ? qty(d.shares) : DASH}</td>
                  <td class="num">{money(d.cash)}</td>
                  <td class="num">{money(d.nhi)}</td>
                  <td class="num strong">{money(d.net)}</td>
                  <td class="num">{d.stock_shares ? qty(d.stock_shares) : DASH}</td>
                  <td>
                    <SourceBadge source={d.source} kind={d.kind} />
                  </td>
                  <td class="note">{d.note || ''}</td>
                  <td class="act">
                    <RowActions>
                      <LinkButton onClick={() => void editDividend(d)}>編輯</LinkButton>
                      {d.source === 'auto' ? (
                        <LinkButton onClick={() => void removeDividend(d)}>略過</LinkButton>
                      ) : d.kind === 'skip' && d.source === 'edited' ? (
                        <LinkButton onClick={() => void removeDividend(d)}>恢復</LinkButton>
                      ) : (
                        <LinkButton danger onClick={() => void removeDividend(d)}>
                          刪除
                        </LinkButton>
                      )}
                    </RowActions>
                  </td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td colSpan={5}>合計（不含略過，{shown.length} 筆）</td>
                <td class="num">{money(sums.cash)}</td>
                <td class="num">{money(sums.nhi)}</td>
                <td class="num">{money(sums.net)}</td>
                <td class="num">{sums.stock ? qty(sums.stock) : DASH}</td>
                <td colSpan={3} />
              </tr>
            </tfoot>
          </table>
        </TableWrap>
      )}
      {shown.length > limit && (
        <div class="more">
          <button type="button" class="btn" onClick={() => setLimit(shown.length)}>
            顯示全部 {shown.length} 筆
          </button>
        </div>
      )}
    </Card>
  );
}

export function Stocks(props: { s: Summary }) {
  const { s } = props;
  const [showClosed, setShowClosed] = useState(false);
  const [account, setAccount] = useState('');
  const [q, setQ] = useState('');

  const rows = useMemo(() => {
    const t = q.normalize('NFKC').trim().toUpperCase();
    const out: Row[] = [];
    for (const e of s.stocks) {
      if (t && !e.code.toUpperCase().includes(t) && !e.name.includes(t)) continue;
      const pos = account ? e.by_account.find((a) => a.account === account) : e;
      if (!pos) continue;
      if (!showClosed && pos.shares === 0) continue;
      out.push({ code: e.code, name: e.name, price: e.price, price_date: e.price_date, pos, entry: e });
    }
    return out;
  }, [s, showClosed, account, q]);

  const closedCount = s.stocks.filter((e) => e.shares === 0).length;
  const held = s.stocks.filter((e) => e.shares !== 0);
  const value = held.reduce((a, e) => a + e.value, 0);
  const cost = held.reduce((a, e) => a + e.cost, 0);

  return (
    <div class="stocks">
      <div class="page-head">
        <div>
          <h1>股票</h1>
          <div class="muted">
            持有 {held.length} 檔 · 市值 <b class="num">{money(value)}</b> · 成本 <b class="num">{money(cost)}</b> · 占總資產 {share(value, s.total)}
          </div>
        </div>
        <div class="page-actions">
          <button type="button" class="btn btn-primary" onClick={() => void addTrade(s)} data-testid="add-trade">
            ＋ 新增交易
          </button>
        </div>
      </div>
      <Card
        title="持股"
        actions={
          <>
            <input type="search" placeholder="搜尋代號或名稱" value={q} onInput={(e) => setQ(e.currentTarget.value)} aria-label="搜尋持股" />
            {s.stock_accounts.length > 0 && (
              <select value={account} onChange={(e) => setAccount(e.currentTarget.value)} aria-label="帳戶">
                <option value="">全部帳戶</option>
                {s.stock_accounts.map((a) => (
                  <option key={a} value={a}>
                    {a}
                  </option>
                ))}
              </select>
            )}
            <label class="check">
              <input type="checkbox" checked={showClosed} onChange={(e) => setShowClosed(e.currentTarget.checked)} />
              顯示已出清（{closedCount}）
            </label>
          </>
        }
      >
        {s.stocks.length === 0 ? (
          <Empty>還沒有股票交易。按「新增交易」登錄第一筆買進。</Empty>
        ) : rows.length === 0 ? (
          <Empty>沒有符合條件的持股</Empty>
        ) : (
          <HoldingsTable s={s} rows={rows} account={account} />
        )}
        <div class="muted small table-note">
          賣出成本為今日全部賣出的估計手續費（折扣 {amount(s.fees.discount * 10, 0, 4)} 折，最低 {money(s.fees.min_fee)} 元）加證交稅；淨損益 = 市值 − 成本 − 賣出成本。點選列可展開交易紀錄。
        </div>
      </Card>
      <Dividends s={s} />
    </div>
  );
}
