import { Fragment } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { api, errorText } from '../api';
import { initialValues, openForm, type FieldSpec } from '../components/form';
import { Dialog, confirmDialog, showModal } from '../components/modal';
import { Card, Change, Empty, LinkButton, Pnl, RowActions, SourceBadge, Stat, TableWrap } from '../components/ui';
import { DASH, REGION_LABELS, amount, money, percent, price, qty, rate, share, todayIso, tone } from '../format';
import { mutate, toast, toastError } from '../store';
import type { FundCalib, FundDiv, FundEntry, FundHit, FundPlan, FundTx, Summary } from '../types';

function fundName(f: FundEntry): string {
  return f.name || f.code || `基金 #${f.id}`;
}

// ---- add a fund ----

function AddFundDialog(props: { s: Summary; close: (ok: boolean) => void }) {
  const [q, setQ] = useState('');
  const [hits, setHits] = useState<FundHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [chosen, setChosen] = useState<FundHit | null>(null);
  const [manual, setManual] = useState(false);
  const [code, setCode] = useState('');
  const [name, setName] = useState('');
  const [region, setRegion] = useState('onshore');
  const [account, setAccount] = useState('');
  const [currency, setCurrency] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function search(ev?: Event) {
    ev?.preventDefault();
    setSearching(true);
    setError(null);
    try {
      setHits(await api.fundSearch(q));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSearching(false);
    }
  }

  function choose(h: FundHit) {
    setChosen(h);
    setManual(false);
    setCode(h.code);
    setName(h.name);
    setRegion(h.region === 'offshore' ? 'offshore' : 'onshore');
  }

  async function add() {
    if (!code.trim()) {
      setError('請先搜尋並選擇基金，或手動輸入基金代碼');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const r = await api.addFund({ code, name, region, account, currency });
      toast(`已新增基金，計價幣別 ${r.currency}`);
      props.close(true);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  }

  return (
    <Dialog
      title="新增基金"
      wide
      onClose={() => props.close(false)}
      footer={
        <>
          <button type="button" class="btn" onClick={() => props.close(false)}>
            取消
          </button>
          <button type="button" class="btn btn-primary" disabled={busy || (!chosen && !manual)} onClick={() => void add()}>
            {busy ? '新增中…' : '新增基金'}
          </button>
        </>
      }
    >
      <form class="search-row" onSubmit={search}>
        <input type="search" placeholder="輸入基金名稱關鍵字，例如 安聯台灣科技" value={q} onInput={(e) => setQ(e.currentTarget.value)} aria-label="基金名稱" />
        <button type="submit" class="btn" disabled={searching}>
          {searching ? '搜尋中…' : '搜尋'}
        </button>
      </form>
      {hits && (
        <div class="hit-list" role="listbox" aria-label="搜尋結果">
          {hits.length === 0 ? (
            <div class="muted pad">找不到符合的基金</div>
          ) : (
            hits.map((h) => (
              <button type="button" key={`${h.code}-${h.region}`} class={`hit${chosen?.code === h.code && chosen.region === h.region ? ' on' : ''}`} onClick={() => choose(h)} role="option" aria-selected={chosen?.code === h.code}>
                <span class="hit-name">{h.name}</span>
                <span class="hit-code">{h.code}</span>
                <span class="badge badge-muted">{REGION_LABELS[h.region] ?? h.region}</span>
              </button>
            ))
          )}
        </div>
      )}
      <div class="muted small manual-line">
        找不到？
        <button type="button" class="link-btn" onClick={() => { setManual(true); setChosen(null); }}>
          手動輸入基金代碼
        </button>
      </div>
      {(chosen || manual) && (
        <div class="form-grid">
          <div class="field">
            <label for="fund-code">基金代碼<span class="req">*</span></label>
            <input id="fund-code" value={code} readOnly={!manual} onInput={(e) => setCode(e.currentTarget.value)} />
          </div>
          <div class="field">
            <label for="fund-name">基金名稱</label>
            <input id="fund-name" value={name} readOnly={!manual} onInput={(e) => setName(e.currentTarget.value)} />
          </div>
          <div class="field">
            <label for="fund-region">境內／境外</label>
            <select id="fund-region" value={region} onChange={(e) => setRegion(e.currentTarget.value)}>
              <option value="onshore">境內基金</option>
              <option value="offshore">境外基金</option>
            </select>
          </div>
          <div class="field">
            <label for="fund-account">帳戶／平台</label>
            <input id="fund-account" list="fund-account-list" value={account} placeholder="例如 基富通（可空白）" onInput={(e) => setAccount(e.currentTarget.value)} />
            <datalist id="fund-account-list">
              {props.s.account_labels.map((a) => (
                <option key={a} value={a} />
              ))}
            </datalist>
          </div>
          <div class="field">
            <label for="fund-currency">計價幣別</label>
            <input id="fund-currency" value={currency} placeholder="空白＝自動偵測" onInput={(e) => setCurrency(e.currentTarget.value.toUpperCase())} />
          </div>
        </div>
      )}
      {error && (
        <div class="form-error" role="alert">
          {error}
        </div>
      )}
    </Dialog>
  );
}

async function addFund(s: Summary) {
  const ok = await showModal<boolean>((close) => <AddFundDialog s={s} close={close} />);
  if (ok) await mutate(async () => undefined);
}

async function editFund(f: FundEntry) {
  const fields: FieldSpec[] = [
    { name: 'account', label: '帳戶／平台' },
    { name: 'currency', label: '計價幣別', placeholder: '例如 USD' },
    { name: 'note', label: '備註', wide: true },
  ];
  await openForm({
    title: `修改基金：${fundName(f)}`,
    fields,
    initial: initialValues(fields, f as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.changeFund(f.id, v), '已儲存'),
  });
}

async function deleteFund(f: FundEntry) {
  const ok = await confirmDialog('刪除基金', `確定要刪除「${fundName(f)}」？它的交易、定期定額、對帳單校正與配息紀錄都會一併刪除。`, { ok: '刪除', danger: true });
  if (!ok) return;
  try {
    await mutate(() => api.removeFund(f.id), '已刪除基金');
  } catch (e) {
    toastError(e);
  }
}

async function setDivMode(f: FundEntry, mode: string) {
  if (f.div_mode === mode) return;
  try {
    await mutate(() => api.changeFund(f.id, { div_mode: mode }), mode === 'reinvest' ? '已改為配息再投入' : '已改為現金配息');
  } catch (e) {
    toastError(e);
  }
}

// ---- transactions ----

const TX_KINDS: Record<string, string> = { buy: '買進', sell: '賣出', skip: '未扣款' };

function txFields(editing: boolean): FieldSpec[] {
  return [
    { name: 'date', label: '交易日期', type: 'date', required: true },
    {
      name: 'kind',
      label: '類型',
      type: 'select',
      options: [
        { value: 'buy', label: '買進' },
        { value: 'sell', label: '賣出' },
        ...(editing ? [{ value: 'skip', label: '未扣款' }] : []),
      ],
    },
    { name: 'amount', label: '金額（TWD，含手續費）', type: 'number' },
    { name: 'fee', label: '手續費（TWD）', type: 'number' },
    { name: 'nav', label: '淨值', type: 'number', hint: editing ? undefined : () => '空白時自動取交易日的淨值' },
    { name: 'nav_date', label: '淨值日期', type: 'date' },
    { name: 'fx', label: '匯率（TWD／外幣）', type: 'number', hint: editing ? undefined : () => '空白時自動取當日匯率' },
    { name: 'units', label: '單位數', type: 'number', hint: editing ? undefined : () => '空白時依金額、淨值與匯率計算' },
  ];
}

async function addTx(f: FundEntry) {
  const fields = txFields(false);
  await openForm({
    title: `新增交易：${fundName(f)}`,
    fields,
    initial: initialValues(fields, { date: todayIso(), kind: 'buy' }),
    submitLabel: '新增',
    onSubmit: (v) => mutate(() => api.create('fund_tx', { ...v, fund_id: f.id }), '已新增交易'),
  });
}

async function editTx(f: FundEntry, t: FundTx) {
  const fields = txFields(true);
  await openForm({
    title: `修改交易：${fundName(f)} ${t.date}`,
    fields,
    initial: initialValues(fields, t as unknown as Record<string, unknown>),
    editing: true,
    intro: t.source === 'auto' ? '這是定期定額自動產生的扣款；修改後不再自動更新。' : undefined,
    onSubmit: (v) => mutate(() => api.change('fund_tx', t.id, v), '已儲存'),
  });
}

async function removeTx(t: FundTx) {
  const planned = t.plan_id !== null && t.plan_id !== 0;
  let title = '刪除交易';
  let text = `確定要刪除 ${t.date} 的交易嗎？`;
  let ok = '刪除';
  if (planned && t.kind !== 'skip') {
    title = '標為未扣款';
    text = `${t.date} 是定期定額扣款。刪除後會標為「未扣款」，不計入持有，也不會再自動產生。`;
    ok = '標為未扣款';
  } else if (planned) {
    title = '恢復扣款';
    text = `刪除 ${t.date} 的「未扣款」標記，讓系統重新依定期定額產生這期扣款？`;
    ok = '恢復';
  }
  if (!(await confirmDialog(title, text, { ok, danger: ok === '刪除' }))) return;
  try {
    const r = await mutate(() => api.remove('fund_tx', t.id));
    toast(r.skipped ? '已標為未扣款' : '已刪除');
  } catch (e) {
    toastError(e);
  }
}

// ---- plans ----

function planFields(): FieldSpec[] {
  return [
    { name: 'day', label: '每月扣款日', type: 'number', required: true, placeholder: '1～31' },
    { name: 'amount', label: '每期金額（TWD）', type: 'number', required: true },
    { name: 'start_date', label: '開始日期', type: 'date', required: true },
    { name: 'end_date', label: '結束日期', type: 'date', placeholder: '空白＝持續扣款' },
    { name: 'fee_rate', label: '手續費率（%）', type: 'number', placeholder: '例如 0.6' },
  ];
}

async function addPlan(f: FundEntry) {
  const fields = planFields();
  await openForm({
    title: `新增定期定額：${fundName(f)}`,
    fields,
    initial: initialValues(fields, { start_date: todayIso() }),
    submitLabel: '新增',
    intro: '系統會依每期扣款日的淨值與匯率自動產生扣款紀錄。',
    onSubmit: (v) => mutate(() => api.create('fund_plans', { ...v, fund_id: f.id }), '已新增定期定額'),
  });
}

async function editPlan(f: FundEntry, p: FundPlan) {
  const fields = planFields();
  await openForm({
    title: `修改定期定額：${fundName(f)}`,
    fields,
    initial: initialValues(fields, p as unknown as Record<string, unknown>),
    editing: true,
    intro: '修改後，這個計畫自動產生的扣款會依新設定重新計算；已修改或標為未扣款的期數保留。',
    onSubmit: (v) => mutate(() => api.change('fund_plans', p.id, v), '已儲存'),
  });
}

async function removePlan(p: FundPlan) {
  if (!(await confirmDialog('刪除定期定額', '刪除這個定期定額計畫？它產生的所有扣款紀錄也會一併刪除。', { ok: '刪除', danger: true }))) return;
  try {
    await mutate(() => api.remove('fund_plans', p.id), '已刪除定期定額');
  } catch (e) {
    toastError(e);
  }
}

// ---- calibrations ----

function calibFields(): FieldSpec[] {
  return [
    { name: 'date', label: '對帳單日期', type: 'date', required: true },
    { name: 'units', label: '持有單位數', type: 'number', required: true },
    { name: 'cost', label: '累計投資成本（TWD）', type: 'number', required: true },
  ];
}

export async function addCalib(f: FundEntry, date?: string) {
  const fields = calibFields();
  await openForm({
    title: `對帳單校正：${fundName(f)}`,
    fields,
    initial: initialValues(fields, { date: date ?? todayIso() }),
    submitLabel: '新增',
    intro: '依對帳單填入該日實際持有的單位數與累計成本，之後的計算會以此為準。',
    onSubmit: (v) => mutate(() => api.create('fund_calib', { ...v, fund_id: f.id }), '已新增校正'),
  });
}

async function editCalib(f: FundEntry, c: FundCalib) {
  const fields = calibFields();
  await openForm({
    title: `修改校正：${fundName(f)}`,
    fields,
    initial: initialValues(fields, c as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.change('fund_calib', c.id, v), '已儲存'),
  });
}

async function removeCalib(c: FundCalib) {
  if (!(await confirmDialog('刪除校正', `確定要刪除 ${c.date} 的對帳單校正嗎？`, { ok: '刪除', danger: true }))) return;
  try {
    await mutate(() => api.remove('fund_calib', c.id), '已刪除校正');
  } catch (e) {
    toastError(e);
  }
}

// ---- distributions ----

function fdivFields(): FieldSpec[] {
  return [
    { name: 'record_date', label: '基準日', type: 'date', required: true },
    { name: 'pay_date', label: '發放日', type: 'date', placeholder: '空白＝同基準日' },
    { name: 'twd', label: '配息金額（TWD）', type: 'number' },
    { name: 'net', label: '實領金額（TWD）', type: 'number' },
    { name: 'reinvest_units', label: '再投入單位數', type: 'number' },
    { name: 'note', label: '備註', wide: true },
  ];
}

async function addFundDiv(f: FundEntry) {
  const fields = fdivFields();
  await openForm({
    title: `新增配息：${fundName(f)}`,
    fields,
    initial: initialValues(fields, { record_date: todayIso() }),
    submitLabel: '新增',
    onSubmit: (v) => mutate(() => api.create('fund_div', { ...v, fund_id: f.id }), '已新增配息'),
  });
}

async function editFundDiv(f: FundEntry, d: FundDiv) {
  const fields = fdivFields();
  await openForm({
    title: `修改配息：${fundName(f)} ${d.record_date}`,
    fields,
    initial: initialValues(fields, d as unknown as Record<string, unknown>),
    editing: true,
    intro: d.source === 'auto' ? '修改後這筆配息不再由系統自動更新。' : undefined,
    onSubmit: (v) => mutate(() => api.change('fund_div', d.id, v), '已儲存'),
  });
}

async function removeFundDiv(d: FundDiv) {
  const auto = d.source === 'auto';
  const restoring = d.kind === 'skip' && d.source === 'edited';
  const ok = await confirmDialog(
    auto ? '略過配息' : restoring ? '恢復自動計算' : '刪除配息',
    auto ? `將 ${d.record_date} 的配息標為「未領取」？` : restoring ? `取消略過 ${d.record_date} 的配息，改回自動計算？` : `確定要刪除 ${d.record_date} 的配息紀錄嗎？`,
    { ok: auto ? '略過' : restoring ? '恢復' : '刪除', danger: !auto && !restoring },
  );
  if (!ok) return;
  try {
    await mutate(() => api.remove('fund_div', d.id), auto ? '已略過這筆配息' : '已處理');
  } catch (e) {
    toastError(e);
  }
}

// ---- detail panel ----

type Tab = 'txs' | 'plans' | 'calibs' | 'divs';

const TX_PAGE = 24;

function FundDetail(props: { f: FundEntry }) {
  const { f } = props;
  const [tab, setTab] = useState<Tab>('txs');
  const [limit, setLimit] = useState(TX_PAGE);
  const foreign = f.currency && f.currency !== 'TWD';
  const ret = f.cost ? f.pnl / f.cost : null;

  return (
    <div class="detail fund-detail" data-fund-id={f.id}>
      <div class="fund-meta">
        <span>代碼 <b>{f.code || DASH}</b></span>
        <span>{REGION_LABELS[f.region ?? ''] ?? f.region ?? DASH}基金</span>
        <span>計價 {f.currency || 'TWD'}</span>
        {f.account && <span>帳戶 {f.account}</span>}
        {f.note && <span class="muted">{f.note}</span>}
        <span class="grow" />
        <div class="seg" role="group" aria-label="配息方式">
          <button type="button" class={f.div_mode !== 'reinvest' ? 'on' : ''} aria-pressed={f.div_mode !== 'reinvest'} onClick={() => void setDivMode(f, 'cash')}>
            現金配息
          </button>
          <button type="button" class={f.div_mode === 'reinvest' ? 'on' : ''} aria-pressed={f.div_mode === 'reinvest'} onClick={() => void setDivMode(f, 'reinvest')}>
            配息再投入
          </button>
        </div>
        <button type="button" class="btn btn-small" onClick={() => void editFund(f)}>
          編輯
        </button>
        <button type="button" class="btn btn-small btn-danger-outline" onClick={() => void deleteFund(f)}>
          刪除基金
        </button>
      </div>

      {f.missing.length > 0 && (
        <div class="callout" role="alert" data-testid="missing">
          <div>
            <b>有 {f.missing.length} 期定期定額扣款找不到淨值</b>（{f.missing.slice(0, 6).join('、')}
            {f.missing.length > 6 ? ` 等` : ''}），這些期數未計入持有單位。請依對帳單新增一筆校正。
          </div>
          <button type="button" class="btn btn-primary btn-small" onClick={() => void addCalib(f, f.missing[f.missing.length - 1])}>
            新增對帳單校正
          </button>
        </div>
      )}

      <div class="mini-stats">
        <Stat label="持有單位" value={qty(f.units)} />
        <Stat label="淨值" value={price(f.nav)} sub={f.nav_date ?? '尚無淨值'} />
        {foreign && <Stat label={`匯率 ${f.currency}`} value={rate(f.fx)} />}
        <Stat label="市值（TWD）" value={money(f.value)} />
        <Stat label="投資成本" value={money(f.cost)} />
        <Stat label="損益" value={money(f.pnl)} tone={tone(f.pnl)} sub={ret !== null ? percent(ret) : undefined} />
        <Stat label="已領配息" value={money(f.dividends)} sub={f.reinvested ? `再投入 ${qty(f.reinvested)} 單位` : undefined} />
      </div>

      <div class="subtabs" role="tablist">
        {(
          [
            ['txs', `交易紀錄（${f.txs.length}）`],
            ['plans', `定期定額（${f.plans.length}）`],
            ['calibs', `對帳單校正（${f.calibs.length}）`],
            ['divs', `配息紀錄（${f.divs.length}）`],
          ] as [Tab, string][]
        ).map(([id, label]) => (
          <button type="button" role="tab" key={id} aria-selected={tab === id} class={tab === id ? 'on' : ''} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
        <span class="grow" />
        {tab === 'txs' && (
          <button type="button" class="btn btn-small" onClick={() => void addTx(f)}>
            ＋ 新增交易
          </button>
        )}
        {tab === 'plans' && (
          <button type="button" class="btn btn-small" onClick={() => void addPlan(f)}>
            ＋ 新增定期定額
          </button>
        )}
        {tab === 'calibs' && (
          <button type="button" class="btn btn-small" onClick={() => void addCalib(f)}>
            ＋ 新增校正
          </button>
        )}
        {tab === 'divs' && (
          <button type="button" class="btn btn-small" onClick={() => void addFundDiv(f)}>
            ＋ 新增配息
          </button>
        )}
      </div>

      {tab === 'txs' &&
        (f.txs.length === 0 ? (
          <Empty>尚無交易</Empty>
        ) : (
          <>
            <TableWrap>
              <table class="grid sub-grid" data-testid="fund-txs">
                <thead>
                  <tr>
                    <th>日期</th>
                    <th>類型</th>
                    <th class="num">金額</th>
                    <th class="num">手續費</th>
                    <th class="num">淨值</th>
                    <th>淨值日期</th>
                    {foreign && <th class="num">匯率</th>}
                    <th class="num">單位數</th>
                    <th>來源</th>
                    <th class="act" />
                  </tr>
                </thead>
                <tbody>
                  {f.txs.slice(0, limit).map((t) => (
                    <tr key={t.id} class={t.kind === 'skip' ? 'skipped' : ''}>
                      <td class="date">{t.date}</td>
                      <td>
                        {TX_KINDS[t.kind] ?? t.kind}
                        {t.plan_id ? <span class="muted small"> · 定期定額</span> : null}
                      </td>
                      <td class="num">{money(t.amount)}</td>
                      <td class="num">{amount(t.fee, 0, 2)}</td>
                      <td class="num">{amount(t.nav, 4, 4)}</td>
                      <td class="date">{t.nav_date || DASH}</td>
                      {foreign && <td class="num">{amount(t.fx, 4, 4)}</td>}
                      <td class="num">{amount(t.units, 4, 4)}</td>
                      <td>
                        <SourceBadge source={t.source} />
                      </td>
                      <td class="act">
                        <RowActions>
                          <LinkButton onClick={() => void editTx(f, t)}>編輯</LinkButton>
                          <LinkButton danger={!t.plan_id} onClick={() => void removeTx(t)}>
                            {t.plan_id ? (t.kind === 'skip' ? '恢復' : '未扣款') : '刪除'}
                          </LinkButton>
                        </RowActions>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </TableWrap>
            {f.txs.length > limit && (
              <div class="more">
                <button type="button" class="btn" onClick={() => setLimit(f.txs.length)}>
                  顯示全部 {f.txs.length} 筆
                </button>
              </div>
            )}
          </>
        ))}

      {tab === 'plans' &&
        (f.plans.length === 0 ? (
          <Empty>尚無定期定額計畫</Empty>
        ) : (
          <TableWrap>
            <table class="grid sub-grid" data-testid="fund-plans">
              <thead>
                <tr>
                  <th class="num">每月扣款日</th>
                  <th class="num">每期金額</th>
                  <th>開始日期</th>
                  <th>結束日期</th>
                  <th class="num">手續費率</th>
                  <th class="act" />
                </tr>
              </thead>
              <tbody>
                {f.plans.map((p) => (
                  <tr key={p.id}>
                    <td class="num">{p.day} 日</td>
                    <td class="num">{money(p.amount)}</td>
                    <td class="date">{p.start_date}</td>
                    <td class="date">{p.end_date || '持續'}</td>
                    <td class="num">{p.fee_rate ? `${amount(p.fee_rate, 0, 4)}%` : DASH}</td>
                    <td class="act">
                      <RowActions>
                        <LinkButton onClick={() => void editPlan(f, p)}>編輯</LinkButton>
                        <LinkButton danger onClick={() => void removePlan(p)}>
                          刪除
                        </LinkButton>
                      </RowActions>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </TableWrap>
        ))}

      {tab === 'calibs' &&
        (f.calibs.length === 0 ? (
          <Empty>尚無對帳單校正</Empty>
        ) : (
          <TableWrap>
            <table class="grid sub-grid" data-testid="fund-calibs">
              <thead>
                <tr>
                  <th>對帳單日期</th>
                  <th class="num">持有單位數</th>
                  <th class="num">累計成本（TWD）</th>
                  <th class="act" />
                </tr>
              </thead>
              <tbody>
                {f.calibs.map((c) => (
                  <tr key={c.id}>
                    <td class="date">{c.date}</td>
                    <td class="num">{qty(c.units)}</td>
                    <td class="num">{money(c.cost)}</td>
                    <td class="act">
                      <RowActions>
                        <LinkButton onClick={() => void editCalib(f, c)}>編輯</LinkButton>
                        <LinkButton danger onClick={() => void removeCalib(c)}>
                          刪除
                        </LinkButton>
                      </RowActions>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </TableWrap>
        ))}

      {tab === 'divs' &&
        (f.divs.length === 0 ? (
          <Empty>尚無配息紀錄</Empty>
        ) : (
          <TableWrap>
            <table class="grid sub-grid" data-testid="fund-divs">
              <thead>
                <tr>
                  <th>基準日</th>
                  <th>發放日</th>
                  <th class="num">每單位配息</th>
                  <th class="num">持有單位</th>
                  <th class="num">配息金額</th>
                  <th class="num">匯率</th>
                  <th class="num">台幣金額</th>
                  <th class="num">實領</th>
                  <th class="num">再投入單位</th>
                  <th>來源</th>
                  <th class="act" />
                </tr>
              </thead>
              <tbody>
                {f.divs.map((d) => (
                  <tr key={d.id} class={d.kind === 'skip' ? 'skipped' : ''}>
                    <td class="date">{d.record_date}</td>
                    <td class="date">{d.pay_date || DASH}</td>
                    <td class="num">{d.per_unit ? amount(d.per_unit, 0, 6) : DASH}</td>
                    <td class="num">{d.units ? qty(d.units) : DASH}</td>
                    <td class="num">
                      {d.amount ? amount(d.amount, 2, 2) : DASH} {d.amount ? <span class="muted small">{d.currency}</span> : null}
                    </td>
                    <td class="num">{d.currency && d.currency !== 'TWD' ? rate(d.fx) : DASH}</td>
                    <td class="num">{money(d.twd)}</td>
                    <td class="num strong">{money(d.net)}</td>
                    <td class="num">{d.reinvest_units ? qty(d.reinvest_units) : DASH}</td>
                    <td>
                      <SourceBadge source={d.source} kind={d.kind} />
                    </td>
                    <td class="act">
                      <RowActions>
                        <LinkButton onClick={() => void editFundDiv(f, d)}>編輯</LinkButton>
                        <LinkButton danger={d.source !== 'auto' && d.kind !== 'skip'} onClick={() => void removeFundDiv(d)}>
                          {d.source === 'auto' ? '略過' : d.kind === 'skip' && d.source === 'edited' ? '恢復' : '刪除'}
                        </LinkButton>
                      </RowActions>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </TableWrap>
        ))}
    </div>
  );
}

export function Funds(props: { s: Summary }) {
  const { s } = props;
  const [open, setOpen] = useState<Set<number>>(() => new Set(s.funds.filter((f) => f.missing.length > 0).map((f) => f.id)));
  const totals = useMemo(() => {
    const t = { value: 0, cost: 0, pnl: 0, dividends: 0, day_change: 0 };
    for (const f of s.funds) {
      t.value += f.value;
      t.cost += f.cost;
      t.pnl += f.pnl;
      t.dividends += f.dividends;
      t.day_change += f.day_change;
    }
    return t;
  }, [s]);
  const toggle = (id: number) => {
    const n = new Set(open);
    if (n.has(id)) n.delete(id);
    else n.add(id);
    setOpen(n);
  };
  return (
    <div class="funds">
      <div class="page-head">
        <div>
          <h1>基金</h1>
          <div class="muted">
            {s.funds.length} 檔 · 市值 <b class="num">{money(totals.value)}</b> · 成本 <b class="num">{money(totals.cost)}</b> · 占總資產 {share(totals.value, s.total)}
          </div>
        </div>
        <div class="page-actions">
          <button type="button" class="btn btn-primary" onClick={() => void addFund(s)} data-testid="add-fund">
            ＋ 新增基金
          </button>
        </div>
      </div>
      <Card title="基金持有">
        {s.funds.length === 0 ? (
          <Empty>還沒有基金。按「新增基金」搜尋並加入你持有的基金。</Empty>
        ) : (
          <TableWrap>
            <table class="grid main-grid" data-testid="fund-table">
              <thead>
                <tr>
                  <th class="left">基金名稱</th>
                  <th>帳戶</th>
                  <th class="num">單位數</th>
                  <th class="num">淨值</th>
                  <th class="num">市值（TWD）</th>
                  <th class="num">成本</th>
                  <th class="num">損益</th>
                  <th class="num">報酬率</th>
                  <th class="num">已領配息</th>
                  <th class="num">今日變動</th>
                </tr>
              </thead>
              <tbody>
                {s.funds.map((f) => {
                  const isOpen = open.has(f.id);
                  return (
                    <Fragment key={f.id}>
                      <tr class={`main-row${isOpen ? ' open' : ''}`} onClick={() => toggle(f.id)} data-fund={f.id}>
                        <td class="left name-cell">
                          <span class="caret" aria-hidden="true">
                            {isOpen ? '▾' : '▸'}
                          </span>
                          <span class="name">{fundName(f)}</span>
                          {f.currency && f.currency !== 'TWD' && <span class="badge badge-muted">{f.currency}</span>}
                          {f.div_mode === 'reinvest' && <span class="badge badge-muted">再投入</span>}
                          {f.missing.length > 0 && <span class="badge badge-warn">需校正</span>}
                        </td>
                        <td>{f.account || DASH}</td>
                        <td class="num">{amount(f.units, 4, 4)}</td>
                        <td class="num">
                          {amount(f.nav, 4, 4)}
                          {f.nav_date && <div class="small muted">{f.nav_date}</div>}
                        </td>
                        <td class="num">{money(f.value)}</td>
                        <td class="num">{money(f.cost)}</td>
                        <td class="num">
                          <Pnl value={f.pnl} />
                        </td>
                        <td class={`num ${tone(f.pnl)}`}>{f.cost ? percent(f.pnl / f.cost) : DASH}</td>
                        <td class="num">{money(f.dividends)}</td>
                        <td class="num">
                          <Change value={f.day_change} />
                        </td>
                      </tr>
                      {isOpen && (
                        <tr class="detail-row">
                          <td colSpan={10}>
                            <FundDetail f={f} />
                          </td>
                        </tr>
                      )}
                    </Fragment>
                  );
                })}
              </tbody>
              <tfoot>
                <tr>
                  <td class="left">合計</td>
                  <td colSpan={3} />
                  <td class="num">{money(totals.value)}</td>
                  <td class="num">{money(totals.cost)}</td>
                  <td class="num">
                    <Pnl value={totals.pnl} />
                  </td>
                  <td class={`num ${tone(totals.pnl)}`}>{totals.cost ? percent(totals.pnl / totals.cost) : DASH}</td>
                  <td class="num">{money(totals.dividends)}</td>
                  <td class="num">
                    <Change value={totals.day_change} />
                  </td>
                </tr>
              </tfoot>
            </table>
          </TableWrap>
        )}
      </Card>
    </div>
  );
}
