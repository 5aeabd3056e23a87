// Studio log poll speed: consuming and dispatching an 8 MiB backlog (one read's worth, about 40,000
// lines) against a plain split-and-parse loop over the same text. Prints the ratio; asserts nothing.
//
//   cd ui && npx vite-node ../tests/bench/studio_log_run.ts                 (full size)
//   cd ui && STUDIO_BENCH_SCALE=0.01 npx vite-node ../tests/bench/studio_log_run.ts

import { wholeLines } from '../../ui/src/publish/logread';
import { dispatchStudioText, registerStudioHandler } from '../../ui/src/publish/studioLog';

export interface StudioBenchResult {
  bytes: number;
  lines: number;
  dispatched: number;
  pollMs: number;
  peerMs: number;
}

const READ_LIMIT = 8_388_608;

function backlog(bytes: number): string {
  const kinds = ['book', 'fav', 'view', 'inquire', 'brief'];
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line =
      JSON.stringify({
        at: `2030-01-01T00:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}+00:00`,
        s: `slug-${i.toString(36).padStart(8, '0')}`,
        k: kinds[i % kinds.length],
        d: i % 5 === 2 ? { t: 'gallery' } : { id: `p${i}`, on: i % 2 === 0, note: 'x'.repeat(40) },
        ip: '203.0.113.7',
        ua: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)',
      }) + '\n';
    parts.push(line);
    size += line.length;
  }
  // A read stops at its limit, mid-line as likely as not.
  return parts.join('').slice(0, bytes);
}

export async function runStudioBench(scale = 1): Promise<StudioBenchResult> {
  const bytes = Math.max(4096, Math.floor(READ_LIMIT * scale));
  const text = backlog(bytes);
  let dispatched = 0;
  for (const kind of ['book', 'fav', 'view', 'inquire', 'brief'])
    registerStudioHandler(kind, async () => {
      dispatched++;
      return null;
    });

  const poll = async () => {
    const chunk = wholeLines({ size: text.length, text }, 0);
    await dispatchStudioText(chunk.text, 0);
  };
  let parsed = 0;
  const peer = () => {
    parsed = 0;
    const cut = text.lastIndexOf('\n');
    for (const line of text.slice(0, cut + 1).split('\n')) {
      if (!line) continue;
      JSON.parse(line);
      parsed++;
    }
  };
  // Best of three runs each, taken in turns, so neither side profits from the other's warm-up alone.
  let pollMs = Infinity;
  let peerMs = Infinity;
  for (let round = 0; round < 3; round++) {
    const t0 = performance.now();
    await poll();
    pollMs = Math.min(pollMs, performance.now() - t0);
    const t1 = performance.now();
    peer();
    peerMs = Math.min(peerMs, performance.now() - t1);
  }
  dispatched /= 3;
  return { bytes, lines: parsed, dispatched, pollMs, peerMs };
}

export async function main(): Promise<void> {
  const scale = Number(process.env.STUDIO_BENCH_SCALE ?? 1) || 1;
  const r = await runStudioBench(scale);
  console.log(
    `studio log: ${r.lines} lines (${(r.bytes / 1048576).toFixed(1)} MiB), consume and dispatch ${r.pollMs.toFixed(1)} ms, ` +
      `split and parse ${r.peerMs.toFixed(1)} ms, ratio ${(r.pollMs / r.peerMs).toFixed(2)}`,
  );
}
