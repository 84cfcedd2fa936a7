// Stock code field: searches the security list while typing and shows the
// name of the code that was entered.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, errorText } from '../api';
import type { Security } from '../types';

const MARKETS: Record<string, string> = { TWSE: '上市', TPEX: '上櫃' };

export function StockCodeInput(props: { id: string; value: string; onChange: (v: string) => void }) {
  const [hits, setHits] = useState<Security[]>([]);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [found, setFound] = useState<{ code: string; text: string; ok: boolean } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  function search(q: string) {
    if (timer.current) clearTimeout(timer.current);
    const text = q.trim();
    if (!text) {
      setHits([]);
      return;
    }
    timer.current = setTimeout(async () => {
      const mine = ++seq.current;
      try {
        const r = await api.stockSearch(text);
        if (mine === seq.current) {
          setHits(r);
          setActive(-1);
        }
      } catch (e) {
        if (mine === seq.current) setHits([]);
        setFound({ code: text, text: errorText(e), ok: false });
      }
    }, 180);
  }

  async function lookup(code: string) {
    const c = code.normalize('NFKC').trim().toUpperCase();
    if (!c) {
      setFound(null);
      return;
    }
    try {
      const s = await api.stockLookup(c);
      setFound(
        s
          ? { code: c, text: `${s.name}（${MARKETS[s.market] ?? s.market}）`, ok: true }
          : { code: c, text: '查無此代號，仍可儲存', ok: false },
      );
    } catch (e) {
      setFound({ code: c, text: errorText(e), ok: false });
    }
  }

  useEffect(() => {
    if (props.value) void lookup(props.value);
  }, []);

  function choose(s: Security) {
    props.onChange(s.code);
    setOpen(false);
    setHits([]);
    setFound({ code: s.code, text: `${s.name}（${MARKETS[s.market] ?? s.market}）`, ok: true });
  }

  return (
    <div class="combo">
      <input
        id={props.id}
        name="code"
        type="text"
        autoComplete="off"
        placeholder="代號或名稱，例如 2330 或 台積電"
        value={props.value}
        onInput={(e) => {
          const v = e.currentTarget.value;
          props.onChange(v);
          setOpen(true);
          setFound(null);
          search(v);
        }}
        onKeyDown={(e) => {
          if (!open || !hits.length) return;
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            setActive((a) => Math.min(hits.length - 1, a + 1));
          } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setActive((a) => Math.max(0, a - 1));
          } else if (e.key === 'Enter' && active >= 0) {
            e.preventDefault();
            choose(hits[active]);
          }
        }}
        onBlur={() => {
          setTimeout(() => setOpen(false), 150);
          void lookup(props.value);
        }}
      />
      {open && hits.length > 0 && (
        <ul class="combo-list" role="listbox">
          {hits.map((s, i) => (
            <li
              key={s.code}
              role="option"
              aria-selected={i === active}
              class={i === active ? 'active' : ''}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(s);
              }}
            >
              <span class="combo-code">{s.code}</span>
              <span class="combo-name">{s.name}</span>
              <span class="combo-tag">{MARKETS[s.market] ?? s.market}</span>
            </li>
          ))}
        </ul>
      )}
      {found && <div class={`field-hint ${found.ok ? 'hint-ok' : 'hint-warn'}`}>{found.text}</div>}
    </div>
  );
}
