// What the release scenario stands on: an installed copy of the program at
// version A with the test key, release B packed and signed by the packaging
// tool, a local release server that publishes one of them at a time, and the
// clean-up of every process that runs from the installed copy (the copy
// itself, the swap script and the new version that the script starts).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { SOURCE_DIR, sleep, tempDir } from './harness.mjs';

export const VERSION_A = '2026.10.06.24';
export const VERSION_B = '2026.10.7.1';
export const NOTES_B = '新增報表匯出\n修正基金配息計算';

const KEY = path.join(SOURCE_DIR, 'tests', 'fixtures', 'selfupdate', 'test_key.json');

/** Paths of the two releases and the signing tool, or null when not given. */
export function releaseTools() {
  const { ZENTAVO_RELEASE_A: a, ZENTAVO_RELEASE_B: b, ZENTAVO_SIGN: sign } = process.env;
  if (!a || !b || !sign) return null;
  for (const f of [a, b, sign]) if (!fs.existsSync(f)) throw new Error(`not built: ${f}`);
  return { a, b, sign };
}

/** Release B as the packaging tool makes it: the ZIP, latest.json and its signature. */
export function packageRelease(tools, dist) {
  execFileSync('bash', ['tools/package.sh'], {
    cwd: SOURCE_DIR,
    env: { ...process.env, PROGRAM: tools.b, VERSION: VERSION_B, NOTES: NOTES_B, SIGN_KEY: KEY, SIGN_TOOL: tools.sign, DIST: dist },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const files = {};
  for (const name of fs.readdirSync(dist)) files[name] = fs.readFileSync(path.join(dist, name));
  return files;
}

/** A signed manifest naming version A itself: the running copy is up to date. */
export function currentManifest(tools, dir) {
  const manifest = path.join(dir, 'latest.json');
  fs.writeFileSync(manifest, `${JSON.stringify({ version: VERSION_A, notes: '' })}\n`);
  execFileSync(tools.sign, [KEY, manifest], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { 'latest.json': fs.readFileSync(manifest), 'latest.json.sig': fs.readFileSync(`${manifest}.sig`) };
}

/**
 * The release server: GET {base}<name> answers the published file of that
 * name (queries ignored), anything else 404. `publish(files)` swaps the set;
 * `packageDelayMs` holds back the answers for ZIP files.
 */
export async function startReleaseServer(files) {
  let published = files;
  const requests = [];
  const state = { packageDelayMs: 0 };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://release');
    requests.push(url.pathname);
    const name = decodeURIComponent(url.pathname.replace(/^\/rel\//, ''));
    const data = url.pathname.startsWith('/rel/') ? published[name] : undefined;
    if (!data) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const answer = () => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
      res.end(data);
    };
    if (name.endsWith('.zip') && state.packageDelayMs) setTimeout(answer, state.packageDelayMs);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}/rel/`,
    requests,
    state,
    publish(next) {
      published = next;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

/**
 * The installed copy A: `Zentavo` beside `_internal/static` (the built
 * front-end) and its `data` directory, in a fresh temporary directory.
 */
export function installCopy(tools) {
  const root = tempDir('zentavo-release-');
  const app = path.join(root, 'Zentavo');
  fs.mkdirSync(path.join(app, '_internal'), { recursive: true });
  fs.mkdirSync(path.join(app, 'data'));
  fs.copyFileSync(tools.a, path.join(app, 'Zentavo'));
  fs.chmodSync(path.join(app, 'Zentavo'), 0o755);
  const built = path.join(SOURCE_DIR, 'static');
  if (!fs.existsSync(path.join(built, 'index.html'))) throw new Error(`the front-end is not built into ${built}`);
  fs.cpSync(built, path.join(app, '_internal', 'static'), { recursive: true });
  return { root, app, exe: path.join(app, 'Zentavo'), data: path.join(app, 'data') };
}

/** Ports announced in the program's log ("啟動於 http://127.0.0.1:{port}/"), in order. */
export function announcedPorts(dataDir) {
  let text = '';
  try {
    text = fs.readFileSync(path.join(dataDir, 'app.log'), 'utf8');
  } catch {
    return [];
  }
  return [...text.matchAll(/啟動於 http:\/\/127\.0\.0\.1:(\d+)\//g)].map((m) => Number(m[1]));
}

/**
 * Ids of the processes that run from the installed copy: their executable or
 * working directory lies inside it. The directory is a fresh temporary one,
 * so nothing else can match.
 */
export function processesOf(dir) {
  const inside = (p) => p === dir || p.startsWith(`${dir}/`);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    for (const link of ['exe', 'cwd']) {
      try {
        if (inside(fs.readlinkSync(`/proc/${entry}/${link}`).replace(/ \(deleted\)$/, ''))) {
          found.push(Number(entry));
          break;
        }
      } catch {
        /* gone, or not ours to look at */
      }
    }
  }
  return found;
}

/** Ends every process of the installed copy, by id, and waits until they are gone. */
export async function endProcessesOf(dir) {
  for (let round = 0; round < 50; ++round) {
    const pids = processesOf(dir);
    if (!pids.length) return;
    for (const pid of pids) {
      try {
        process.kill(pid, round < 20 ? 'SIGTERM' : 'SIGKILL');
      } catch {
        /* ended meanwhile */
      }
    }
    await sleep(100);
  }
  throw new Error(`processes of ${dir} did not end: ${processesOf(dir).join(', ')}`);
}
