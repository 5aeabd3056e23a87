// The signed-contract PDF read back with poppler and checked by qpdf; saving through the real save_file.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createRunnerBridge, servicesFixture, type RunnerBridge, type ServicesFixture } from '../testing';
import { DEFAULTS, type Settings } from '../store/settings';
import type { PdfInput } from './contractPdf';

const dir = mkdtempSync(join(tmpdir(), 'tolv-pdf-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const settings = { ...DEFAULTS, businessName: 'Field Photo', timezone: 'America/Denver' } as Settings;
const GREEK = 'Ελένη Παπαδοπούλου';
const CONSENT = 'I agree to sign this agreement electronically.';

function longAgreement(sections: number): string {
  const para = 'Every word of this paragraph is plain filler about coverage, delivery and timing, written long enough to wrap over several lines of the page. '.repeat(3);
  const parts = ['# Event photography agreement', 'Between **Field Photo** and the client → for the gala ✓ with ≈ 200 photos 📸 and a\u00a0no-break space.'];
  for (let n = 1; n <= sections; n++) parts.push(`## Section ${n}\n${para}`, '- First point of the list\n- Second point, **in bold**\n* Third point');
  return parts.join('\n\n');
}

const input = (text: string, signatures: PdfInput['signatures']): PdfInput => ({
  settings,
  projectTitle: 'Spring Gala',
  clientName: GREEK,
  proposal: { contractText: text, contractHash: 'ab'.repeat(32), acceptedAt: '2026-05-12T15:00:00.000Z' },
  signatures,
});

const CLIENT = { signer: 'client', name: GREEK, email: 'eleni@example.org', signedAt: '2026-05-12T15:00:00.000Z', ip: '203.0.113.9', consent: CONSENT };
const STUDIO = { signer: 'studio', name: 'Sam Field', email: 'sam@field.example', signedAt: '2026-05-12T15:01:00.000Z', ip: '', consent: CONSENT };

async function write(name: string, p: PdfInput): Promise<string> {
  const { contractPdfBytes } = await import('./contractPdf');
  const file = join(dir, name);
  writeFileSync(file, await contractPdfBytes(p));
  return file;
}

const run = (cmd: string, ...args: string[]) => execFileSync(cmd, args, { encoding: 'utf8' });
/** Only the letters, marks and digits of a text, in their order. */
const letters = (t: string) => t.replace(/[^\p{L}\p{N}\p{M}]/gu, '');

/** The share of the box where pdftotext finds these words on the first page that poppler draws dark, at 72 dpi. */
function inkOf(file: string, words: string): number {
  const boxes = [...run('pdftotext', '-f', '1', '-l', '1', '-bbox', file, '-').matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)];
  const from = boxes.findIndex((b) => b[5] === 'Client') + 1;
  const own = boxes.slice(from, boxes.findIndex((b, i) => i >= from && b[5] === 'Signed')).map((b) => b.slice(1, 5).map(Number));
  expect(own.length, words).toBeGreaterThan(0);
  const [x0, y0] = [Math.min(...own.map((b) => b[0])), Math.min(...own.map((b) => b[1]))];
  const [x1, y1] = [Math.max(...own.map((b) => b[2])), Math.max(...own.map((b) => b[3]))];
  const box = ['-x', String(Math.floor(x0)), '-y', String(Math.floor(y0)), '-W', String(Math.ceil(x1 - x0)), '-H', String(Math.ceil(y1 - y0))];
  const pgm = execFileSync('pdftoppm', ['-gray', '-r', '72', '-f', '1', '-l', '1', ...box, file]);
  const pixels = pgm.subarray(pgm.length - Math.ceil(x1 - x0) * Math.ceil(y1 - y0));
  return pixels.filter((v) => v < 160).length / pixels.length;
}

describe('the signed-contract PDF', () => {
  it('numbers every page, keeps headings off the page bottom, and reads back every word it can draw', async () => {
    const file = await write('long.pdf', input(longAgreement(40), [CLIENT, STUDIO]));
    const info = run('pdfinfo', file);
    const pages = Number(/Pages:\s+(\d+)/.exec(info)![1]);
    expect(pages).toBeGreaterThan(4);
    expect(info).toMatch(/Title:\s+Spring Gala: signed agreement/);
    expect(info).toMatch(/Author:\s+Field Photo/);
    expect(info).toMatch(new RegExp(`Subject:\\s+Signed by ${GREEK}`));
    expect(info).toMatch(/Creator:\s+TOLVANDREKSA/);
    expect(info).toMatch(/Page size:\s+612 x 792 pts \(letter\)/);

    const text = run('pdftotext', '-layout', file, '-');
    const perPage = text.split('\f').filter((t) => t.trim());
    expect(perPage).toHaveLength(pages);
    perPage.forEach((t, i) => expect(t).toContain(`Spring Gala · page ${i + 1} of ${pages}`));
    expect(perPage[0]).toContain('FIELD PHOTO');
    expect(perPage[0]).toContain('Spring Gala · signed May 12, 2026 at 9:00 AM MDT');
    expect(text).toContain('the client → for the gala ✓ with ≈ 200 photos 📸 and a no-break space.');
    expect(text).not.toMatch(/\uFFFD/u);
    const last = perPage[pages - 1];
    expect(last.indexOf('Client')).toBeLessThan(last.indexOf('Photographer'));
    expect(last).toContain(GREEK);
    expect(last).toContain('Signed electronically May 12, 2026 at 9:00 AM MDT · eleni@example.org · IP 203.0.113.9');
    expect(last.replace(/\s+/g, ' ')).toContain(`Document fingerprint (SHA-256): ${'ab'.repeat(32)}`);
    expect(text.match(/• /g)!.length).toBeGreaterThanOrEqual(100);

    // Heading words are "Section"; the filler never uses it.
    const bbox = run('pdftotext', '-bbox', file, '-');
    const headings = [...bbox.matchAll(/<word xMin="[\d.]+" yMin="[\d.]+" xMax="[\d.]+" yMax="([\d.]+)">Section<\/word>/g)].map((m) => Number(m[1]));
    expect(headings).toHaveLength(40);
    for (const yMax of headings) expect(792 - yMax).toBeGreaterThanOrEqual(64 + 40);

    const fonts = run('pdffonts', file);
    expect(fonts).toMatch(/Helvetica-Bold/);
    expect(fonts).toMatch(/DejaVuSans\S*\s+CID TrueType\s+Identity-H\s+yes/);
    // Only the glyphs used travel: far below the whole font's size.
    expect(readFileSync(file).length).toBeLessThan(400_000);
    expect(spawnSync('qpdf', ['--check', file]).status).toBe(0);
  });

  // Each name and the faces that draw it; mutool reads it back as typed where a face draws every character.
  // pdftotext orders a line by its own guess of direction and leaves its embedding controls in the text; it
  // is held to the letters and digits in their order, its controls and the side it puts spaces and stops
  // on left out. A name is laid out left to right as the page's own lines are, its right-to-left words by
  // the bidirectional algorithm, with no marks added. mutool reads each drawn line on its own, so a name
  // broken over lines is read with its line breaks taken out.
  const LONG = 'Wolfeschlegelsteinhausenbergerdorff'.repeat(6).slice(0, 200);
  const MARKS = /[\u202a-\u202e]/g;
  it.each([
    ['Latin', 'Zoë Ångström-Nuñez', [], true],
    ['Chinese', '王小明', ['DroidSansFallback'], true],
    ['Japanese', '山田 たろう タロウ', ['DroidSansFallback'], true],
    ['Korean', '김민준', ['DroidSansFallback'], true],
    ['Arabic with lam-alef', 'علاء بلال', ['DejaVuSans'], true],
    ['Arabic, then a stop', 'سلام علاء.', ['DejaVuSans'], true],
    ['Arabic with vowel marks and a lam-alef with hamza', 'مُحَمَّد لأحمد', ['DejaVuSans'], true],
    ['Hebrew', 'שלום עליכם', ['DejaVuSans'], true],
    ['Hebrew with points', 'לָמֶד אָלֶף', ['DejaVuSans'], true],
    ['Hebrew and Latin', 'Dana דנה Levi', ['DejaVuSans'], true],
    ['Hebrew, Latin, Hebrew', 'דנה Levi כהן', ['DejaVuSans'], true],
    ['Hebrew in brackets among Latin and a number', 'Dana (דנה), Levi! 3 שנים', ['DejaVuSans'], true],
    ['emoji', 'Ana 📸 Silva ❤️', ['DejaVuSans', 'Symbola'], true],
    ['an emoji sequence', 'The 👨‍👩‍👧 Family', ['Symbola'], true],
    ['symbols', 'Jo ✓ → ≈ Lee', ['DejaVuSans'], true],
    ['a character no face has', 'Ngozi 🫠 กมล', ['DejaVuSans'], false],
    ['a 200-character word', LONG, [], true],
  ])('keeps a signer named in %s under "Client", in the header and in the footer', async (_, name, faces, byMutool) => {
    const file = await write(`name-${_.replace(/\W+/g, '-')}.pdf`, { ...input('# Agreement\n\nA fee of $100.', [{ ...CLIENT, name }]), clientName: name, projectTitle: `Wedding of ${name}` });
    const poppler = run('pdftotext', file, '-');
    expect(poppler).not.toContain('\u200e');
    const readers: [string, string, (t: string) => string][] = [['pdftotext', poppler.replace(MARKS, ''), letters]];
    if (byMutool) readers.push(['mutool', run('mutool', 'draw', '-q', '-F', 'txt', file), (t) => t]);
    for (const [reader, text, as] of readers) {
      const lines = text.split('\n').filter((l) => l.trim());
      const from = lines.indexOf('Client') + 1;
      const signed = lines.slice(from, lines.findIndex((l, i) => i >= from && l.startsWith('Signed electronically'))).join('');
      expect(as(signed), reader).toBe(as(name));
      if (name !== LONG) {
        expect(as(text), reader).toContain(as(`Wedding of ${name} · signed May 12, 2026`));
        expect(as(text), reader).toContain(as(`Wedding of ${name} · page 1 of 1`));
      }
    }
    // Drawn, not only listed: a face's glyphs that come out broken draw nothing where the name is read.
    expect(inkOf(file, name)).toBeGreaterThan(0.08);
    const fonts = run('pdffonts', file);
    for (const face of faces) expect(fonts).toMatch(new RegExp(`^[A-Z]{6}\\+${face}\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes`, 'm'));
    expect(fonts.match(/CID TrueType/g) ?? []).toHaveLength(faces.length);
    expect(readFileSync(file).length).toBeLessThan(400_000);
    expect(spawnSync('qpdf', ['--check', file]).status).toBe(0);
  });

  // Two sentences each, so the order of the sentences and the place of the final stop show.
  const ARABIC = 'هذه هي الجملة الأولى من الاتفاق. وهذه هي الجملة الثانية والأخيرة.';
  const HEBREW = 'זה המשפט הראשון של ההסכם. וזה המשפט השני והאחרון.';
  const MIXED = 'The client דנה כהן signs for 3 days at the Lark, then سلام علاء (the venue) confirms.';
  const structText = (file: string) => [...run('pdfinfo', '-struct-text', file).matchAll(/^\s*"(.*)"$/gm)].map((m) => m[1]);

  it('is tagged: the language, the title shown, a structure element per paragraph and per signature block', async () => {
    const file = await write('tagged.pdf', input(`# Agreement\n\n## Fees\n\nA fee of **$100**.\n\n- First point\n- Second point\n\n${MIXED}`, [CLIENT, STUDIO]));
    expect(run('pdfinfo', file)).toMatch(/^Tagged:\s+yes$/m);
    const root = run('mutool', 'show', file, 'Root');
    expect(root).toMatch(/\/Lang \(en-US\)/);
    expect(root).toMatch(/\/MarkInfo <<\s*\/Marked true\s*>>/);
    expect(root).toMatch(/\/StructTreeRoot \d+ 0 R/);
    expect(run('mutool', 'show', file, 'Root/ViewerPreferences')).toMatch(/\/DisplayDocTitle true/);
    const tree = run('pdfinfo', '-struct', file);
    expect(tree.split('\n').filter((l) => l.trim()).map((l) => l.replace(/\s*\(block\)|\s*\(inline\)/, ''))).toEqual([
      'Document', '  P', '  P', '  H1', '  H2', '  P', '  L', '    LI', '      Lbl', '      LBody', '    LI', '      Lbl', '      LBody', '  P',
      '  H2', '  Div', '    P', '    P', '    P', '  Div', '    P', '    P', '    P', '  P', '  P', '  P',
    ]);
    // Each element's text comes from the marked content it owns; page numbers and the rule own none.
    const texts = structText(file);
    expect(texts).toContain('A fee of $100.');
    expect(texts).toContain(MIXED);
    expect(texts.filter((t) => t === GREEK || t === 'Sam Field')).toEqual([GREEK, 'Sam Field']);
    expect(texts.some((t) => t.includes('page 1 of'))).toBe(false);
    expect(spawnSync('qpdf', ['--check', file]).status).toBe(0);
  });

  it.each([
    ['an Arabic agreement', ARABIC, true],
    ['a Hebrew agreement', HEBREW, true],
    ['a mixed paragraph in an English agreement', MIXED, false],
  ])('lays out %s by the bidirectional algorithm and reads it back in order, with no marks added', async (_, para, rtl) => {
    const body = rtl ? Array.from({ length: 4 }, () => para).join('\n\n') : `Every word here is English filler.\n\n${para}`;
    const file = await write(`bidi-${_.replace(/\W+/g, '-')}.pdf`, input(`# ${rtl ? para.split(' ')[0] : 'Agreement'}\n\n${body}`, [CLIENT]));
    const mutool = run('mutool', 'draw', '-q', '-F', 'txt', file);
    const poppler = run('pdftotext', file, '-');
    for (const text of [mutool, poppler, run('pdftotext', '-raw', file, '-')]) expect(text).not.toContain('\u200e');
    expect(mutool.split('\n')).toContain(para);
    expect(structText(file)).toContain(para);
    // pdftotext, by its own guess of each line's direction: the letters and digits in their order.
    expect(letters(poppler)).toContain(letters(para));
    // As it is seen: a right-to-left paragraph ends at the right margin, its first letter rightmost and its stop leftmost.
    const words = [...run('pdftotext', '-bbox', file, '-').matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)<\/word>/g)];
    const first = para.split(' ')[0];
    // The header's two lines, the title, then the paragraph's first line.
    const tops: number[] = [];
    for (const y of words.map((w) => Number(w[2])).sort((a, b) => a - b)) if (!tops.length || y - tops[tops.length - 1] > 4) tops.push(y);
    const line = words.filter((w) => Math.abs(Number(w[2]) - tops[3]) <= 4);
    const right = Math.max(...line.map((w) => Number(w[3])));
    if (rtl) {
      expect(right).toBeGreaterThan(612 - 64 - 1);
      const byX = [...line].sort((a, b) => Number(b[1]) - Number(a[1]));
      // Drawn a letter at a time: the first letter typed is the rightmost.
      expect(byX[0][4]).toBe([...first][0]);
      expect(Number(line.find((w) => w[4].includes('.'))![1])).toBe(Math.min(...line.map((w) => Number(w[1]))));
    } else expect(Math.min(...line.map((w) => Number(w[1])))).toBeLessThan(64 + 1);
    expect(spawnSync('qpdf', ['--check', file]).status).toBe(0);
  });

  it('keeps a long name whole on one page wherever the signatures start', async () => {
    for (let n = 28; n <= 36; n++) {
      const body = Array.from({ length: n }, (_, i) => `Clause ${i + 1}.`).join('\n\n');
      const file = await write(`long-${n}.pdf`, input(`# Agreement\n\n${body}`, [{ ...CLIENT, name: LONG }, STUDIO]));
      const pages = run('pdftotext', file, '-').split('\f');
      const withName = pages.filter((t) => t.includes(LONG));
      expect(withName, `${n} clauses`).toHaveLength(1);
      expect(withName[0].split('\n')).toContain('Client');
    }
  });

  it('breaks a word or address wider than the line where the line ends, losing no character', async () => {
    const address = `https://gallery.example.com/${'terms-and-delivery-'.repeat(10)}`.slice(0, 200);
    const word = 'Photography'.repeat(11);
    expect([address.length, word.length]).toEqual([200, 121]);
    const file = await write('wide.pdf', input(`# Agreement\n\nTerms live at ${address} and the word ${word} ends here.\n\n- See ${address}`, [CLIENT]));
    const flat = run('pdftotext', file, '-').replace(/\s+/g, '');
    expect(flat.split(address).length - 1).toBe(2);
    expect(flat).toContain(word);
    const bbox = run('pdftotext', '-bbox', file, '-');
    const right = [...bbox.matchAll(/<word xMin="[\d.]+" yMin="[\d.]+" xMax="([\d.]+)"/g)].map((m) => Number(m[1]));
    expect(Math.max(...right)).toBeLessThanOrEqual(612 - 64 + 0.5);
  });

  it('draws a plain agreement in the standard fonts alone, one signature when the studio does not countersign', async () => {
    const file = await write('plain.pdf', { ...input('# Short\n\nA fee of $100.', [{ ...CLIENT, name: 'Ada Lovelace' }]), clientName: 'Ada Lovelace' });
    expect(run('pdffonts', file)).not.toMatch(/DejaVu/);
    const text = run('pdftotext', '-layout', file, '-');
    expect(text).toContain('Ada Lovelace');
    expect(text).not.toContain('Photographer');
    expect(text).toContain('Spring Gala · page 1 of 1');
    expect(spawnSync('qpdf', ['--check', file]).status).toBe(0);
  });

  it('names the file without characters file systems refuse', async () => {
    const { pdfFileName } = await import('./contractPdf');
    expect(pdfFileName('Gala: "Night" / Day*?', '2026-05-12')).toBe('Gala- -Night- - Day- - signed agreement 2026-05-12.pdf');
  });
});

describe('saveSignedContractPdf', () => {
  let fx: ServicesFixture | null = null;
  let bridge: RunnerBridge | null = null;
  const photos = join(dir, 'Pictures');
  beforeAll(() => mkdirSync(photos, { recursive: true }));
  afterEach(() => {
    bridge?.dispose();
    bridge = null;
    fx?.dispose();
    fx = null;
  });

  async function setup(status: string) {
    fx = await servicesFixture({ settings: { ...settings, galleriesFolder: photos } as never });
    bridge = createRunnerBridge({ commands: ['save_file', 'make_dir'], fallback: fx.sql.bridge });
    (await import('../shell/ipc')).setIpcBridge(bridge);
    const clients = await import('./index');
    const client = await clients.createClient({ name: GREEK, email: 'eleni@example.org' });
    const project = await clients.createProject({ clientId: client.id, title: 'Gala: Night/Day', status: 'booked' });
    await fx.handle.execute(
      'INSERT INTO proposals (id, project_id, slug, status, offer, contract_text, contract_hash, created_at, accepted_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
      ['pr1', project.id, 'slug', status, '{}', status === 'accepted' ? '# Agreement\n\nSigned text.' : '', 'cd'.repeat(32), '2026-05-01T00:00:00Z', '2026-05-13T04:00:00.000Z'],
    );
    await fx.handle.execute(
      "INSERT INTO signatures (id, proposal_id, signer, name, email, signed_at, doc_hash, consent) VALUES ('s1', 'pr1', 'client', $1, '', '2026-05-13T04:00:00.000Z', $2, $3)",
      [GREEK, 'cd'.repeat(32), CONSENT],
    );
    const { saveSignedContractPdf } = await import('./contractPdf');
    return { clients, project, save: () => saveSignedContractPdf('pr1') };
  }

  it('writes the PDF into the project folder and notes it', async () => {
    const { clients, project, save } = await setup('accepted');
    const path = await save();
    expect(path).toBe(join(photos, GREEK, 'Gala- Night-Day', 'Gala- Night-Day - signed agreement 2026-05-12.pdf'));
    expect(readFileSync(path).subarray(0, 5).toString()).toBe('%PDF-');
    expect(run('pdftotext', path, '-')).toContain(GREEK);
    expect((await clients.activityFor(project.id))[0].text).toBe('Saved the signed contract as a PDF: Gala- Night-Day - signed agreement 2026-05-12.pdf');
  });

  it('refuses a proposal that is not signed, and passes on what save_file says, logging nothing', async () => {
    const first = await setup('sent');
    await expect(first.save()).rejects.toThrow("There's no signed contract on this proposal yet.");
    bridge!.dispose();
    fx!.dispose();
    const { clients, project, save } = await setup('accepted');
    const target = join(photos, GREEK, 'Gala- Night-Day', 'Gala- Night-Day - signed agreement 2026-05-12.pdf');
    rmSync(target, { force: true });
    mkdirSync(target, { recursive: true });
    const error = await save().then(
      () => '',
      (e) => String(e instanceof Error ? e.message : e),
    );
    expect(error).toMatch(/^Couldn't save .*signed agreement 2026-05-12\.pdf: /);
    expect(statSync(target).isDirectory()).toBe(true);
    expect(readdirSync(join(target, '..'))).toEqual([basename(target)]);
    expect((await clients.activityFor(project.id)).map((a) => a.text).filter((t) => t.startsWith('Saved'))).toEqual([]);
    rmSync(target, { recursive: true, force: true });
  });
});
