// Small presentational pieces shared by the pages.
import type { ComponentChildren } from 'preact';
import { SOURCE_LABELS, money, signedMoney, tone } from '../format';

export function Card(props: { title?: ComponentChildren; actions?: ComponentChildren; children: ComponentChildren; class?: string; id?: string }) {
  return (
    <section class={`card ${props.class ?? ''}`} id={props.id}>
      {(props.title || props.actions) && (
        <div class="card-head">
          {props.title && <h2>{props.title}</h2>}
          {props.actions && <div class="card-actions">{props.actions}</div>}
        </div>
      )}
      {props.children}
    </section>
  );
}

export function Stat(props: { label: string; value: ComponentChildren; sub?: ComponentChildren; tone?: string; big?: boolean; testid?: string }) {
  return (
    <div class={`stat${props.big ? ' stat-big' : ''}`} data-testid={props.testid}>
      <div class="stat-label">{props.label}</div>
      <div class={`stat-value num ${props.tone ?? ''}`}>{props.value}</div>
      {props.sub && <div class="stat-sub">{props.sub}</div>}
    </div>
  );
}

/** A signed TWD change, coloured. */
export function Change(props: { value: number | null | undefined }) {
  return <span class={tone(props.value)}>{signedMoney(props.value)}</span>;
}

/** A TWD amount, coloured by sign. */
export function Pnl(props: { value: number | null | undefined }) {
  return <span class={tone(props.value)}>{money(props.value)}</span>;
}

export function SourceBadge(props: { source: string; kind?: string }) {
  if (props.kind === 'skip') return <span class="badge badge-skip">已略過</span>;
  return <span class={`badge badge-${props.source}`}>{SOURCE_LABELS[props.source] ?? props.source}</span>;
}

export function Empty(props: { children: ComponentChildren }) {
  return <div class="empty">{props.children}</div>;
}

export function TableWrap(props: { children: ComponentChildren; class?: string }) {
  return <div class={`table-wrap ${props.class ?? ''}`}>{props.children}</div>;
}

export function RowActions(props: { children: ComponentChildren }) {
  return <span class="row-actions">{props.children}</span>;
}

export function LinkButton(props: { onClick: () => void; children: ComponentChildren; danger?: boolean; title?: string; label?: string }) {
  return (
    <button
      type="button"
      class={`link-btn${props.danger ? ' danger' : ''}`}
      title={props.title}
      aria-label={props.label}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick();
      }}
    >
      {props.children}
    </button>
  );
}
