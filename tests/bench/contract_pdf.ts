// Signed-contract PDF speed, one ratio; asserts nothing. Lays out an agreement of about 60 pages (every
// word measured, headings kept off the page bottom, lists, footers, a Greek signer in the fallback font)
// against pdf-lib drawing the same words as plain fixed lines in one font.
//
//   cd ui && npx vite-node ../tests/bench/contract_pdf_run.ts
//   cd ui && CONTRACT_BENCH_SCALE=0.05 npx vite-node ../tests/bench/contract_pdf_run.ts

import { contractPdfBytes } from '../../ui/src/clients/contractPdf';
import { pdfPageCount, plainLinesPdf } from '../../ui/src/clients/testing/plainPdf';
import { DEFAULTS, type Settings } from '../../ui/src/store/settings';

export interface ContractBenchResult {
  pages: number;
  layoutMs: number;
  plainMs: number;
}

const FILLER =
  'I will photograph the event from the schedule you send me, deliver an online gallery of edited images within three weeks, and keep the copyright while you use the photos to promote your organisation. ';

export function agreement(sections: number): string {
  const parts = ['# Event photography agreement'];
  for (let n = 1; n <= sections; n++) parts.push(`## Section ${n}`, FILLER.repeat(4), '- A first point\n- A **second** point\n- A third point');
  return parts.join('\n\n');
}

export async function runContractBench(scale = 1): Promise<ContractBenchResult> {
  const text = agreement(Math.max(1, Math.round(150 * scale)));
  const settings = { ...DEFAULTS, businessName: 'Field Photo', timezone: 'America/Denver' } as Settings;
  const sig = { signer: 'client', name: 'Ελένη Παπαδοπούλου', email: 'eleni@example.org', signedAt: '2026-05-12T15:00:00.000Z', ip: '203.0.113.9', consent: 'I agree.' };
  let t = performance.now();
  const bytes = await contractPdfBytes({
    settings,
    projectTitle: 'Spring Gala',
    clientName: sig.name,
    proposal: { contractText: text, contractHash: 'ab'.repeat(32), acceptedAt: sig.signedAt },
    signatures: [sig, { ...sig, signer: 'studio', name: 'Sam Field' }],
  });
  const layoutMs = performance.now() - t;
  const pages = await pdfPageCount(bytes);
  t = performance.now();
  await plainLinesPdf(text);
  const plainMs = performance.now() - t;
  return { pages, layoutMs, plainMs };
}

export async function main(): Promise<void> {
  const scale = Number(process.env.CONTRACT_BENCH_SCALE ?? 1) || 1;
  const r = await runContractBench(scale);
  console.log(`contract PDF: ${r.pages} pages laid out in ${r.layoutMs.toFixed(0)} ms; plain lines ${r.plainMs.toFixed(0)} ms; ratio ${(r.layoutMs / r.plainMs).toFixed(2)}`);
}
