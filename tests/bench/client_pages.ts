// The look step's speed: `republishClientPages` rebuilding every project page and putting each one over
// its own connection to a real sshd (the program's own SFTP code through the command runner), timed
// against OpenSSH's `sftp` running the same puts as a batch over one login (read from its input: `-b`
// turns on BatchMode, which refuses the password login the test server takes). Prints the ratio; asserts nothing
// about time. Needs build/ and a session keyring (run it inside the test wrappers, /tmp/envrun.sh or
// what scripts/test-suites sets up):
//
//   cd ui && npx vite-node ../tests/bench/client_pages_run.ts              (300 pages)
//   cd ui && LOOK_BENCH_PAGES=5 npx vite-node ../tests/bench/client_pages_run.ts

import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import type { IpcBridge } from '../../ui/src/shell/ipc';
import type { Db } from '../../ui/src/store';
import type { HostingServer } from '../e2e/servers.mjs';
import { createRunnerBridge } from '../../ui/src/testing/runner';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';

export const FULL_PAGES = 300;

export interface LookBenchModules {
  setIpcBridge(bridge: IpcBridge | null): void;
  db(): Promise<Db>;
  saveSettings(patch: Record<string, unknown>): Promise<unknown>;
  republishClientPages(): Promise<void>;
}

export interface LookBenchResult {
  pages: number;
  files: number;
  lookMs: number;
  sftpMs: number;
}

function filesUnder(root: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(root)) {
    const p = join(root, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

export async function runLookBench(host: HostingServer, pages: number, modules: LookBenchModules): Promise<LookBenchResult> {
  const site = `look-${Math.random().toString(36).slice(2, 8)}`;
  const sql = createSqlFake();
  const runner = createRunnerBridge({ commands: ['sftp_publish', 'sftp_read', 'secret_set'], fallback: sql.bridge });
  const scratch = mkdtempSync(join(tmpdir(), 'tolv-look-bench-'));
  try {
    modules.setIpcBridge(runner);
    await runner.invoke('secret_set', { key: 'sftp_password', value: host.password });
    await modules.saveSettings({
      sftpHost: host.host,
      sftpPort: host.sshPort,
      sftpUsername: host.user,
      hostProtocol: 'sftp',
      sftpBasePath: `public_html/${site}/photo-review`,
      snapshotBaseUrl: `${host.webUrl}/${site}/photo-review/`,
      // The fixed files are already there; only the pages are timed.
      studioPhpVersion: 3,
      studioLookVersion: 0,
      timezone: 'America/Denver',
      businessName: 'Field Photo',
    });
    const h = await modules.db();
    const at = new Date().toISOString();
    await h.execute('BEGIN');
    for (let i = 0; i < pages; i++) {
      await h.execute("INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)", [`c${i}`, `Client ${i}`, `c${i}@example.org`, at]);
      await h.execute(
        "INSERT INTO projects (id, client_id, title, genre, status, slug, portal_url, notes, location, created_at, updated_at) VALUES ($1, $2, $3, 'events', 'booked', $4, 'x', '', 'Union Hall', $5, $5)",
        [`p${i}`, `c${i}`, `Spring Gala ${i}`, `benchslug${String(i).padStart(11, '0')}`, at],
      );
    }
    await h.execute('COMMIT');

    let started = performance.now();
    await modules.republishClientPages();
    const lookMs = performance.now() - started;

    // The same files from a local folder, as a client program would have them, over one login.
    const published = join(host.www, site, 'clients');
    const local = join(scratch, 'pages');
    const files = filesUnder(published).filter((f) => !relative(published, f).startsWith('_studio') && relative(published, f).includes('benchslug'));
    const dirs = new Set<string>();
    const script: string[] = [`-mkdir public_html/${site}/peer`];
    for (const f of files) {
      const rel = relative(published, f);
      mkdirSync(dirname(join(local, rel)), { recursive: true });
      copyFileSync(f, join(local, rel));
      for (let d = dirname(rel); d !== '.'; d = dirname(d)) dirs.add(d);
    }
    for (const d of [...dirs].sort((a, b) => a.length - b.length)) script.push(`-mkdir public_html/${site}/peer/${d}`);
    for (const f of files) {
      const rel = relative(published, f);
      script.push(`put ${join(local, rel)} public_html/${site}/peer/${rel}`);
    }
    const askpass = join(scratch, 'askpass');
    writeFileSync(askpass, `#!/bin/sh\necho '${host.password.replace(/'/g, "'\\''")}'\n`);
    chmodSync(askpass, 0o700);
    started = performance.now();
    execFileSync(
      'setsid',
      ['sftp', '-q', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'PubkeyAuthentication=no', '-P', String(host.sshPort), `${host.user}@${host.host}`],
      { env: { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force', DISPLAY: 'none' }, input: script.join('\n') + '\nbye\n', stdio: ['pipe', 'ignore', 'pipe'] },
    );
    const sftpMs = performance.now() - started;
    const put = filesUnder(join(host.www, site, 'peer')).length;
    if (put !== files.length) throw new Error(`sftp put ${put} of ${files.length} files`);
    return { pages, files: files.length, lookMs, sftpMs: Math.max(sftpMs, 1e-3) };
  } finally {
    modules.setIpcBridge(null);
    runner.dispose();
    sql.dispose();
    rmSync(scratch, { recursive: true, force: true });
    rmSync(join(host.www, site), { recursive: true, force: true });
  }
}

export function report(r: LookBenchResult): string {
  return (
    `look step: ${r.pages} project pages (${r.files} files), each over its own connection: ${r.lookMs.toFixed(0)} ms; ` +
    `sftp batch putting the same files over one login: ${r.sftpMs.toFixed(0)} ms; ratio ${(r.lookMs / r.sftpMs).toFixed(2)}`
  );
}
