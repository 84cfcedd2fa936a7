// What the browser tests stand on: the built program started on a temporary
// data directory with every outside service pointed at the local fixture
// server, a small JSON client for its API, and headless Chromium from the
// system (never a downloaded browser).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const CHROMIUM = process.env.ZENTAVO_CHROMIUM || '/usr/bin/chromium';

export function binaryPath() {
  const b = process.env.ZENTAVO_BINARY || path.join(SOURCE_DIR, 'build', 'Zentavo');
  if (!fs.existsSync(b)) throw new Error(`program not built: ${b}`);
  return b;
}

/** Screenshots and downloads go beside the build, never into the sources. */
export function artifactsDir() {
  const dir = process.env.ZENTAVO_WEB_ARTIFACTS || path.join(path.dirname(binaryPath()), 'web-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

export class ApiError extends Error {
  constructor(status, text) {
    super(`HTTP ${status}: ${text}`);
    this.status = status;
    this.text = text;
  }
}

export class Api {
  constructor(base) {
    this.base = base;
  }
  async call(method, p, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const res = await fetch(this.base + p, init);
    const text = await res.text();
    if (!res.ok) {
      let msg = text;
      try {
        msg = JSON.parse(text).error ?? text;
      } catch {
        /* not JSON */
      }
      throw new ApiError(res.status, msg);
    }
    return text ? JSON.parse(text) : null;
  }
  get(p) {
    return this.call('GET', p);
  }
  post(p, body = {}) {
    return this.call('POST', p, body);
  }
  put(p, body = {}) {
    return this.call('PUT', p, body);
  }
  del(p) {
    return this.call('DELETE', p);
  }
  /** Waits until no market data update runs; returns its final status. */
  async updateIdle(timeoutMs = 60000) {
    return waitFor('the market data update to end', async () => {
      const s = await this.get('/api/status');
      return s.update.running ? null : s;
    }, timeoutMs, 200);
  }
  /** Runs one market data update to its end. */
  async runUpdate(timeoutMs = 120000) {
    await this.updateIdle(timeoutMs);
    await this.post('/api/update');
    await sleep(100);
    return this.updateIdle(timeoutMs);
  }
}

// Harmless requests that tell whether an endpoint exists in this build: a
// missing one answers 404 "找不到這個功能", a 500 naming the missing hook, or
// (downloads and the restore) closes the connection without an answer.
const PROBES = {
  summary: ['GET', '/api/summary'],
  status: ['GET', '/api/status'],
  history: ['GET', '/api/history?days=0'],
  report: ['GET', '/api/report'],
  update: ['POST', '/api/update'],
  crud: ['GET', '/api/stock_tx'],
  funds: ['POST', '/api/funds', {}],
  stock_search: ['GET', '/api/stock/search?q='],
  fund_search: ['GET', '/api/fund/search?q=zzzz'],
  prices: ['POST', '/api/prices', {}],
  fees: ['POST', '/api/settings/fees', { discount: 'x' }],
  self_update: ['POST', '/api/self-update/check'],
  backup: ['GET', '/api/backup'],
  report_csv: ['GET', '/api/report.csv'],
  restore: ['POST', '/api/restore', 'x'],
};

/** The names among `needs` whose endpoints this build lacks. */
export async function missingEndpoints(base, needs) {
  const missing = [];
  for (const name of needs) {
    const [method, p, body] = PROBES[name];
    try {
      const init = { method };
      if (body !== undefined) init.body = typeof body === 'string' ? body : JSON.stringify(body);
      const res = await fetch(base + p, init);
      const text = await res.text();
      if (res.status === 404 || (res.status === 500 && /not available/.test(text))) missing.push(name);
    } catch {
      missing.push(name);
    }
  }
  return missing;
}

/** Every outside base address of the program, pointed at one fixture server. */
export function fixtureEnv(fixtureBase) {
  return {
    ZENTAVO_TWSE_OPENAPI_URL: fixtureBase,
    ZENTAVO_TWSE_URL: fixtureBase,
    ZENTAVO_TPEX_URL: fixtureBase,
    ZENTAVO_FUND_URL: fixtureBase,
    ZENTAVO_FX_URL: fixtureBase,
    ZENTAVO_UPDATE_URL: fixtureBase,
    ZENTAVO_POLITE_SLEEP: '0',
  };
}

/**
 * Starts the built program with --no-browser on a fresh data directory. The
 * port range is shared with every other test run on this machine: while all
 * its ports are taken, the start is tried again for a while.
 */
export async function startZentavo(fixtureBase, opts = {}) {
  const until = Date.now() + 120000;
  for (;;) {
    try {
      return await startOnce(fixtureBase, opts);
    } catch (e) {
      if (!/找不到可用的連接埠/.test(e.message) || Date.now() > until) throw e;
      await sleep(1000 + Math.random() * 1000);
    }
  }
}

async function startOnce(fixtureBase, { dataDir } = {}) {
  const dir = dataDir ?? tempDir('zentavo-web-');
  const removeDir = () => {
    if (!dataDir) fs.rmSync(dir, { recursive: true, force: true });
  };
  const env = {
    ...process.env,
    ...fixtureEnv(fixtureBase),
    ZENTAVO_DATA_DIR: dir,
    ZENTAVO_STATIC_DIR: process.env.ZENTAVO_STATIC_DIR || path.join(SOURCE_DIR, 'static'),
  };
  const proc = spawn(binaryPath(), ['--no-browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  let port;
  try {
    port = await waitFor('the program to announce its address', () => {
      if (proc.exitCode !== null) throw new Error(`the program ended (${proc.exitCode}): ${out}`);
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      return m ? Number(m[1]) : null;
    }, 30000, 50);
  } catch (e) {
    if (proc.exitCode === null) proc.kill('SIGKILL');
    removeDir();
    throw e;
  }
  const base = `http://127.0.0.1:${port}`;
  const api = new Api(base);
  await waitFor('the program to answer', async () => (await api.get('/api/ping')).app === 'zentavo-v1', 10000);
  return {
    base,
    api,
    dataDir: dir,
    output: () => out,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(t);
      }
      removeDir();
    },
  };
}

export function chromiumAvailable() {
  return fs.existsSync(CHROMIUM);
}

export function playwright() {
  const require = createRequire(path.join(SOURCE_DIR, 'web', 'package.json'));
  return require('playwright-core');
}

/** A headless Chromium with a fresh profile; pages collect their console errors. */
export async function launchBrowser({ width = 1280, height = 860 } = {}) {
  const { chromium } = playwright();
  const profile = tempDir('zentavo-chromium-');
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-quic',
      '--disable-sync',
    ],
    viewport: { width, height },
    locale: 'zh-TW',
    timezoneId: Intl.DateTimeFormat().resolvedOptions().timeZone,
    acceptDownloads: true,
  });
  ctx.setDefaultTimeout(15000);
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  return {
    ctx,
    page,
    problems,
    async close() {
      await ctx.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
