// Theme speed, two ratios; asserts nothing.
// 1. Republishing 200 live Snapshots after a theme change, one hosting login per page (each login
//    costing LOGIN_MS on the host fake), against one publish call carrying the same files.
// 2. Cutting ten 300 KB style sheets down with siteStyles, against a plain rule-splitting loop.
//
//   cd ui && npx vite-node ../tests/bench/theme_site_run.ts
//   cd ui && THEME_BENCH_SCALE=0.05 npx vite-node ../tests/bench/theme_site_run.ts

import { setIpcBridge } from '../../ui/src/shell/ipc';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { db } from '../../ui/src/store/db';
import { saveSettings } from '../../ui/src/store/settings';
import { createHostFake } from '../../ui/src/publish/testing/hostFake';
import type { PublishFile } from '../../ui/src/publish/hosting';
import { republishLivePages, siteStyles } from '../../ui/src/pages/themeSite';

const LOGIN_MS = 20;
const AUDIT = {
  auditedAt: '2026-11-02T15:00:00.000Z',
  summary: 'Warm room, dark photos.',
  shotIdeas: ['The bar at golden hour'],
  findings: [{ check: 'hero', severity: 'high', observation: 'The first photo is a stock skyline.' }],
  shootIdea: 'An evening shoot.',
  quickWin: 'Swap the hero photo.',
};

export interface ThemeBenchResult {
  pages: number;
  republishMs: number;
  onePublishMs: number;
  sheetBytes: number;
  stylesMs: number;
  splitMs: number;
}

function sheet(bytes: number, seed: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const rule =
      i % 7 === 0
        ? `.elementor-element-${seed}-${i} h2{color:#${(i % 4096).toString(16).padStart(3, '0')};margin:0}\n`
        : i % 5 === 0
          ? `.btn-${i}:hover{background:#123456;border-radius:${i % 20}px}\n`
          : i % 3 === 0
            ? `/* block ${i} */ .card-${i} p{line-height:1.${i % 9};padding:${i % 30}px}\n`
            : `.x${seed}-${i} .y{display:flex;gap:${i % 40}px}\n`;
    parts.push(rule);
    size += rule.length;
  }
  return parts.join('');
}

export async function runThemeBench(scale = 1): Promise<ThemeBenchResult> {
  const host = createHostFake();
  const publish = host.commands.sftp_publish;
  const slowCommands = {
    ...host.commands,
    sftp_publish: async (args: Record<string, unknown>) => {
      await new Promise((r) => setTimeout(r, LOGIN_MS));
      return publish(args);
    },
  };
  const fake = createSqlFake({ commands: slowCommands });
  setIpcBridge(fake.bridge);
  try {
    const h = await db();
    const pages = Math.max(2, Math.round(200 * scale));
    await saveSettings({
      sftpHost: 'host.test', sftpUsername: 'me', sftpBasePath: 'photo-review', snapshotBaseUrl: 'https://example.com',
      trackerVersion: 4, fromName: 'Ann',
    });
    for (let i = 0; i < pages; i++) {
      const slug = `bench${String(i).padStart(15, '0')}`;
      await h.execute(
        "INSERT INTO leads (id, name, status, audit, snapshot_slug, snapshot_url, created_at, updated_at) VALUES ($1, $2, 'sent', $3, $4, $5, 'x', 'x')",
        [`lead${i}`, `Business ${i}`, JSON.stringify(AUDIT), slug, `https://example.com/${slug}/`],
      );
    }
    const t0 = performance.now();
    const result = await republishLivePages();
    const republishMs = performance.now() - t0;
    if (result.done !== pages) throw new Error(`republished ${result.done} of ${pages}`);
    const files: PublishFile[] = [...host.files.entries()].map(([path, bytes]) => ({ path: path.replace(/^photo-review\//, ''), base64: bytes.toString('base64') }));
    const t1 = performance.now();
    await slowCommands.sftp_publish({ config: { host: 'host.test', port: 22, username: 'me', basePath: 'photo-review', protocol: 'sftp' }, files });
    const onePublishMs = performance.now() - t1;

    const sheets = Array.from({ length: 10 }, (_, i) => ({ css: sheet(Math.max(5000, Math.floor(300_000 * scale)), i), own: i % 2 === 0 }));
    let stylesMs = Infinity;
    let splitMs = Infinity;
    for (let round = 0; round < 3; round++) {
      const t2 = performance.now();
      siteStyles(sheets);
      stylesMs = Math.min(stylesMs, performance.now() - t2);
      const t3 = performance.now();
      let n = 0;
      for (const s of sheets) for (const part of s.css.split('}')) if (part.includes('{')) n++;
      splitMs = Math.min(splitMs, performance.now() - t3);
      if (!n) throw new Error('no rules');
    }
    return { pages, republishMs, onePublishMs, sheetBytes: sheets.reduce((a, s) => a + s.css.length, 0), stylesMs, splitMs };
  } finally {
    fake.dispose();
  }
}

export async function main(): Promise<void> {
  const scale = Number(process.env.THEME_BENCH_SCALE ?? 1) || 1;
  const r = await runThemeBench(scale);
  console.log(
    `republish: ${r.pages} live Snapshots, one login (${LOGIN_MS} ms) each, ${r.republishMs.toFixed(0)} ms; ` +
      `one publish of the same files ${r.onePublishMs.toFixed(0)} ms; ratio ${(r.republishMs / r.onePublishMs).toFixed(1)}`,
  );
  console.log(
    `siteStyles: ten sheets, ${(r.sheetBytes / 1e6).toFixed(1)} MB, ${r.stylesMs.toFixed(1)} ms; ` +
      `plain rule split ${r.splitMs.toFixed(1)} ms; ratio ${(r.stylesMs / r.splitMs).toFixed(2)}`,
  );
}
