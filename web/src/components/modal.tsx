// Modal dialogs: any page opens one with showModal() and awaits its result.
import type { ComponentChildren, VNode } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

type Render = (close: (result: unknown) => void) => VNode;

interface Entry {
  id: number;
  render: Render;
  resolve: (v: unknown) => void;
}

let entries: Entry[] = [];
let seq = 0;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of listeners) l();
}

export function showModal<T>(render: (close: (result: T) => void) => VNode): Promise<T | undefined> {
  return new Promise((resolve) => {
    const id = ++seq;
    const entry: Entry = {
      id,
      render: render as Render,
      resolve: resolve as (v: unknown) => void,
    };
    entries = [...entries, entry];
    notify();
  });
}

function closeEntry(id: number, result: unknown): void {
  const e = entries.find((x) => x.id === id);
  entries = entries.filter((x) => x.id !== id);
  notify();
  e?.resolve(result);
}

export function ModalHost() {
  const [, force] = useState(0);
  useEffect(() => {
    const l = () => force((n) => n + 1);
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  }, []);
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape' && entries.length) closeEntry(entries[entries.length - 1].id, undefined);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <>
      {entries.map((e) => (
        <div class="modal-backdrop" key={e.id}>
          {e.render((r) => closeEntry(e.id, r))}
        </div>
      ))}
    </>
  );
}

export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const first = ref.current?.querySelector<HTMLElement>('input:not([type=hidden]), select, textarea, button.btn-primary');
    first?.focus();
  }, []);
  return (
    <div class={`dialog${props.wide ? ' dialog-wide' : ''}`} role="dialog" aria-modal="true" aria-label={props.title} ref={ref}>
      <div class="dialog-head">
        <h2>{props.title}</h2>
        <button type="button" class="icon-btn" aria-label="關閉" onClick={props.onClose}>
          ×
        </button>
      </div>
      <div class="dialog-body">{props.children}</div>
      {props.footer && <div class="dialog-foot">{props.footer}</div>}
    </div>
  );
}

/** Asks a yes/no question; resolves true only on the confirming button. */
export async function confirmDialog(
  title: string,
  message: ComponentChildren,
  opts: { ok?: string; danger?: boolean } = {},
): Promise<boolean> {
  const r = await showModal<boolean>((close) => (
    <Dialog
      title={title}
      onClose={() => close(false)}
      footer={
        <>
          <button type="button" class="btn" onClick={() => close(false)}>
            取消
          </button>
          <button
            type="button"
            class={`btn ${opts.danger ? 'btn-danger' : 'btn-primary'}`}
            onClick={() => close(true)}
          >
            {opts.ok ?? '確定'}
          </button>
        </>
      }
    >
      <div class="confirm-text">{message}</div>
    </Dialog>
  ));
  return r === true;
}
