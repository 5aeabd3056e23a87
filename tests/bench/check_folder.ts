// Check folder speed: bringing a gallery's photo rows in line with a folder of 2,000 new files, and again
// with the folder unchanged, against a plain INSERT loop of the same rows in one transaction through the
// same bridge. Prints the ratios; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/check_folder_run.ts              (2,000 files)
//   cd ui && CHECK_FOLDER_FILES=50 npx vite-node ../tests/bench/check_folder_run.ts

import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db } from '../../ui/src/store';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { syncGalleryFolder, type ImageFile } from '../../ui/src/galleries/records';

export interface CheckFolderResult {
  files: number;
  newMs: number;
  unchangedMs: number;
  loopMs: number;
  added: number;
  addedAgain: number;
}

const FOLDER = '/home/ana/Pictures/TOLVANDREKSA/Ada Lind/Spring gala';

const filesOf = (n: number): ImageFile[] =>
  Array.from({ length: n }, (_, i) => {
    const name = `DSC_${String(i).padStart(5, '0')}.jpg`;
    return { path: `${FOLDER}/${name}`, name, bytes: 4_000_000 + i, modified: 1_760_000_000 + i };
  });

/** The bridge the benchmark runs on: the real SQLite behind the SQL fake, the folder listed from memory. */
export function benchBridge(files: number): { dispose(): void } {
  const listed = filesOf(files);
  const fake = createSqlFake({ commands: { list_images: () => listed } });
  setIpcBridge(fake.bridge);
  return { dispose: () => fake.dispose() };
}

export async function runCheckFolderBench(files: number): Promise<CheckFolderResult> {
  const h = await db();
  const at = new Date().toISOString();
  await h.execute(
    "INSERT INTO galleries (id, project_id, slug, title, source_folder, created_at) VALUES ('gbench', 'pbench', 'gala', 'Spring gala', $1, $2)",
    [FOLDER, at],
  );
  let t0 = performance.now();
  const first = await syncGalleryFolder('gbench');
  const newMs = performance.now() - t0;
  t0 = performance.now();
  const again = await syncGalleryFolder('gbench');
  const unchangedMs = performance.now() - t0;

  // The peer: the same rows, one INSERT each, in one transaction, into a copy of the table.
  await h.execute('CREATE TABLE bench_photos AS SELECT * FROM gallery_photos WHERE 0');
  const rows = filesOf(files);
  t0 = performance.now();
  await h.execute('BEGIN');
  for (let i = 0; i < rows.length; i++) {
    const f = rows[i];
    await h.execute(
      'INSERT INTO bench_photos (id, gallery_id, file_name, local_path, src_sig, sort, uploaded, favorites) VALUES ($1, $2, $3, $4, $5, $6, 0, 0)',
      [`b${i}`, 'gbench', f.name, f.path, `${f.bytes}:${f.modified}`, i + 1],
    );
  }
  await h.execute('COMMIT');
  const loopMs = performance.now() - t0;
  return { files, newMs, unchangedMs, loopMs, added: first.added, addedAgain: again.added };
}

export function report(r: CheckFolderResult): string {
  const ms = (v: number) => `${v.toFixed(1)} ms`;
  return [
    `Check folder on ${r.files} new files: ${ms(r.newMs)}; a plain INSERT loop of the same rows in one transaction: ${ms(r.loopMs)}; ratio ${(r.newMs / r.loopMs).toFixed(2)}`,
    `Check folder on the unchanged folder: ${ms(r.unchangedMs)}; ratio to the INSERT loop ${(r.unchangedMs / r.loopMs).toFixed(2)}`,
  ].join('\n');
}

export async function main(): Promise<void> {
  const files = Number(process.env.CHECK_FOLDER_FILES ?? '2000') || 2000;
  const bridge = benchBridge(files);
  try {
    console.log(report(await runCheckFolderBench(files)));
  } finally {
    bridge.dispose();
  }
}
