// A record form in a dialog. Values are edited as text and sent as typed: the
// server normalises full-width digits and thousands separators itself. A new
// record sends the fields that were filled in; an edit sends only the fields
// that changed (an emptied field clears the column).
import type { VNode } from 'preact';
import { useState } from 'preact/hooks';
import { errorText } from '../api';
import { isIsoDate } from '../format';
import { Dialog, showModal } from './modal';

export type Values = Record<string, string>;

export interface FieldSpec {
  name: string;
  label: string;
  type?: 'text' | 'number' | 'date' | 'select' | 'textarea';
  options?: { value: string; label: string }[];
  required?: boolean;
  placeholder?: string;
  /** Suggestions offered while typing. */
  list?: string[];
  /** Extra line under the field, computed from all values. */
  hint?: (v: Values, set: (name: string, value: string) => void) => VNode | string | null;
  /** Replaces the input (for example the stock code search). */
  render?: (value: string, set: (value: string) => void, all: Values) => VNode;
  wide?: boolean;
  readOnly?: boolean;
}

export function asText(v: unknown): string {
  if (v === null || v === undefined) return '';
  return String(v);
}

export function initialValues(fields: FieldSpec[], record: Record<string, unknown> = {}): Values {
  const out: Values = {};
  for (const f of fields) out[f.name] = asText(record[f.name]);
  return out;
}

function normalise(v: string): string {
  return v.normalize('NFKC').trim();
}

interface FormProps {
  title: string;
  fields: FieldSpec[];
  initial: Values;
  /** Present for an edit: only changed fields reach onSubmit. */
  editing?: boolean;
  submitLabel?: string;
  intro?: VNode | string;
  onSubmit: (values: Values) => Promise<unknown>;
  onClose: (saved: boolean) => void;
}

function RecordForm(props: FormProps) {
  const [values, setValues] = useState<Values>(props.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const setField = (name: string, value: string) => setValues((v) => ({ ...v, [name]: value }));

  async function submit(ev: Event) {
    ev.preventDefault();
    if (busy) return;
    for (const f of props.fields) {
      const v = normalise(values[f.name] ?? '');
      if (f.required && !v) {
        setError(`請填寫「${f.label}」`);
        return;
      }
      if (f.type === 'date' && v && !isIsoDate(v)) {
        setError(`「${f.label}」請用 YYYY-MM-DD 格式，例如 2026-01-31`);
        return;
      }
    }
    const out: Values = {};
    for (const f of props.fields) {
      if (f.readOnly) continue;
      let v = values[f.name] ?? '';
      if (f.type === 'date') v = normalise(v);
      if (props.editing && v === (props.initial[f.name] ?? '')) continue;
      // A new record leaves out what was left empty, so the column defaults apply.
      if (!props.editing && !v.trim()) continue;
      out[f.name] = v;
    }
    if (props.editing && Object.keys(out).length === 0) {
      props.onClose(false);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await props.onSubmit(out);
      props.onClose(true);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  }

  return (
    <form onSubmit={submit} class="record-form" noValidate>
      <Dialog
        title={props.title}
        onClose={() => props.onClose(false)}
        footer={
          <>
            <button type="button" class="btn" onClick={() => props.onClose(false)}>
              取消
            </button>
            <button type="submit" class="btn btn-primary" disabled={busy}>
              {busy ? '處理中…' : (props.submitLabel ?? '儲存')}
            </button>
          </>
        }
      >
        {props.intro && <div class="form-intro">{props.intro}</div>}
        <div class="form-grid">
          {props.fields.map((f) => {
            const id = `f-${f.name}`;
            const value = values[f.name] ?? '';
            const listId = f.list?.length ? `${id}-list` : undefined;
            let input: VNode;
            if (f.render) {
              input = f.render(value, (v) => setField(f.name, v), values);
            } else if (f.type === 'select') {
              input = (
                <select id={id} name={f.name} value={value} disabled={f.readOnly} onChange={(e) => setField(f.name, e.currentTarget.value)}>
                  {f.options!.map((o) => (
                    <option value={o.value} key={o.value}>
                      {o.label}
                    </option>
                  ))}
                </select>
              );
            } else if (f.type === 'textarea') {
              input = (
                <textarea id={id} name={f.name} value={value} rows={2} onInput={(e) => setField(f.name, e.currentTarget.value)} />
              );
            } else {
              input = (
                <input
                  id={id}
                  name={f.name}
                  type="text"
                  inputMode={f.type === 'number' ? 'decimal' : undefined}
                  class={f.type === 'number' ? 'num-input' : undefined}
                  autoComplete="off"
                  placeholder={f.placeholder ?? (f.type === 'date' ? 'YYYY-MM-DD' : '')}
                  value={value}
                  list={listId}
                  readOnly={f.readOnly}
                  onInput={(e) => setField(f.name, e.currentTarget.value)}
                />
              );
            }
            const hint = f.hint?.(values, setField);
            return (
              <div class={`field${f.wide ? ' field-wide' : ''}`} key={f.name}>
                <label for={id}>
                  {f.label}
                  {f.required && <span class="req">*</span>}
                </label>
                {input}
                {listId && (
                  <datalist id={listId}>
                    {f.list!.map((s) => (
                      <option value={s} key={s} />
                    ))}
                  </datalist>
                )}
                {hint && <div class="field-hint">{hint}</div>}
              </div>
            );
          })}
        </div>
        {error && (
          <div class="form-error" role="alert">
            {error}
          </div>
        )}
      </Dialog>
    </form>
  );
}

/** Opens a record form; resolves true when it was saved. */
export async function openForm(p: Omit<FormProps, 'onClose'>): Promise<boolean> {
  const r = await showModal<boolean>((close) => <RecordForm {...p} onClose={close} />);
  return r === true;
}
