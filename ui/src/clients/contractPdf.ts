// The signed agreement as a PDF for the project's folder: laid out here with pdf-lib and written to disk by
// the save_file command. Text the standard Helvetica can't encode is drawn in the first fallback face that
// has it (DejaVu Sans for Greek, Cyrillic, Arabic, Hebrew, arrows and ticks, Droid Sans Fallback for Chinese,
// Japanese and Korean, Symbola for emoji), and a character none of them has as the replacement mark; the text
// as typed travels with what those faces draw, so copying or searching the signed record finds every name.
// Right-to-left words are drawn where they are seen but in the order they were typed, so readers that follow
// the drawing and readers that sort by position both give them back as typed.

import fontkit from '@pdf-lib/fontkit';
import {
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFOperator,
  PDFOperatorNames,
  StandardFonts,
  beginText,
  endMarkedContent,
  endText,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  setFillingColor,
  setFontAndSize,
  setTextMatrix,
  setTextRenderingMode,
  showText,
  TextRenderingMode,
  type Color,
  type PDFFont,
  type PDFPage,
} from 'pdf-lib';
import { projectFolder } from './projectFiles';
import { bytesToBase64 } from '../publish';
import { saveFile } from '../shell/commands';
import { loadSettings, type Settings } from '../store/settings';
import { getProposal, signaturesFor, type Proposal, type Signature } from './business';
import { getClient, getProject, logActivity } from './records';
import { knownZone } from '../schedule/index';
import { todayIn } from '../kit/when';

export const NO_SIGNED_CONTRACT = "There's no signed contract on this proposal yet.";

const PAGE_W = 612;
const PAGE_H = 792;
const MARGIN = 64;
const INK = rgb(0.09, 0.09, 0.1);
const MUTED = rgb(0.42, 0.42, 0.46);
const RULE = rgb(0.85, 0.85, 0.88);

export interface PdfInput {
  settings: Settings;
  projectTitle: string;
  clientName: string;
  proposal: Pick<Proposal, 'contractText' | 'contractHash' | 'acceptedAt'>;
  signatures: readonly Pick<Signature, 'signer' | 'name' | 'email' | 'signedAt' | 'ip' | 'consent'>[];
}

// Spaces that only change where a line may break are drawn as plain ones.
const SUBSTITUTES: Readonly<Record<string, string>> = {
  '\u00a0': ' ',
  '\u2009': ' ',
  '\u202f': ' ',
};

// Loaded on first need: the fonts are large and most agreements never use them. In the order they are tried.
const FACES: (() => Promise<{ default: string }>)[] = [() => import('./dejavu'), () => import('./cjkFace'), () => import('./symbolFace')];
const faceBytes = new Map<number, Promise<Uint8Array>>();

function face(n: number): Promise<Uint8Array> {
  let bytes = faceBytes.get(n);
  if (!bytes) {
    bytes = FACES[n]().then(({ default: url }) => {
      const bin = atob(url.slice(url.indexOf(',') + 1));
      const out = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
      return out;
    });
    faceBytes.set(n, bytes);
  }
  return bytes;
}

const REPLACEMENT = 0xfffd;
// Marks that shape their neighbours and draw nothing themselves: variation selectors, joiners, directional marks.
const INVISIBLE = /[\u00ad\u034f\u200b-\u200f\u202a-\u202e\u2060-\u2064\ufe00-\ufe0f\ufeff\u{e0000}-\u{e0fff}]/u;

interface Seg {
  text: string;
  font: PDFFont;
  /** What was typed for it, marks it drew nothing for included; readers take this in place of the glyphs. */
  actual: string;
}

interface Fallback {
  font: PDFFont;
  has: Set<number>;
}

interface Fonts {
  regular: PDFFont;
  bold: PDFFont;
  standard: Set<number>;
  /** The fallback faces the text needs, in the order they are tried; the first one draws the replacement mark. */
  others: Fallback[];
}

/** The runs of one piece of text in the fonts that can draw them; what none can draw becomes the replacement mark. */
function segmentsOf(text: string, bold: boolean, f: Fonts): Seg[] {
  const out: Seg[] = [];
  const main = bold ? f.bold : f.regular;
  let carried = '';
  for (const raw of text) {
    if (raw < ' ' || raw === '\u007f') continue;
    if (INVISIBLE.test(raw)) {
      if (out.length) out[out.length - 1].actual += raw;
      else carried += raw;
      continue;
    }
    const sub = SUBSTITUTES[raw];
    let ch = sub ?? raw;
    const code = ch.codePointAt(0)!;
    let font: PDFFont | undefined = sub || f.standard.has(code) ? main : f.others.find((o) => o.has.has(code))?.font;
    if (!font) {
      font = f.others.find((o) => o.has.has(REPLACEMENT))?.font;
      if (!font) continue;
      ch = String.fromCodePoint(REPLACEMENT);
    }
    const last = out[out.length - 1];
    if (last && last.font === font) {
      last.text += ch;
      last.actual += raw;
    } else out.push({ text: ch, font, actual: carried + raw });
    carried = '';
  }
  return out;
}

/** Whether readers need the typed text given with the glyphs: a fallback face shapes, joins and reorders. */
const needsActual = (segs: readonly Seg[], f: Fonts) => segs.some((s) => s.actual !== s.text || (s.font !== f.regular && s.font !== f.bold));

const RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
const LTR = /[\p{L}\p{N}]/u;
const directionOf = (t: string) => (RTL.test(t) ? 'R' : LTR.test(t) ? 'L' : 'N');
// A left-to-right mark: invisible, and ends a right-to-left run for a reader that reorders by character class.
const LRM = '\u200e';

/**
 * A line's runs in the order they are drawn, left to right, each marked when it belongs to a run of
 * right-to-left words: the agreement reads left to right, and such a run is turned round, spaces and stops
 * between its words going with it.
 */
function visualOrder(segs: readonly Seg[]): { seg: Seg; rtl: boolean }[] {
  const dirs = segs.map((s) => directionOf(s.text));
  const rtl = dirs.map((d, i) => d === 'R' || (d === 'N' && dirs.slice(0, i).reverse().find((x) => x !== 'N') === 'R' && dirs.slice(i + 1).find((x) => x !== 'N') === 'R'));
  const out: { seg: Seg; rtl: boolean }[] = [];
  let run: Seg[] = [];
  const flush = () => {
    out.push(...run.reverse().map((seg) => ({ seg, rtl: true })));
    run = [];
  };
  segs.forEach((seg, i) => {
    if (rtl[i]) run.push(seg);
    else {
      flush();
      out.push({ seg, rtl: false });
    }
  });
  flush();
  return out;
}

/** One run where it is drawn: its left edge, and the typed text readers are given for it, if any. */
interface Placed {
  seg: Seg;
  x: number;
  actual: string | null;
}

/**
 * A line holding right-to-left text, placed as it is seen and listed in the order it was typed: readers that
 * follow the drawing order and readers that sort by position both read it as typed. A run right after a
 * right-to-left one is given with a left-to-right mark before it, so a reader that reorders by character
 * class keeps the space or stop between them on the side it was typed.
 */
function placeRtlLine(line: readonly Seg[], left: number, measure: (s: Seg) => number): Placed[] {
  const at = new Map<Seg, Placed>();
  let x = left;
  let afterRun = false;
  for (const { seg, rtl } of visualOrder(line)) {
    const carries = !rtl && afterRun && !LTR.test([...seg.text][0] ?? '');
    const own = !rtl && seg.actual !== seg.text;
    at.set(seg, { seg, x, actual: carries ? LRM + seg.actual : own ? seg.actual : null });
    x += measure(seg);
    afterRun = rtl;
  }
  return line.map((s) => at.get(s)!);
}

/** Runs of one line from left to right, each starting where the one before ends. */
function placeLine(runs: readonly Seg[], left: number, measure: (s: Seg) => number): Placed[] {
  let x = left;
  return runs.map((seg) => {
    const p = { seg, x, actual: null };
    x += measure(seg);
    return p;
  });
}

interface FaceGlyph {
  id: number;
  codePoints: number[];
  advanceWidth: number;
  path: { commands: unknown[] };
}

// What pdf-lib keeps of a face it embeds in part: the face, its shaping and the glyphs taken so far.
interface Embedder {
  font?: { layout(text: string, features?: unknown): { glyphs: FaceGlyph[]; direction: string }; glyphForCodePoint(c: number): FaceGlyph };
  fontFeatures?: unknown;
  scale?: number;
  subset?: { includeGlyph(g: unknown): number };
  glyphs?: unknown[];
  glyphIdMap?: Map<number, number>;
  glyphCache?: { invalidate(): void };
}
const embedderOf = (font: PDFFont) => (font as unknown as { embedder: Embedder }).embedder;

/**
 * A run whose face lays its glyphs out right to left, drawn glyph by glyph in the order they were typed, each
 * where the run's own drawing would put it. A glyph standing for several letters (a lam-alef) is given the
 * first; the others follow it as invisible glyphs just left of it, so that no glyph's letters need an order
 * of their own. A mark drawn on its letter goes a hair's breadth left of it, so a reader sorting by position
 * still finds it after the letter.
 */
function rtlGlyphs(s: Seg, x: number, y: number, size: number): PDFOperator[] | null {
  const shaping = embedderOf(s.font);
  if (!shaping.font || !shaping.scale) return null;
  const run = shaping.font.layout(s.text, shaping.fontFeatures);
  const ids = s.font.encodeText(s.text).asString().match(/.{4}/g) ?? [];
  if (run.direction !== 'rtl' || ids.length !== run.glyphs.length) return null;
  const lefts: number[] = [];
  let pen = x;
  for (const g of run.glyphs) {
    lefts.push(pen);
    pen += (g.advanceWidth * shaping.scale! * size) / 1000;
  }
  const ops: PDFOperator[] = [];
  for (let i = run.glyphs.length - 1; i >= 0; i--) {
    const mark = run.glyphs[i].advanceWidth === 0 && i + 1 < run.glyphs.length && lefts[i] === lefts[i + 1];
    ops.push(setTextMatrix(1, 0, 0, 1, lefts[i] - (mark ? size * 0.0001 : 0), y), showText(PDFHexString.of(ids[i])));
    const rest = run.glyphs[i].codePoints.slice(1);
    if (!rest.length || !run.glyphs[i].codePoints.every((c) => RTL.test(String.fromCodePoint(c)))) continue;
    ops.push(setTextRenderingMode(TextRenderingMode.Invisible));
    rest.forEach((c, k) => ops.push(setTextMatrix(1, 0, 0, 1, lefts[i] - (k + 1) * size * 0.001, y), showText(s.font.encodeText(String.fromCodePoint(c)))));
    ops.push(setTextRenderingMode(TextRenderingMode.Fill));
  }
  return ops;
}

const span = (actual: string) => PDFOperator.of(PDFOperatorNames.BeginMarkedContentSequence, [PDFName.of('Span'), `<</ActualText ${PDFHexString.fromText(actual)}>>`]);

/** The glyph a face has for a mark, taken into the subset as it is: shaping would swap it for a space or drop it. */
function markGlyph(font: PDFFont, c: string): PDFHexString {
  const emb = embedderOf(font);
  const g = emb.font!.glyphForCodePoint(c.codePointAt(0)!);
  const id = emb.subset!.includeGlyph(g);
  emb.glyphs![id - 1] = g;
  emb.glyphIdMap!.set(g.id, id);
  emb.glyphCache!.invalidate();
  return PDFHexString.of(id.toString(16).padStart(4, '0'));
}

/** The face whose own glyph for a mark is empty and takes no room, to draw the mark with. */
function markFace(c: string, f: Fonts): PDFFont | undefined {
  const code = c.codePointAt(0)!;
  return f.others.find((o) => {
    if (!o.has.has(code)) return false;
    const emb = embedderOf(o.font);
    const g = emb.subset && emb.glyphIdMap ? emb.font?.glyphForCodePoint(code) : undefined;
    return !!g && g.advanceWidth === 0 && g.path.commands.length === 0;
  })?.font;
}

/**
 * A left-to-right run holding marks that draw nothing (joiners, variation selectors), drawn piece by piece
 * with each mark after its character as the empty glyph a face has for it, so that a reader going by the
 * glyphs alone finds the mark too. Null when there is none to draw.
 */
function withMarks(page: PDFPage, s: Seg, x: number, y: number, size: number, f: Fonts): PDFOperator[] | null {
  const pieces: { text: string; marks: string }[] = [{ text: '', marks: '' }];
  const drawn = [...s.text];
  for (const typed of s.actual) {
    const last = pieces[pieces.length - 1];
    if (INVISIBLE.test(typed)) last.marks += typed;
    else if (last.marks) pieces.push({ text: drawn.shift() ?? '', marks: '' });
    else last.text += drawn.shift() ?? '';
  }
  if (!pieces.some((p) => [...p.marks].some((m) => markFace(m, f)))) return null;
  const own = setFontAndSize(page.node.newFontDictionary(s.font.name, s.font.ref), size);
  const ops: PDFOperator[] = [];
  let pen = x;
  for (const p of pieces) {
    if (p.text) {
      ops.push(own, setTextMatrix(1, 0, 0, 1, pen, y), showText(s.font.encodeText(p.text)));
      pen += s.font.widthOfTextAtSize(p.text, size);
    }
    for (const m of p.marks) {
      const face = markFace(m, f);
      if (face) ops.push(setFontAndSize(page.node.newFontDictionary(face.name, face.ref), size), setTextMatrix(1, 0, 0, 1, pen, y), showText(markGlyph(face, m)));
    }
  }
  return ops;
}

/**
 * Lines of placed runs in one text object, with the typed text attached where given (for the whole, or for
 * single runs), so copying, searching and extracting give that back in place of the glyphs (a reader takes
 * the span's font from inside the object).
 */
function drawRuns(page: PDFPage, lines: readonly { runs: readonly Placed[]; y: number }[], size: number, color: Color, actual: string | null, f: Fonts) {
  const ops: PDFOperator[] = [pushGraphicsState(), beginText(), setFillingColor(color)];
  if (actual !== null) ops.push(span(actual));
  for (const { runs, y } of lines)
    for (const { seg, x, actual: own } of runs) {
      if (own !== null) ops.push(span(own));
      const rtl = RTL.test(seg.text);
      const glyphs = rtl ? rtlGlyphs(seg, x, y, size) : withMarks(page, seg, x, y, size, f);
      if (rtl || !glyphs) ops.push(setFontAndSize(page.node.newFontDictionary(seg.font.name, seg.font.ref), size));
      ops.push(...(glyphs ?? [setTextMatrix(1, 0, 0, 1, x, y), showText(seg.font.encodeText(seg.text))]));
      if (own !== null) ops.push(endMarkedContent());
    }
  if (actual !== null) ops.push(endMarkedContent());
  ops.push(endText(), popGraphicsState());
  page.pushOperators(...ops);
}

interface Piece {
  text: string;
  bold: boolean;
}

/** Bold between double asterisks, the rest regular. */
function piecesOf(text: string, allBold = false): Piece[] {
  return text
    .split('**')
    .map((t, i) => ({ text: t, bold: allBold || i % 2 === 1 }))
    .filter((p) => p.text);
}

interface Style {
  size: number;
  leading: number;
  after: number;
  indent?: number;
  color?: ReturnType<typeof rgb>;
  /** Kept on one page and read back as one piece of text however many lines it takes, as a name is. */
  whole?: boolean;
}

class Layout {
  page!: PDFPage;
  y = 0;
  pages: PDFPage[] = [];

  constructor(
    readonly doc: PDFDocument,
    readonly fonts: Fonts,
  ) {
    this.newPage();
  }

  newPage() {
    this.page = this.doc.addPage([PAGE_W, PAGE_H]);
    this.pages.push(this.page);
    this.y = PAGE_H - MARGIN;
  }

  /** Starts a new page unless `points` remain above the bottom margin. */
  need(points: number) {
    if (this.y - MARGIN < points) this.newPage();
  }

  private widths = new Map<PDFFont, Map<string, number>>();

  // Contracts repeat their words; each is measured once per font at 1 pt and scaled.
  measure(s: Pick<Seg, 'text' | 'font'>, size: number) {
    let byFont = this.widths.get(s.font);
    if (!byFont) this.widths.set(s.font, (byFont = new Map()));
    let w = byFont.get(s.text);
    if (w === undefined) byFont.set(s.text, (w = s.font.widthOfTextAtSize(s.text, 1)));
    return w * size;
  }

  width(segs: readonly Seg[], size: number) {
    let w = 0;
    for (const s of segs) w += this.measure(s, size);
    return w;
  }

  /** A word wider than the whole line, in pieces that each fit it, cut between characters. */
  private pieces(segs: readonly Seg[], size: number, width: number): { segs: Seg[]; w: number }[] {
    const out: { segs: Seg[]; w: number }[] = [];
    let cur: Seg[] = [];
    let w = 0;
    for (const s of segs) {
      const drawn = [...s.text];
      for (const typed of s.actual) {
        const last = cur[cur.length - 1];
        // A mark that draws nothing stays with the character before it.
        if (INVISIBLE.test(typed) && last) {
          last.actual += typed;
          continue;
        }
        const ch = drawn.shift() ?? '';
        const cw = this.measure({ text: ch, font: s.font }, size);
        if (cur.length && w + cw > width) {
          out.push({ segs: cur, w });
          cur = [];
          w = 0;
        }
        const prev = cur[cur.length - 1];
        if (prev && prev.font === s.font) {
          prev.text += ch;
          prev.actual += typed;
        } else cur.push({ text: ch, font: s.font, actual: typed });
        w += cw;
      }
    }
    if (cur.length) out.push({ segs: cur, w });
    return out;
  }

  /** Lines of segments that fit the width; white space at a line's end is dropped, at its start skipped. */
  lines(pieces: readonly Piece[], size: number, width: number): Seg[][] {
    // Words and white-space runs, a word carried across a change of font.
    const tokens: { space: boolean; segs: Seg[] }[] = [];
    for (const p of pieces)
      for (const m of p.text.match(/\s+|\S+/g) ?? []) {
        const space = /^\s/.test(m);
        const segs = segmentsOf(space ? ' '.repeat(m.length) : m, p.bold, this.fonts);
        if (!segs.length) continue;
        const last = tokens[tokens.length - 1];
        if (last && last.space === space && !space) last.segs.push(...segs);
        else tokens.push({ space, segs });
      }
    const out: Seg[][] = [];
    let line: Seg[] = [];
    let x = 0;
    let pending: Seg[] = [];
    for (const t of tokens) {
      if (t.space) {
        if (line.length) pending = t.segs;
        continue;
      }
      const w = this.width(t.segs, size);
      const gap = this.width(pending, size);
      if (w > width) {
        // An address or a word longer than a line starts on its own line and breaks where the line ends.
        if (line.length) out.push(line);
        const parts = this.pieces(t.segs, size, width);
        out.push(...parts.slice(0, -1).map((p) => p.segs));
        line = [...parts[parts.length - 1].segs];
        x = parts[parts.length - 1].w;
      } else if (line.length && x + gap + w > width) {
        out.push(line);
        line = [...t.segs];
        x = w;
      } else {
        line.push(...pending, ...t.segs);
        x += gap + w;
      }
      pending = [];
    }
    if (line.length) out.push(line);
    return out;
  }

  /** The paragraph's lines; the page the first line landed on and its top. */
  paragraph(pieces: readonly Piece[], st: Style): { page: PDFPage; top: number } | null {
    const indent = st.indent ?? 0;
    const left = MARGIN + indent;
    const measure = (s: Seg) => this.measure(s, st.size);
    let first: { page: PDFPage; top: number } | null = null;
    const lines = this.lines(pieces, st.size, PAGE_W - 2 * MARGIN - indent);
    const drawn: { runs: Placed[]; y: number; plain: Seg[] | null }[] = [];
    const draw = (actual: string | null) => {
      if (drawn.length) drawRuns(this.page, drawn, st.size, st.color ?? INK, actual, this.fonts);
      drawn.length = 0;
    };
    // A paragraph holding right-to-left text carries its typed text run by run, line by line.
    const anyRtl = lines.some((l) => l.some((s) => RTL.test(s.text)));
    const whole = st.whole && !anyRtl;
    if (st.whole && this.y - lines.length * st.leading < MARGIN + 20) this.newPage();
    for (const line of lines) {
      if (this.y < st.leading + MARGIN + 20) this.newPage();
      first ??= { page: this.page, top: this.y };
      const y = this.y - st.size;
      if (line.some((s) => RTL.test(s.text))) drawn.push({ runs: placeRtlLine(line, left, measure), y, plain: null });
      else {
        // One drawing per run of a font, not per word.
        const runs: Seg[] = [];
        for (const s of line) {
          const last = runs[runs.length - 1];
          if (last && last.font === s.font) {
            last.text += s.text;
            last.actual += s.actual;
          } else runs.push({ ...s });
        }
        drawn.push({ runs: placeLine(runs, left, measure), y, plain: runs });
      }
      if (!whole) {
        const plain = drawn[drawn.length - 1].plain;
        draw(plain && needsActual(plain, this.fonts) ? plain.map((s) => s.actual).join('') : null);
      }
      this.y -= st.leading;
    }
    if (whole) {
      const typed = pieces.map((p) => p.text).join('').replace(/[\u0000-\u001f\u007f]/g, '');
      draw(drawn.length > 1 || drawn.some((l) => needsActual(l.plain!, this.fonts)) ? typed : null);
    }
    this.y -= st.after;
    return first;
  }
}

const HEADING = /^#{1,3}\s/;
const LIST_LINE = /^[-•*]\s/;

/** The agreement's blocks: a heading with text under it becomes two; empty ones go. */
export function blocksOf(text: string): string[] {
  const out: string[] = [];
  for (const raw of String(text ?? '').replace(/\r/g, '').split(/\n{2,}/)) {
    const lines = raw.split('\n');
    if (/^#{1,3} /.test(lines[0]) && lines.length > 1) out.push(lines[0], lines.slice(1).join('\n'));
    else out.push(raw);
  }
  return out.map((b) => b.trim()).filter(Boolean);
}

function timeText(iso: string | null | undefined, zone: string): string {
  const at = Date.parse(String(iso ?? ''));
  if (!Number.isFinite(at)) return '';
  return new Intl.DateTimeFormat('en-US', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    timeZoneName: 'short',
    timeZone: zone,
  }).format(at);
}

const authorOf = (s: Settings) => String(s.businessName || s.snapshotBrandName || s.fromName || '');

interface GlyfSubset {
  glyf?: Uint8Array[];
  offset: number;
  _addGlyph?: (gid: number) => number;
}

/**
 * Each glyph of a face's subset padded to four bytes. The subset writer lays glyphs end to end and, when the
 * font is small, lists where they start in halves: a glyph of odd length moves every later one off its start,
 * and those draw as nothing or as garbage.
 */
function alignGlyphs(font: PDFFont) {
  const subset = (font as unknown as { embedder: { subset?: GlyfSubset } }).embedder.subset;
  const add = subset?._addGlyph;
  if (!subset || !add) return;
  subset._addGlyph = function (this: GlyfSubset, gid: number) {
    const n = add.call(this, gid);
    const glyph = this.glyf![n];
    const pad = (4 - (glyph.length % 4)) % 4;
    if (pad) {
      // In the writer's own kind of buffer, which is all its stream takes.
      const padded = (glyph.constructor as unknown as { alloc(n: number): Uint8Array }).alloc(glyph.length + pad);
      padded.set(glyph);
      this.glyf![n] = padded;
      this.offset += pad;
    }
    return n;
  };
}

/** The signed agreement's PDF bytes. */
export async function contractPdfBytes(p: PdfInput): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const regular = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const standard = new Set(regular.getCharacterSet());
  const fonts: Fonts = { regular, bold, standard, others: [] };
  const everything = [p.projectTitle, p.clientName, authorOf(p.settings), p.proposal.contractText, ...p.signatures.flatMap((s) => [s.name, s.email, s.consent])].join('');
  let missing = new Set([...everything].filter((c) => !SUBSTITUTES[c] && !INVISIBLE.test(c) && c >= ' ' && !standard.has(c.codePointAt(0)!)).map((c) => c.codePointAt(0)!));
  if (missing.size) {
    doc.registerFontkit(fontkit);
    // A face only when it draws something still missing; the first one also for the replacement mark.
    const embed = async (n: number) => {
      const bytes = await face(n);
      // A subset's name starts with six capital letters of its own, so readers never take it for the whole face.
      const tag = String.fromCharCode(...crypto.getRandomValues(new Uint8Array(6)).map((b) => 65 + (b % 26)));
      const font = await doc.embedFont(bytes, { subset: true, customName: `${tag}+${fontkit.create(bytes).postscriptName}` });
      alignGlyphs(font);
      const has = new Set(font.getCharacterSet());
      fonts.others.push({ font, has });
      missing = new Set([...missing].filter((c) => !has.has(c)));
    };
    for (let n = 0; n < FACES.length && missing.size; n++) {
      const parsed = fontkit.create(await face(n));
      if ([...missing].some((c) => parsed.hasGlyphForCodePoint(c))) await embed(n);
    }
    if (missing.size && !fonts.others.some((o) => o.has.has(REPLACEMENT))) await embed(0);
  }

  const zone = knownZone(String(p.settings.timezone ?? '')) ? String(p.settings.timezone) : 'America/Phoenix';
  const author = authorOf(p.settings);
  doc.setTitle(`${p.projectTitle}: signed agreement`);
  doc.setAuthor(author);
  doc.setSubject(`Signed by ${p.clientName || 'the client'}`);
  doc.setCreator('TOLVANDREKSA');

  const L = new Layout(doc, fonts);
  const body = (t: string) => piecesOf(t);
  L.paragraph(piecesOf(author.toUpperCase(), true), { size: 8.5, leading: 8.5 * 1.45, after: 2, color: MUTED });
  L.paragraph([{ text: `${p.projectTitle} · signed ${timeText(p.proposal.acceptedAt, zone)}`, bold: false }], { size: 8.5, leading: 8.5 * 1.45, after: 14, color: MUTED });

  blocksOf(p.proposal.contractText).forEach((block, i) => {
    const lines = block.split('\n');
    if (HEADING.test(block)) {
      const text = block.replace(/^#+\s*/, '').replace(/\*\*/g, '').replace(/\n/g, ' ');
      const pieces = [{ text, bold: true }];
      if (i === 0 && /^# /.test(block)) L.paragraph(pieces, { size: 18, leading: 24, after: 10 });
      else {
        L.y -= 6;
        L.need(40 + 16);
        L.paragraph(pieces, { size: 12, leading: 16, after: 4 });
      }
    } else if (lines.every((l) => LIST_LINE.test(l))) {
      for (const item of lines) {
        const first = L.paragraph(body(item.replace(/^[-•*]\s+/, '')), { size: 10.5, leading: 10.5 * 1.45, after: 2, indent: 14 });
        // The bullet only where the item starts on the page it ends on.
        if (first && first.page === L.page)
          first.page.drawText('•', { x: MARGIN + 3, y: first.top - 10.5, size: 10.5, font: regular, color: INK });
      }
      L.y -= 4;
    } else L.paragraph(body(lines.join(' ')), { size: 10.5, leading: 10.5 * 1.45, after: 6 });
  });

  L.y -= 8;
  L.need(14);
  L.page.drawLine({ start: { x: MARGIN, y: L.y - 4 }, end: { x: PAGE_W - MARGIN, y: L.y - 4 }, thickness: 0.6, color: RULE });
  L.y -= 14;
  L.paragraph([{ text: 'Signatures', bold: true }], { size: 12, leading: 16, after: 6 });
  for (const s of p.signatures) {
    const name = [{ text: s.name, bold: true }];
    // The label, every line of the name and the line under it on one page.
    L.need(70 + (L.lines(name, 14, PAGE_W - 2 * MARGIN).length - 1) * 20);
    L.paragraph([{ text: s.signer === 'studio' ? 'Photographer' : 'Client', bold: true }], { size: 9, leading: 9 * 1.45, after: 0, color: MUTED });
    L.paragraph(name, { size: 14, leading: 20, after: 0, whole: true });
    const meta = [`Signed electronically ${timeText(s.signedAt, zone)}`, s.email, s.ip ? `IP ${s.ip}` : ''].filter(Boolean).join(' · ');
    L.paragraph([{ text: meta, bold: false }], { size: 9, leading: 9 * 1.45, after: 10, color: MUTED });
  }
  const consent = p.signatures.find((s) => s.signer === 'client')?.consent ?? p.signatures[0]?.consent ?? '';
  const small = { size: 8.5, leading: 8.5 * 1.45, after: 4, color: MUTED };
  L.paragraph([{ text: 'Consent given when signing: ', bold: true }, { text: consent, bold: false }], small);
  L.paragraph([{ text: 'Document fingerprint (SHA-256): ', bold: true }, { text: p.proposal.contractHash, bold: false }], small);
  L.paragraph([{ text: 'Both signatures carry this fingerprint, which changes if a single character of the agreement changes.', bold: false }], small);

  const total = L.pages.length;
  L.pages.forEach((page, n) => {
    const segs = segmentsOf(`${p.projectTitle} · page ${n + 1} of ${total}`, false, fonts);
    const measure = (s: Seg) => s.font.widthOfTextAtSize(s.text, 8);
    const rtl = segs.some((s) => RTL.test(s.text));
    const runs = rtl ? placeRtlLine(segs, MARGIN, measure) : placeLine(segs, MARGIN, measure);
    drawRuns(page, [{ runs, y: MARGIN - 28 }], 8, MUTED, !rtl && needsActual(segs, fonts) ? segs.map((s) => s.actual).join('') : null, fonts);
  });
  // A right-to-left ligature stands for its first letter; the others are drawn as invisible glyphs after it.
  for (const o of fonts.others)
    for (const glyph of (o.font as unknown as { embedder: { glyphCache: { access(): { codePoints: number[] }[] } } }).embedder.glyphCache.access())
      if (glyph.codePoints.length > 1 && glyph.codePoints.every((c) => RTL.test(String.fromCodePoint(c)))) glyph.codePoints = glyph.codePoints.slice(0, 1);
  return doc.save();
}

/** The file name for the folder: characters no file system takes become "-". */
export function pdfFileName(projectTitle: string, acceptedDate: string): string {
  return `${projectTitle} - signed agreement ${acceptedDate}.pdf`.replace(/[/\\:*?"<>|]+/g, '-');
}

/** Saves the accepted proposal's agreement into the project's photo folder; the file's path. */
export async function saveSignedContractPdf(proposalId: string): Promise<string> {
  const proposal = await getProposal(proposalId);
  if (!proposal || proposal.status !== 'accepted' || !proposal.contractText.trim()) throw new Error(NO_SIGNED_CONTRACT);
  const settings = await loadSettings();
  const project = await getProject(proposal.projectId);
  const client = project ? await getClient(project.clientId) : null;
  const title = project?.title ?? '';
  const bytes = await contractPdfBytes({
    settings,
    projectTitle: title,
    clientName: client?.name ?? '',
    proposal,
    signatures: await signaturesFor(proposal.id),
  });
  const zone = knownZone(String(settings.timezone ?? '')) ? String(settings.timezone) : 'America/Phoenix';
  const at = proposal.acceptedAt ? Date.parse(proposal.acceptedAt) : NaN;
  const name = pdfFileName(title, todayIn(zone, Number.isFinite(at) ? at : Date.now()));
  const folder = await projectFolder(proposal.projectId);
  const path = await saveFile({ path: `${folder}/${name}`, base64: bytesToBase64(bytes) });
  await logActivity(proposal.projectId, 'contract', `Saved the signed contract as a PDF: ${name}`);
  return String(path);
}
