import { Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { api, errorText } from '../api';
import { initialValues, openForm, type FieldSpec } from '../components/form';
import { confirmDialog } from '../components/modal';
import { Card, Empty, LinkButton, Pnl, RowActions, TableWrap } from '../components/ui';
import { DASH, amount, money, rate, share, todayIso } from '../format';
import { mutate, refresh, toast, toastError } from '../store';
import type { Balance, BankEntry, OtherEntry, OtherValue, Summary } from '../types';

const CURRENCIES = ['TWD', 'USD', 'JPY', 'EUR', 'CNY', 'HKD', 'AUD', 'GBP', 'SGD', 'CHF', 'CAD', 'ZAR', 'NZD'];

async function remove(table: 'accounts' | 'balances' | 'others' | 'other_values', id: number, title: string, text: string) {
  if (!(await confirmDialog(title, text, { ok: '刪除', danger: true }))) return;
  try {
    await mutate(() => api.remove(table, id), '已刪除');
  } catch (e) {
    toastError(e);
  }
}

// The dated amounts of one account or holding (balances, values), newest
// first, each with its edit and delete actions.
function DatedValues(props: {
  testId: string;
  label: string;
  currency: string | null | undefined;
  rows: { id: number; date: string; value: number }[];
  onEdit: (index: number) => void;
  onDelete: (id: number, date: string) => void;
}) {
  return (
    <TableWrap>
      <table class="grid sub-grid narrow" data-testid={props.testId}>
        <thead>
          <tr>
            <th>日期</th>
            <th class="num">
              {props.label}（{props.currency || 'TWD'}）
            </th>
            <th class="act" />
          </tr>
        </thead>
        <tbody>
          {props.rows.map((h, i) => (
            <tr key={h.id}>
              <td class="date">{h.date}</td>
              <td class="num">{amount(h.value, 0, 2)}</td>
              <td class="act">
                <RowActions>
                  <LinkButton onClick={() => props.onEdit(i)}>編輯</LinkButton>
                  <LinkButton danger onClick={() => props.onDelete(h.id, h.date)}>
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

// ---- banks ----

function accountFields(): FieldSpec[] {
  return [
    { name: 'bank', label: '銀行', required: true, placeholder: '例如 台灣銀行' },
    { name: 'name', label: '帳戶名稱', placeholder: '例如 活存、美元定存' },
    { name: 'currency', label: '幣別', list: CURRENCIES, placeholder: 'TWD' },
    { name: 'note', label: '備註', wide: true },
  ];
}

async function addAccount() {
  const fields = [...accountFields(), { name: 'balance', label: '目前餘額', type: 'number' as const }, { name: 'date', label: '餘額日期', type: 'date' as const }];
  await openForm({
    title: '新增銀行帳戶',
    fields,
    initial: initialValues(fields, { currency: 'TWD', date: todayIso() }),
    submitLabel: '新增',
    onSubmit: async (v) => {
      const { balance, date, ...acct } = v;
      const r = await api.create('accounts', acct);
      try {
        if (balance) await api.create('balances', { account_id: r.id, date, balance });
        toast('已新增帳戶');
      } catch (e) {
        // The account exists now: close the form and say what is missing.
        toast(`帳戶已新增，但餘額沒有儲存：${errorText(e)}`, 'error');
      }
      await refresh();
    },
  });
}

async function editAccount(b: BankEntry) {
  const fields = accountFields();
  await openForm({
    title: `修改帳戶：${b.bank} ${b.name ?? ''}`,
    fields,
    initial: initialValues(fields, b as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.change('accounts', b.id, v), '已儲存'),
  });
}

function balanceFields(): FieldSpec[] {
  return [
    { name: 'date', label: '日期', type: 'date', required: true },
    { name: 'balance', label: '餘額', type: 'number', required: true },
  ];
}

async function addBalance(b: BankEntry) {
  const fields = balanceFields();
  await openForm({
    title: `登錄餘額：${b.bank} ${b.name ?? ''}（${b.currency || 'TWD'}）`,
    fields,
    initial: initialValues(fields, { date: todayIso() }),
    submitLabel: '登錄',
    intro: '同一天已有餘額時會被取代。',
    onSubmit: (v) => mutate(() => api.create('balances', { ...v, account_id: b.id }), '已登錄餘額'),
  });
}

async function editBalance(b: BankEntry, h: Balance) {
  const fields = balanceFields();
  await openForm({
    title: `修改餘額：${b.bank} ${b.name ?? ''}`,
    fields,
    initial: initialValues(fields, h as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.change('balances', h.id, v), '已儲存'),
  });
}

function Banks(props: { s: Summary }) {
  const { s } = props;
  const [open, setOpen] = useState<number | null>(null);
  const total = s.banks.reduce((a, b) => a + b.value, 0);
  return (
    <Card
      title="銀行存款"
      id="banks"
      actions={
        <button type="button" class="btn" onClick={() => void addAccount()} data-testid="add-account">
          ＋ 新增帳戶
        </button>
      }
    >
      {s.banks.length === 0 ? (
        <Empty>尚無銀行帳戶</Empty>
      ) : (
        <TableWrap>
          <table class="grid main-grid" data-testid="bank-table">
            <thead>
              <tr>
                <th class="left">銀行／帳戶</th>
                <th>幣別</th>
                <th class="num">餘額</th>
                <th>餘額日期</th>
                <th class="num">匯率</th>
                <th class="num">台幣價值</th>
                <th class="num">占比</th>
                <th>備註</th>
                <th class="act" />
              </tr>
            </thead>
            <tbody>
              {s.banks.map((b) => (
                <Fragment key={b.id}>
                  <tr class={`main-row${open === b.id ? ' open' : ''}`} onClick={() => setOpen(open === b.id ? null : b.id)} data-bank={b.id}>
                    <td class="left name-cell">
                      <span class="caret" aria-hidden="true">
                        {open === b.id ? '▾' : '▸'}
                      </span>
                      <span class="name">{b.bank}</span> <span class="muted">{b.name}</span>
                    </td>
                    <td>{b.currency || 'TWD'}</td>
                    <td class="num">{amount(b.balance, 0, 2)}</td>
                    <td class="date">{b.balance_date || DASH}</td>
                    <td class="num">{b.currency && b.currency !== 'TWD' ? rate(b.fx) : DASH}</td>
                    <td class="num">{money(b.value)}</td>
                    <td class="num muted">{share(b.value, total)}</td>
                    <td class="note">{b.note || ''}</td>
                    <td class="act">
                      <RowActions>
                        <LinkButton onClick={() => void addBalance(b)}>登錄餘額</LinkButton>
                        <LinkButton onClick={() => void editAccount(b)}>編輯</LinkButton>
                        <LinkButton danger onClick={() => void remove('accounts', b.id, '刪除帳戶', `確定要刪除「${b.bank} ${b.name ?? ''}」？所有餘額紀錄也會一併刪除。`)}>
                          刪除
                        </LinkButton>
                      </RowActions>
                    </td>
                  </tr>
                  {open === b.id && (
                    <tr class="detail-row">
                      <td colSpan={9}>
                        <div class="detail">
                          <div class="detail-head">
                            <h3>餘額紀錄（{b.history.length} 筆）</h3>
                            <button type="button" class="btn btn-small" onClick={() => void addBalance(b)}>
                              ＋ 登錄餘額
                            </button>
                          </div>
                          {b.history.length === 0 ? (
                            <Empty>尚無餘額紀錄</Empty>
                          ) : (
                            <DatedValues
                              testId="balance-history"
                              label="餘額"
                              currency={b.currency}
                              rows={b.history.map((h) => ({ id: h.id, date: h.date, value: h.balance }))}
                              onEdit={(i) => void editBalance(b, b.history[i])}
                              onDelete={(id, date) => void remove('balances', id, '刪除餘額', `確定要刪除 ${date} 的餘額嗎？`)}
                            />
                          )}
                        </div>
                      </td>
                    </tr>
                  )}
                </Fragment>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td class="left" colSpan={5}>
                  合計
                </td>
                <td class="num">{money(total)}</td>
                <td colSpan={3} />
              </tr>
            </tfoot>
          </table>
        </TableWrap>
      )}
    </Card>
  );
}

// ---- other holdings ----

function otherFields(s: Summary): FieldSpec[] {
  return [
    { name: 'category', label: '類別', list: ['債券', '保險', '不動產', '貴金屬', '加密貨幣', '其他'], placeholder: '債券' },
    { name: 'name', label: '名稱', required: true },
    { name: 'account', label: '帳戶', list: s.account_labels },
    { name: 'currency', label: '幣別', list: CURRENCIES, placeholder: 'TWD' },
    { name: 'cost', label: '買入成本', type: 'number' },
    { name: 'buy_date', label: '買入日期', type: 'date' },
    { name: 'face', label: '面額', type: 'number' },
    { name: 'coupon', label: '票面利率（%）', type: 'number' },
    { name: 'maturity', label: '到期日', type: 'date' },
    { name: 'note', label: '備註', wide: true },
  ];
}

async function addOther(s: Summary) {
  const fields = otherFields(s);
  await openForm({
    title: '新增債券或其他資產',
    fields,
    initial: initialValues(fields, { category: '債券', currency: 'TWD', buy_date: todayIso() }),
    submitLabel: '新增',
    onSubmit: (v) => mutate(() => api.create('others', v), '已新增'),
  });
}

async function editOther(s: Summary, o: OtherEntry) {
  const fields = otherFields(s);
  await openForm({
    title: `修改：${o.name}`,
    fields,
    initial: initialValues(fields, o as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.change('others', o.id, v), '已儲存'),
  });
}

function valueFields(): FieldSpec[] {
  return [
    { name: 'date', label: '日期', type: 'date', required: true },
    { name: 'value', label: '價值', type: 'number', required: true },
  ];
}

async function addValue(o: OtherEntry) {
  const fields = valueFields();
  await openForm({
    title: `登錄價值：${o.name}（${o.currency || 'TWD'}）`,
    fields,
    initial: initialValues(fields, { date: todayIso() }),
    submitLabel: '登錄',
    intro: '同一天已有價值時會被取代。',
    onSubmit: (v) => mutate(() => api.create('other_values', { ...v, other_id: o.id }), '已登錄價值'),
  });
}

async function editValue(o: OtherEntry, h: OtherValue) {
  const fields = valueFields();
  await openForm({
    title: `修改價值：${o.name}`,
    fields,
    initial: initialValues(fields, h as unknown as Record<string, unknown>),
    editing: true,
    onSubmit: (v) => mutate(() => api.change('other_values', h.id, v), '已儲存'),
  });
}

function Others(props: { s: Summary }) {
  const { s } = props;
  const [open, setOpen] = useState<number | null>(null);
  const total = s.others.reduce((a, o) => a + o.value, 0);
  const pnl = s.others.reduce((a, o) => a + o.pnl, 0);
  return (
    <Card
      title="債券與其他"
      id="others"
      actions={
        <button type="button" class="btn" onClick={() => void addOther(s)} data-testid="add-other">
          ＋ 新增資產
        </button>
      }
    >
      {s.others.length === 0 ? (
        <Empty>尚無債券或其他資產</Empty>
      ) : (
        <TableWrap>
          <table class="grid main-grid" data-testid="other-table">
            <thead>
              <tr>
                <th class="left">名稱</th>
                <th>類別</th>
                <th>帳戶</th>
                <th>幣別</th>
                <th class="num">成本</th>
                <th>買入日</th>
                <th class="num">面額</th>
                <th class="num">利率</th>
                <th>到期日</th>
                <th class="num">目前價值</th>
                <th class="num">台幣價值</th>
                <th class="num">損益</th>
                <th class="act" />
              </tr>
            </thead>
            <tbody>
              {s.others.map((o) => (
                <Fragment key={o.id}>
                  <tr class={`main-row${open === o.id ? ' open' : ''}`} onClick={() => setOpen(open === o.id ? null : o.id)} data-other={o.id}>
                    <td class="left name-cell">
                      <span class="caret" aria-hidden="true">
                        {open === o.id ? '▾' : '▸'}
                      </span>
                      <span class="name">{o.name}</span>
                    </td>
                    <td>{o.category || DASH}</td>
                    <td>{o.account || DASH}</td>
                    <td>{o.currency || 'TWD'}</td>
                    <td class="num">{amount(o.cost, 0, 2)}</td>
                    <td class="date">{o.buy_date || DASH}</td>
                    <td class="num">{amount(o.face, 0, 2)}</td>
                    <td class="num">{o.coupon !== null && o.coupon !== undefined ? `${amount(o.coupon, 0, 4)}%` : DASH}</td>
                    <td class="date">{o.maturity || DASH}</td>
                    <td class="num">
                      {amount(o.current, 0, 2)}
                      {o.value_date && <div class="small muted">{o.value_date}</div>}
                    </td>
                    <td class="num">{money(o.value)}</td>
                    <td class="num">
                      <Pnl value={o.pnl} />
                    </td>
                    <td class="act">
                      <RowActions>
                        <LinkButton onClick={() => void addValue(o)}>登錄價值</LinkButton>
                        <LinkButton onClick={() => void editOther(s, o)}>編輯</LinkButton>
                        <LinkButton danger onClick={() => void remove('others', o.id, '刪除資產', `確定要刪除「${o.name}」？所有價值紀錄也會一併刪除。`)}>
                          刪除
                        </LinkButton>
                      </RowActions>
                    </td>
                  </tr>
                  {open === o.id && (
                    <tr class="detail-row">
                      <td colSpan={13}>
                        <div class="detail">
                          <div class="detail-head">
                            <h3>價值紀錄（{o.history.length} 筆）</h3>
                            <button type="button" class="btn btn-small" onClick={() => void addValue(o)}>
                              ＋ 登錄價值
                            </button>
                          </div>
                          {o.note && <p class="muted">{o.note}</p>}
                          {o.history.length === 0 ? (
                            <Empty>尚無價值紀錄，目前以買入成本計算</Empty>
                          ) : (
                            <DatedValues
                              testId="value-history"
                              label="價值"
                              currency={o.currency}
                              rows={o.history.map((h) => ({ id: h.id, date: h.date, value: h.value }))}
                              onEdit={(i) => void editValue(o, o.history[i])}
                              onDelete={(id, date) => void remove('other_values', id, '刪除價值', `確定要刪除 ${date} 的價值嗎？`)}
                            />
                          )}
                        </div>
                      </td>
                    </tr>
                  )}
                </Fragment>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td class="left" colSpan={10}>
                  合計
                </td>
                <td class="num">{money(total)}</td>
                <td class="num">
                  <Pnl value={pnl} />
                </td>
                <td />
              </tr>
            </tfoot>
          </table>
        </TableWrap>
      )}
    </Card>
  );
}

export function Holdings(props: { s: Summary }) {
  const { s } = props;
  return (
    <div class="holdings">
      <div class="page-head">
        <div>
          <h1>存款與其他</h1>
          <div class="muted">
            銀行存款 <b class="num">{money(s.totals.bank)}</b> · 債券與其他 <b class="num">{money(s.totals.other)}</b>
          </div>
        </div>
      </div>
      <Banks s={s} />
      <Others s={s} />
    </div>
  );
}
