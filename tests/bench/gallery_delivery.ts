// Gallery delivery speed: sending N photos (resize in calls of 20 while the batch before uploads, to the loopback
// sshd) against the longer of its two halves run alone: resizing the same photos in one call of them all, and uploading
// the same files in the same calls. Rounds alternate the sides; medians are printed with the ratio and the goal.
// Asserts nothing about time.
//
//   ./scripts/bench (400 photos of 4000 × 3000); the suite runs ui/src/galleries/deliveryBench.test.ts on a few.
//   DELIVERY_BENCH_PHOTOS=N DELIVERY_BENCH_ROUNDS=R to change the size.

import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { availableParallelism as cpus, loadavg } from 'node:os';
import type { HostedGalleries } from '../../ui/src/galleries/testing';

const BATCH = 20;
const LARGE_PX = 1600;
const THUMB_PX = 1200;

export interface DeliveryBenchResult {
  photos: number;
  rounds: number;
  deliverMs: number;
  resizeMs: number;
  uploadMs: number;
  /** CPU seconds of the command runner (the app's side) and of the sshd (the host's), medians per side. */
  cpu: Record<'deliver' | 'resize' | 'upload', { app: number; host: number }>;
  sent: number;
  onHost: number;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// CPU seconds of a process and of the children it has waited for (sshd's sessions end and are reaped).
function cpuSeconds(pid: number | null): number {
  if (!pid || !existsSync(`/proc/${pid}/stat`)) return 0;
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) / 100;
}

// Whether sshd still has a session child: its CPU counts only once sshd has reaped it.
function hasChildren(pid: number | null): boolean {
  if (!pid) return false;
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) return true;
    } catch {
      // ended while listed
    }
  }
  return false;
}

// The session runner this process started.
function runnerPid(): number | null {
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (comm.startsWith('tolv-command') && ppid === process.pid) return Number(e);
    } catch {
      // ended while listed
    }
  }
  return null;
}

// Camera-like photos from the photo benchmark, a few distinct ones copied to make up the count (each costs the
// same to resize and to send); the corpus JPEG when the benchmark program is not asked for.
function makeSources(dir: string, photos: number, sample: Buffer | null, buildDir: string): string[] {
  mkdirSync(dir, { recursive: true });
  let distinct: string[];
  if (sample) {
    writeFileSync(join(dir, 's0.jpg'), sample);
    distinct = [join(dir, 's0.jpg')];
  } else {
    const made = join(dir, 'made');
    const bench = join(buildDir, 'tests', 'bench', 'galleries', 'photo_bench');
    execFileSync(bench, ['--make-only', '--photos-dir', made, '--photos', '8', '--width', '4000', '--height', '3000']);
    distinct = readdirSync(made).map((f) => join(made, f));
  }
  return Array.from({ length: photos }, (_, i) => {
    const p = join(dir, `DSC_${String(i + 1).padStart(4, '0')}.jpg`);
    copyFileSync(distinct[i % distinct.length], p);
    return p;
  });
}

export async function runDeliveryBench(
  hosted: HostedGalleries,
  options: { photos: number; rounds: number; sample?: Buffer | null },
): Promise<DeliveryBenchResult> {
  const fx = hosted.fx();
  const g = hosted.g();
  const d = await import('../../ui/src/galleries/delivery');
  const { invoke } = await import('../../ui/src/shell/ipc');
  const { sftpUpload, studioConfig } = await import('../../ui/src/publish/index');
  const { loadSettings } = await import('../../ui/src/store');
  const home = hosted.bridge().home;
  const buildDir = process.env.TOLV_BUILD_DIR ?? join(import.meta.dirname, '..', '..', 'build');
  const sources = makeSources(join(home, 'bench-sources'), options.photos, options.sample ?? null, buildDir);
  const config = studioConfig(await loadSettings());
  const deliver: number[] = [];
  const resize: number[] = [];
  const upload: number[] = [];
  await invoke('clear_resized', { job: 'bench-start' });  // starts the session runner
  const app = runnerPid();
  const sshdPidFile = join((hosted.servers().hosting as unknown as { dir: string }).dir, 'sshd.pid');
  const host = existsSync(sshdPidFile) ? Number(readFileSync(sshdPidFile, 'utf8')) : null;
  const cpu = { deliver: [] as number[][], resize: [] as number[][], upload: [] as number[][] };
  let mark = [cpuSeconds(app), cpuSeconds(host)];
  const used = async (into: number[][]) => {
    // The last upload's session ends as its call answers; sshd reaps it a moment later.
    for (let waited = 0; hasChildren(host) && waited < 3000; waited += 20) await new Promise((r) => setTimeout(r, 20));
    const now = [cpuSeconds(app), cpuSeconds(host)];
    into.push([now[0] - mark[0], now[1] - mark[1]]);
    mark = now;
  };
  let sent = 0;
  let onHost = 0;
  for (let round = 0; round < options.rounds; round++) {
    // The delivery: web copies only, so no full-size copies or zip follow the photos.
    const c = await fx.clients.createClient({ name: `Bench ${round}`, email: 'bench@example.com' });
    const p = await fx.clients.createProject({ clientId: c.id, title: `Bench ${round}`, status: 'booked' });
    const id = await g.createGallery(p.id, `Bench ${round}`);
    await g.updateGallery(id, { downloads: 'web' });
    const gallery = (await g.getGallery(id))!;
    mkdirSync(gallery.sourceFolder, { recursive: true });
    for (const s of sources) copyFileSync(s, join(gallery.sourceFolder, s.split('/').pop()!));
    const delivery = async () => {
      mark = [cpuSeconds(app), cpuSeconds(host)];
      const t0 = performance.now();
      sent = await d.uploadGallery(id);
      deliver.push(performance.now() - t0);
      await used(cpu.deliver);
      const remote = join(hosted.servers().hosting.www, 'clients', p.slug, `g-${gallery.slug}`);
      // The photos only: the folder also holds its index, empty until the gallery's page is published.
      onHost = readdirSync(remote).filter((name) => name.endsWith('.jpg')).length;
    };
    const alone = async () => {
      // Resizing alone, the floor of that half: one call of all the photos, so the delivery's calls of a few
      // photos at a time show what batching costs.
      const job = `bench-${round}-${Date.now().toString(36)}`;
      const items = sources.map((src, i) => ({ src: join(gallery.sourceFolder, src.split('/').pop()!), key: `k${i}` }));
      mark = [cpuSeconds(app), cpuSeconds(host)];
      let t0 = performance.now();
      const resized = await invoke<{ key: string; large: string; thumb: string }[]>('resize_images', {
        job,
        items,
        largePx: LARGE_PX,
        thumbPx: THUMB_PX,
        full: false,
        watermark: null,
      });
      resize.push(performance.now() - t0);
      await used(cpu.resize);

      // Uploading alone: the same files in the same calls on one kept connection, into a folder of their own.
      const folder = `${p.slug}/alone-${round}`;
      t0 = performance.now();
      for (let at = 0; at < resized.length; at += BATCH)
        await sftpUpload(
          config,
          job,
          resized.slice(at, at + BATCH).flatMap((r) => [
            { local: r.large, remote: `${folder}/l-${r.key}.jpg` },
            { local: r.thumb, remote: `${folder}/t-${r.key}.jpg` },
          ]),
          at + BATCH < resized.length,
        );
      upload.push(performance.now() - t0);
      await used(cpu.upload);
      await invoke('clear_resized', { job });
    };
    // The sides take turns at going first.
    if (round % 2) {
      await alone();
      await delivery();
    } else {
      await delivery();
      await alone();
    }
  }
  return {
    photos: options.photos,
    rounds: options.rounds,
    deliverMs: median(deliver),
    resizeMs: median(resize),
    uploadMs: median(upload),
    cpu: Object.fromEntries(
      Object.entries(cpu).map(([k, v]) => [k, { app: median(v.map((x) => x[0])), host: median(v.map((x) => x[1])) }]),
    ) as DeliveryBenchResult['cpu'],
    sent,
    onHost,
  };
}

export function report(r: DeliveryBenchResult): string {
  const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
  const total = (x: { app: number; host: number }) => x.app + x.host;
  const c = (x: { app: number; host: number }) => `${x.app.toFixed(2)} s, sshd ${x.host.toFixed(2)} s`;
  const peer = Math.max(r.resizeMs, r.uploadMs);
  return [
    `delivery of ${r.photos} photos (medians of ${r.rounds} alternated rounds, load average ${loadavg()[0].toFixed(1)}): ${s(r.deliverMs)}; resizing alone ${s(r.resizeMs)}, uploading alone ${s(r.uploadMs)}`,
    `delivery / the longer of the two alone ${(r.deliverMs / peer).toFixed(2)}x (goal: at most 1.1x); / their sum ${(r.deliverMs / (r.resizeMs + r.uploadMs)).toFixed(2)}x`,
    `delivery CPU: app ${c(r.cpu.deliver)}; resizing alone ${c(r.cpu.resize)}; uploading alone ${c(r.cpu.upload)} (${cpus()} processors)`,
    // Load-independent: what the overlap costs in work; the wall-time ratio above also carries how many
    // processors the machine's other jobs left to each side.
    `delivery CPU / the two alone ${(total(r.cpu.deliver) / (total(r.cpu.resize) + total(r.cpu.upload))).toFixed(2)}x; processors used: delivery ${(total(r.cpu.deliver) / (r.deliverMs / 1000)).toFixed(1)}, resizing alone ${(total(r.cpu.resize) / (r.resizeMs / 1000)).toFixed(1)}`,
  ].join('\n');
}

// The corpus JPEG, for the tiny run.
export const corpusSample = () =>
  readFileSync(join(import.meta.dirname, '..', 'galleries', 'image_corpus', 's.jpg')).subarray(1);
