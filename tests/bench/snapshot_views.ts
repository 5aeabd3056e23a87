// Views poll speed: one poll over a full views log (5 MB, 1,000 Snapshot slugs, every page already seen
// once) with each page-to-native call costing about 0.75 ms, as in the window, against a plain
// split, parse and sum loop over the same text. Prints the ratio; asserts nothing.
//
//   cd ui && npx vite-node ../tests/bench/snapshot_views_run.ts                 (full size)
//   cd ui && VIEWS_BENCH_SCALE=0.01 npx vite-node ../tests/bench/snapshot_views_run.ts

import { setIpcBridge, type IpcBridge } from '../../ui/src/shell/ipc';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { db } from '../../ui/src/store/db';
import { saveSettings } from '../../ui/src/store/settings';
import { checkSnapshotViews } from '../../ui/src/publish/tracker';

export interface ViewsBenchResult {
  bytes: number;
  lines: number;
  slugs: number;
  calls: number;
  pollMs: number;
  peerMs: number;
}

const CALL_MS = 0.75;
const LOG_MAX = 5_000_000;

function viewsLog(bytes: number, slugs: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; ; i++) {
    const ping = i % 3 !== 0;
    const line =
      JSON.stringify({
        at: `2030-01-01T${String(Math.floor(i / 3600) % 24).padStart(2, '0')}:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}+00:00`,
        s: `slug${String(i % slugs).padStart(16, '0')}`,
        e: ping ? 'ping' : 'open',
        t: ping ? i % 300 : 0,
        ua: 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Mobile/15E148 Safari/604.1',
      }) + '\n';
    if (size + line.length > bytes) break;
    parts.push(line);
    size += line.length;
  }
  return parts.join('');
}

function spin(ms: number) {
  const until = performance.now() + ms;
  while (performance.now() < until) {
    // the bridge's round trip
  }
}

export async function runViewsBench(scale = 1): Promise<ViewsBenchResult> {
  const slugs = Math.max(10, Math.round(1000 * scale));
  const text = viewsLog(Math.max(20_000, Math.floor(LOG_MAX * scale)), slugs);
  const fake = createSqlFake({ commands: { sftp_read: () => ({ size: text.length, text }) } });
  let calls = 0;
  const slow: IpcBridge = {
    async invoke(cmd, args) {
      calls++;
      spin(CALL_MS);
      return fake.bridge.invoke(cmd, args);
    },
    listen: (event, handler) => fake.bridge.listen(event, handler),
  };
  setIpcBridge(fake.bridge);
  try {
    const h = await db();
    const rows = Array.from({ length: slugs }, (_, i) => ({
      id: `lead${i}`,
      name: `Business ${i}`,
      snapshot_slug: `slug${String(i).padStart(16, '0')}`,
      created_at: '2030-01-01T00:00:00.000Z',
      updated_at: '2030-01-01T00:00:00.000Z',
    }));
    await h.execute(
      `INSERT INTO leads (id, name, snapshot_slug, created_at, updated_at)
       SELECT json_extract(value, '$.id'), json_extract(value, '$.name'), json_extract(value, '$.snapshot_slug'), json_extract(value, '$.created_at'), json_extract(value, '$.updated_at') FROM json_each($1)`,
      [JSON.stringify(rows)],
    );
    await saveSettings({
      sftpHost: 'host.test', sftpUsername: 'me', sftpBasePath: 'photo-review', snapshotBaseUrl: 'https://example.com/photo-review',
      trackerVersion: 4, viewsLastCheck: '2030-01-01T00:00:00.000Z',
    });
    const reset = async () => {
      await h.execute('DELETE FROM snapshot_views');
      await h.execute("INSERT INTO snapshot_views (slug, opens, seconds) SELECT snapshot_slug, 1, 0 FROM leads");
      await saveSettings({ viewsLogOffset: 0 });
    };

    let lines = 0;
    const peer = () => {
      const sums = new Map<string, { opens: number; seconds: number }>();
      lines = 0;
      for (const line of text.slice(0, text.lastIndexOf('\n') + 1).split('\n')) {
        if (!line) continue;
        const r = JSON.parse(line);
        lines++;
        const sum = sums.get(r.s) ?? { opens: 0, seconds: 0 };
        if (r.e === 'open') sum.opens++;
        else sum.seconds += r.t;
        sums.set(r.s, sum);
      }
      return sums.size;
    };
    // Best of three runs each, taken in turns.
    let pollMs = Infinity;
    let peerMs = Infinity;
    let pollCalls = 0;
    for (let round = 0; round < 3; round++) {
      await reset();
      setIpcBridge(slow);
      calls = 0;
      const t0 = performance.now();
      const named = await checkSnapshotViews();
      pollMs = Math.min(pollMs, performance.now() - t0);
      pollCalls = calls;
      setIpcBridge(fake.bridge);
      if (named.length) throw new Error('pages seen before were named again');
      const t1 = performance.now();
      peer();
      peerMs = Math.min(peerMs, performance.now() - t1);
    }
    const [{ opens }] = await h.select<{ opens: number }>('SELECT SUM(opens) AS opens FROM snapshot_views');
    if (Number(opens) !== slugs + Math.ceil(lines / 3)) throw new Error(`counted ${opens} opens`);
    return { bytes: text.length, lines, slugs, calls: pollCalls, pollMs, peerMs };
  } finally {
    fake.dispose();
  }
}

export async function main(): Promise<void> {
  const scale = Number(process.env.VIEWS_BENCH_SCALE ?? 1) || 1;
  const r = await runViewsBench(scale);
  console.log(
    `views poll: ${r.lines} lines (${(r.bytes / 1e6).toFixed(1)} MB) over ${r.slugs} slugs, ${r.calls} page calls of ${CALL_MS} ms, ` +
      `${r.pollMs.toFixed(1)} ms; plain parse and sum ${r.peerMs.toFixed(1)} ms; ratio ${(r.pollMs / r.peerMs).toFixed(2)}`,
  );
}
