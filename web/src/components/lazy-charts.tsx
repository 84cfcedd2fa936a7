// The chart library is loaded after the first screen: the figures and tables
// show at once, the charts a moment later.
import type { ComponentProps } from 'preact';
import { useEffect, useState } from 'preact/hooks';

type Charts = typeof import('./charts');

let loaded: Charts | null = null;
let loading: Promise<Charts> | null = null;

function load(): Promise<Charts> {
  loading ??= import('./charts').then((m) => (loaded = m));
  return loading;
}

function useCharts(): Charts | null {
  const [m, setM] = useState<Charts | null>(loaded);
  useEffect(() => {
    if (!m) void load().then(setM);
  }, []);
  return m;
}

function Placeholder(props: { height?: number }) {
  return <div class="chart-box" style={{ height: `${props.height ?? 240}px` }} />;
}

export function StackedAreaChart(props: ComponentProps<Charts['StackedAreaChart']>) {
  const m = useCharts();
  return m ? <m.StackedAreaChart {...props} /> : <Placeholder height={props.height ?? 300} />;
}

export function DoughnutChart(props: ComponentProps<Charts['DoughnutChart']>) {
  const m = useCharts();
  return m ? <m.DoughnutChart {...props} /> : <Placeholder height={props.height ?? 220} />;
}

export function LineChart(props: ComponentProps<Charts['LineChart']>) {
  const m = useCharts();
  return m ? <m.LineChart {...props} /> : <Placeholder height={props.height ?? 240} />;
}
