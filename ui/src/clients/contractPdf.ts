// The signed agreement as a PDF for the project's folder: laid out here with pdf-lib and written to disk by
// the save_file command. Text the standard Helvetica can't encode is drawn in the first fallback face that
// has it (DejaVu Sans for Greek, Cyrillic, Arabic, Hebrew, arrows and ticks, Droid Sans Fallback for Chinese,
// Japanese and Korean, Symbola for emoji), and a character none of them has as the replacement mark; the text
// as typed travels with what those faces draw, so copying or searching the signed record finds every name.
// Each paragraph is laid out by the Unicode bidirectional algorithm (a right-to-left one from the right
// margin) and drawn in the order it was typed, with no marks added, so readers that follow the drawing give
// it back as typed. The document is tagged: its language, a structure element per paragraph, heading, list
// item and signature block, each owning its marked content; page numbers and the rule are artifacts.

import fontkit from '@pdf-lib/fontkit';
import bidiFactory, { type Bidi } from 'bidi-js';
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
  type PDFRef,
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

let bidiOnce: Bidi | null = null;
const bidi = () => (bidiOnce ??= bidiFactory());

/** One run where it is drawn: its left edge, whether it reads right to left, the typed text readers are given for it. */
interface Placed {
  seg: Seg;
  x: number;
  rtl: boolean;
  actual: string | null;
}

/**
 * A line's runs where the Unicode bidirectional algorithm puts them: each run split where its level changes,
 * runs at an odd level mirrored (brackets), and the runs reordered from the highest level down. `levels` are
 * the paragraph's, the line's text starting at `from`; the line starts at `left`, or ends at `right` in a
 * right-to-left paragraph. The runs stay listed in the order they were typed, so a reader following the
 * drawing gets them back as typed.
 */
function placeBidi(line: readonly Seg[], levels: Uint8Array, from: number, base: number, left: number, right: number, measure: (s: Seg) => number): Placed[] {
  const runs: { seg: Seg; level: number }[] = [];
  let at = from;
  for (const seg of line) {
    const pieces: { text: string; level: number }[] = [];
    for (const ch of seg.text) {
      const level = levels[at] ?? base;
      at += ch.length;
      const last = pieces[pieces.length - 1];
      if (last && last.level === level) last.text += ch;
      else pieces.push({ text: ch, level });
    }
    if (pieces.length === 1) runs.push({ seg, level: pieces[0].level });
    else for (const p of pieces) runs.push({ seg: { text: p.text, font: seg.font, actual: p.text }, level: p.level });
  }
  // Mirrored where a right-to-left run shows them; readers are still given the character typed.
  for (const r of runs)
    if (r.level % 2) {
      const shown = [...r.seg.text].map((c) => bidi().getMirroredCharacter(c) ?? c).join('');
      if (shown !== r.seg.text) r.seg = { text: shown, font: r.seg.font, actual: r.seg.actual };
    }
  const order = runs.map((_, i) => i);
  const top = Math.max(base, ...runs.map((r) => r.level));
  const lowestOdd = Math.min(top + 1, ...runs.map((r) => r.level).filter((l) => l % 2));
  for (let level = top; level >= lowestOdd && level > 0; level--)
    for (let i = 0; i < order.length; i++) {
      if (runs[order[i]].level < level) continue;
      let j = i;
      while (j + 1 < order.length && runs[order[j + 1]].level >= level) j++;
      order.splice(i, j - i + 1, ...order.slice(i, j + 1).reverse());
      i = j;
    }
  const width = runs.reduce((w, r) => w + measure(r.seg), 0);
  let x = base % 2 ? right - width : left;
  const placed = new Map<number, Placed>();
  for (const i of order) {
    const { seg, level } = runs[i];
    placed.set(i, { seg, x, rtl: level % 2 === 1, actual: seg.actual !== seg.text ? seg.actual : null });
    x += measure(seg);
  }
  return runs.map((_, i) => placed.get(i)!);
}

/**
 * The bidirectional levels of a paragraph's lines, read as one paragraph: of the direction its first strong
 * character gives, or of the one asked for. Where each line's text starts in it, lines joined by one space.
 */
function levelsOf(lines: readonly (readonly Seg[])[], direction?: 'ltr' | 'rtl'): { levels: Uint8Array; base: number; starts: number[] } {
  const starts: number[] = [];
  let text = '';
  lines.forEach((line, i) => {
    if (i) text += ' ';
    starts.push(text.length);
    text += line.map((s) => s.text).join('');
  });
  const r = bidi().getEmbeddingLevels(text, direction);
  return { levels: r.levels, base: r.paragraphs[0]?.level ?? (direction === 'rtl' ? 1 : 0), starts };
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
function drawRuns(page: PDFPage, lines: readonly { runs: readonly Placed[]; y: number }[], size: number, color: Color, actual: string | null, f: Fonts, mark: PDFOperator) {
  const ops: PDFOperator[] = [mark, pushGraphicsState(), beginText(), setFillingColor(color)];
  if (actual !== null) ops.push(span(actual));
  for (const { runs, y } of lines)
    for (const { seg, x, rtl: backwards, actual: own } of runs) {
      if (own !== null) ops.push(span(own));
      const rtl = RTL.test(seg.text);
      const glyphs = rtl ? rtlGlyphs(seg, x, y, size) : backwards ? null : withMarks(page, seg, x, y, size, f);
      if (rtl || backwards || !glyphs) ops.push(setFontAndSize(page.node.newFontDictionary(seg.font.name, seg.font.ref), size));
      if (glyphs) ops.push(...glyphs);
      else if (backwards) {
        // A run read right to left that the face doesn't lay out itself: character by character from its
        // right end, in the order typed.
        let pen = x + seg.font.widthOfTextAtSize(seg.text, size);
        for (const ch of seg.text) {
          pen -= seg.font.widthOfTextAtSize(ch, size);
          ops.push(setTextMatrix(1, 0, 0, 1, pen, y), showText(seg.font.encodeText(ch)));
        }
      } else ops.push(setTextMatrix(1, 0, 0, 1, x, y), showText(seg.font.encodeText(seg.text)));
      if (own !== null) ops.push(endMarkedContent());
    }
  if (actual !== null) ops.push(endMarkedContent());
  ops.push(endText(), popGraphicsState(), endMarkedContent());
  page.pushOperators(...ops);
}

/** Runs of one line from left to right, each starting where the one before ends. */
function placeLine(runs: readonly Seg[], left: number, measure: (s: Seg) => number): Placed[] {
  let x = left;
  return runs.map((seg) => {
    const p = { seg, x, rtl: false, actual: null };
    x += measure(seg);
    return p;
  });
}

/** A structure element of the tagged document, with its kids in reading order. */
interface Elem {
  type: string;
  kids: (Elem | { page: PDFPage; mcid: number })[];
}

/** The document's structure, and which element each marked piece of each page's content belongs to. */
class Tags {
  readonly root: Elem = { type: 'Document', kids: [] };
  readonly marked = new Map<PDFPage, Elem[]>();

  add(type: string, parent: Elem = this.root): Elem {
    const e: Elem = { type, kids: [] };
    parent.kids.push(e);
    return e;
  }

  /** Opens the next marked piece of the page's content, as part of `into`. */
  open(page: PDFPage, into: Elem): PDFOperator {
    const list = this.marked.get(page) ?? [];
    this.marked.set(page, list);
    const mcid = list.push(into) - 1;
    into.kids.push({ page, mcid });
    return PDFOperator.of(PDFOperatorNames.BeginMarkedContentSequence, [PDFName.of(into.type), `<</MCID ${mcid}>>`]);
  }

  /** Writes the structure tree, the pages' parent tree and the marks readers look for into the document. */
  write(doc: PDFDocument, pages: readonly PDFPage[]) {
    const ctx = doc.context;
    const refs = new Map<Elem, PDFRef>();
    const refOf = (e: Elem) => refs.get(e) ?? refs.set(e, ctx.nextRef()).get(e)!;
    const rootRef = ctx.nextRef();
    const build = (e: Elem, parent: PDFRef) => {
      const first = e.kids.find((k): k is { page: PDFPage; mcid: number } => 'mcid' in k);
      const kids = e.kids.map((k) => {
        if ('mcid' in k) return k.page === first?.page ? ctx.obj(k.mcid) : ctx.obj({ Type: 'MCR', Pg: k.page.ref, MCID: k.mcid });
        build(k, refOf(e));
        return refOf(k);
      });
      const dict: Record<string, unknown> = { Type: 'StructElem', S: e.type, P: parent, K: kids };
      if (first) dict.Pg = first.page.ref;
      ctx.assign(refOf(e), ctx.obj(dict as never));
    };
    build(this.root, rootRef);
    const nums: unknown[] = [];
    pages.forEach((page, i) => {
      page.node.set(PDFName.of('StructParents'), ctx.obj(i));
      page.node.set(PDFName.of('Tabs'), PDFName.of('S'));
      nums.push(i, ctx.obj((this.marked.get(page) ?? []).map(refOf)));
    });
    ctx.assign(rootRef, ctx.obj({ Type: 'StructTreeRoot', K: [refOf(this.root)], ParentTree: ctx.obj({ Nums: nums as never }), ParentTreeNextKey: pages.length }));
    doc.catalog.set(PDFName.of('StructTreeRoot'), rootRef);
    doc.catalog.set(PDFName.of('MarkInfo'), ctx.obj({ Marked: true }));
  }
}

/** Content that is no part of the text: page numbers, rules. */
const ARTIFACT = () => PDFOperator.of(PDFOperatorNames.BeginMarkedContentSequence, [PDFName.of('Artifact'), '<</Type /Pagination>>']);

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
  /** Read in the direction its own first letter gives (the agreement's paragraphs); else left to right, as the page's own lines are. */
  auto?: boolean;
}

class Layout {
  page!: PDFPage;
  y = 0;
  pages: PDFPage[] = [];
  readonly tags = new Tags();
  /** The element new paragraphs go into. */
  container: Elem = this.tags.root;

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
  /**
   * The paragraph's lines, marked as part of `into` (a new paragraph element when none is given); the page
   * the first line landed on, its top, and whether the paragraph reads right to left.
   */
  paragraph(pieces: readonly Piece[], st: Style, into?: Elem): { page: PDFPage; top: number; rtl: boolean } | null {
    const indent = st.indent ?? 0;
    const measure = (s: Seg) => this.measure(s, st.size);
    let first: { page: PDFPage; top: number; rtl: boolean } | null = null;
    const lines = this.lines(pieces, st.size, PAGE_W - 2 * MARGIN - indent);
    const elem = into ?? this.tags.add('P', this.container);
    // Text with no right-to-left letter is left to right throughout: no need to work its levels out.
    const anyRtl = lines.some((l) => l.some((s) => RTL.test(s.text)));
    const { levels, base, starts } = anyRtl ? levelsOf(lines, st.auto ? undefined : 'ltr') : { levels: new Uint8Array(0), base: 0, starts: [] };
    const rtl = base % 2 === 1;
    const drawn: { runs: Placed[]; y: number; plain: Seg[] | null }[] = [];
    const draw = (actual: string | null) => {
      if (drawn.length) drawRuns(this.page, drawn, st.size, st.color ?? INK, actual, this.fonts, this.tags.open(this.page, elem));
      drawn.length = 0;
    };
    // A paragraph holding right-to-left text carries its typed text run by run, line by line.
    const whole = st.whole && !anyRtl;
    if (st.whole && this.y - lines.length * st.leading < MARGIN + 20) this.newPage();
    lines.forEach((line, n) => {
      if (this.y < st.leading + MARGIN + 20) this.newPage();
      first ??= { page: this.page, top: this.y, rtl };
      const y = this.y - st.size;
      if (rtl || line.some((s) => RTL.test(s.text)))
        drawn.push({ runs: placeBidi(line, levels, starts[n], base, rtl ? MARGIN : MARGIN + indent, PAGE_W - MARGIN - (rtl ? indent : 0), measure), y, plain: null });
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
        drawn.push({ runs: placeLine(runs, MARGIN + indent, measure), y, plain: runs });
      }
      if (!whole) {
        const plain = drawn[drawn.length - 1].plain;
        draw(plain && needsActual(plain, this.fonts) ? plain.map((s) => s.actual).join('') : null);
      }
      this.y -= st.leading;
    });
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
  // Readers show the title, not the file name, and read the text in the document's language.
  doc.setTitle(`${p.projectTitle}: signed agreement`, { showInWindowTitleBar: true });
  doc.setLanguage('en-US');
  doc.setAuthor(author);
  doc.setSubject(`Signed by ${p.clientName || 'the client'}`);
  doc.setCreator('TOLVANDREKSA');

  const L = new Layout(doc, fonts);
  const T = L.tags;
  const body = (t: string) => piecesOf(t);
  const para = { size: 10.5, leading: 10.5 * 1.45, after: 6, auto: true };
  L.paragraph(piecesOf(author.toUpperCase(), true), { size: 8.5, leading: 8.5 * 1.45, after: 2, color: MUTED });
  L.paragraph([{ text: `${p.projectTitle} · signed ${timeText(p.proposal.acceptedAt, zone)}`, bold: false }], { size: 8.5, leading: 8.5 * 1.45, after: 14, color: MUTED });

  blocksOf(p.proposal.contractText).forEach((block, i) => {
    const lines = block.split('\n');
    if (HEADING.test(block)) {
      const text = block.replace(/^#+\s*/, '').replace(/\*\*/g, '').replace(/\n/g, ' ');
      const pieces = [{ text, bold: true }];
      if (i === 0 && /^# /.test(block)) L.paragraph(pieces, { size: 18, leading: 24, after: 10, auto: true }, T.add('H1'));
      else {
        L.y -= 6;
        L.need(40 + 16);
        L.paragraph(pieces, { size: 12, leading: 16, after: 4, auto: true }, T.add('H2'));
      }
    } else if (lines.every((l) => LIST_LINE.test(l))) {
      const list = T.add('L');
      for (const item of lines) {
        const li = T.add('LI', list);
        const label = T.add('Lbl', li);
        const first = L.paragraph(body(item.replace(/^[-•*]\s+/, '')), { ...para, after: 2, indent: 14 }, T.add('LBody', li));
        // The bullet only where the item starts on the page it ends on, on the side the item starts.
        if (first && first.page === L.page) {
          const x = first.rtl ? PAGE_W - MARGIN - 3 - regular.widthOfTextAtSize('•', 10.5) : MARGIN + 3;
          first.page.pushOperators(T.open(first.page, label));
          first.page.drawText('•', { x, y: first.top - 10.5, size: 10.5, font: regular, color: INK });
          first.page.pushOperators(endMarkedContent());
        } else li.kids.splice(li.kids.indexOf(label), 1);
      }
      L.y -= 4;
    } else L.paragraph(body(lines.join(' ')), para);
  });

  L.y -= 8;
  L.need(14);
  L.page.pushOperators(ARTIFACT());
  L.page.drawLine({ start: { x: MARGIN, y: L.y - 4 }, end: { x: PAGE_W - MARGIN, y: L.y - 4 }, thickness: 0.6, color: RULE });
  L.page.pushOperators(endMarkedContent());
  L.y -= 14;
  L.paragraph([{ text: 'Signatures', bold: true }], { size: 12, leading: 16, after: 6 }, T.add('H2'));
  for (const s of p.signatures) {
    const name = [{ text: s.name, bold: true }];
    // The label, every line of the name and the line under it on one page, as one block.
    L.need(70 + (L.lines(name, 14, PAGE_W - 2 * MARGIN).length - 1) * 20);
    L.container = T.add('Div');
    L.paragraph([{ text: s.signer === 'studio' ? 'Photographer' : 'Client', bold: true }], { size: 9, leading: 9 * 1.45, after: 0, color: MUTED });
    L.paragraph(name, { size: 14, leading: 20, after: 0, whole: true });
    const meta = [`Signed electronically ${timeText(s.signedAt, zone)}`, s.email, s.ip ? `IP ${s.ip}` : ''].filter(Boolean).join(' · ');
    L.paragraph([{ text: meta, bold: false }], { size: 9, leading: 9 * 1.45, after: 10, color: MUTED });
    L.container = T.root;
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
    const { levels, base } = levelsOf([segs], 'ltr');
    const runs = rtl ? placeBidi(segs, levels, 0, base, MARGIN, PAGE_W - MARGIN, measure) : placeLine(segs, MARGIN, measure);
    drawRuns(page, [{ runs, y: MARGIN - 28 }], 8, MUTED, !rtl && needsActual(segs, fonts) ? segs.map((s) => s.actual).join('') : null, fonts, ARTIFACT());
  });
  T.write(doc, L.pages);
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
