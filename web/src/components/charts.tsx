// Charts drawn with Chart.js (bundled, no network).
import {
  ArcElement,
  CategoryScale,
  Chart,
  DoughnutController,
  Filler,
  Legend,
  LinearScale,
  LineController,
  LineElement,
  PointElement,
  Tooltip,
  type ChartConfiguration,
} from 'chart.js';
import { useEffect, useRef } from 'preact/hooks';
import { compactTwd, money } from '../format';

Chart.register(
  ArcElement,
  CategoryScale,
  DoughnutController,
  Filler,
  Legend,
  LinearScale,
  LineController,
  LineElement,
  PointElement,
  Tooltip,
);

Chart.defaults.font.family = getComputedStyle(document.documentElement).getPropertyValue('--font').trim() || 'sans-serif';
Chart.defaults.font.size = 12;
Chart.defaults.color = '#52606d';
Chart.defaults.animation = false;

function useChart(config: () => ChartConfiguration, deps: unknown[]) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    const chart = new Chart(canvas.current, config());
    return () => chart.destroy();
  }, deps);
  return canvas;
}

export interface Series {
  label: string;
  color: string;
  values: number[];
}

/** Stacked areas over dates, with the total in the tooltip. */
export function StackedAreaChart(props: { labels: string[]; series: Series[]; height?: number; yTitle?: string }) {
  const canvas = useChart(
    () => ({
      type: 'line',
      data: {
        labels: props.labels,
        datasets: props.series.map((s, i) => ({
          label: s.label,
          data: s.values,
          borderColor: s.color,
          backgroundColor: s.color + 'b0',
          borderWidth: 1.5,
          pointRadius: 0,
          pointHitRadius: 6,
          fill: i === 0 ? 'origin' : '-1',
          tension: 0,
        })),
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: 'index', intersect: false },
        scales: {
          x: {
            title: { display: true, text: '日期' },
            ticks: { maxTicksLimit: 8, maxRotation: 0, autoSkip: true },
            grid: { display: false },
          },
          y: {
            stacked: true,
            beginAtZero: true,
            title: { display: true, text: props.yTitle ?? '金額（TWD）' },
            ticks: { callback: (v) => compactTwd(Number(v)) },
          },
        },
        plugins: {
          legend: { position: 'top', align: 'end', labels: { boxWidth: 12, boxHeight: 12 } },
          tooltip: {
            callbacks: {
              label: (ctx) => ` ${ctx.dataset.label}：${money(ctx.parsed.y)}`,
              footer: (items) => `合計：${money(items.reduce((a, it) => a + (it.parsed.y ?? 0), 0))}`,
            },
          },
        },
      },
    }),
    [props.labels, props.series],
  );
  return (
    <div class="chart-box" style={{ height: `${props.height ?? 300}px` }}>
      <canvas ref={canvas} role="img" aria-label="資產走勢圖" />
    </div>
  );
}

export function DoughnutChart(props: { labels: string[]; values: number[]; colors: string[]; height?: number }) {
  const canvas = useChart(
    () => ({
      type: 'doughnut',
      data: {
        labels: props.labels,
        datasets: [{ data: props.values, backgroundColor: props.colors, borderWidth: 2, borderColor: '#fff' }],
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        cutout: '62%',
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              label: (ctx) => {
                const total = (ctx.dataset.data as number[]).reduce((a, b) => a + b, 0);
                const v = Number(ctx.parsed);
                return ` ${ctx.label}：${money(v)}（${total ? ((v / total) * 100).toFixed(1) : '0.0'}%）`;
              },
            },
          },
        },
      },
    }),
    [props.labels, props.values],
  );
  return (
    <div class="chart-box" style={{ height: `${props.height ?? 220}px` }}>
      <canvas ref={canvas} role="img" aria-label="資產配置圖" />
    </div>
  );
}

/** A line over dates, for a report's daily total. */
export function LineChart(props: { labels: string[]; values: number[]; label: string; color?: string; height?: number }) {
  const canvas = useChart(
    () => ({
      type: 'line',
      data: {
        labels: props.labels,
        datasets: [
          {
            label: props.label,
            data: props.values,
            borderColor: props.color ?? '#1d3557',
            backgroundColor: (props.color ?? '#1d3557') + '22',
            fill: 'origin',
            borderWidth: 2,
            pointRadius: props.values.length > 40 ? 0 : 2,
            tension: 0,
          },
        ],
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: 'index', intersect: false },
        scales: {
          x: {
            title: { display: true, text: '日期' },
            ticks: { maxTicksLimit: 8, maxRotation: 0 },
            grid: { display: false },
          },
          y: {
            title: { display: true, text: '金額（TWD）' },
            ticks: { callback: (v) => compactTwd(Number(v)) },
          },
        },
        plugins: {
          legend: { display: false },
          tooltip: { callbacks: { label: (ctx) => ` ${props.label}：${money(ctx.parsed.y)}` } },
        },
      },
    }),
    [props.labels, props.values],
  );
  return (
    <div class="chart-box" style={{ height: `${props.height ?? 240}px` }}>
      <canvas ref={canvas} role="img" aria-label={props.label} />
    </div>
  );
}
