// Text that went through a Windows-1252 reading of UTF-8 ("CafÃ©", "donâ€™t") turned back into what the
// UTF-8 meant, and the one-time pass that repairs what older builds stored that way.

import type { Db } from './db';

const CP1252: Record<number, number> = {
  0x20ac: 0x80, 0x201a: 0x82, 0x0192: 0x83, 0x201e: 0x84, 0x2026: 0x85, 0x2020: 0x86, 0x2021: 0x87,
  0x02c6: 0x88, 0x2030: 0x89, 0x0160: 0x8a, 0x2039: 0x8b, 0x0152: 0x8c, 0x017d: 0x8e, 0x2018: 0x91,
  0x2019: 0x92, 0x201c: 0x93, 0x201d: 0x94, 0x2022: 0x95, 0x2013: 0x96, 0x2014: 0x97, 0x02dc: 0x98,
  0x2122: 0x99, 0x0161: 0x9a, 0x203a: 0x9b, 0x0153: 0x9c, 0x017e: 0x9e, 0x0178: 0x9f,
};

// A likely lead byte followed by a likely continuation byte; text without one is left alone.
const TELLTALE = /[ÂÃâãÅåÐðÑñ][\u0080-\u00bfŒœŠšŸŽžƒˆ˜–—‘’‚‛“”„†‡•…‰‹›€™]/u;

function byteOf(ch: string): number | undefined {
  const cp = ch.codePointAt(0)!;
  return cp <= 0xff ? cp : CP1252[cp];
}

function otherCase(b: number): number | undefined {
  if (b >= 0xc0 && b <= 0xde && b !== 0xd7) return b + 0x20;
  if (b >= 0xe0 && b <= 0xfe && b !== 0xf7) return b - 0x20;
  return undefined;
}

function continuationCount(lead: number): number {
  if (lead >= 0xc2 && lead <= 0xdf) return 1;
  if (lead >= 0xe0 && lead <= 0xef) return 2;
  if (lead >= 0xf0 && lead <= 0xf4) return 3;
  return 0;
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });
const CONTROL = /[\u0000-\u001f\u0080-\u009f]/u;

function decodeAt(chars: string[], i: number, lead: number): { text: string; used: number } | null {
  const n = continuationCount(lead);
  if (n === 0 || i + n >= chars.length) return null;
  const bytes = [lead];
  for (let k = 1; k <= n; k++) {
    const b = byteOf(chars[i + k]);
    if (b === undefined || b < 0x80 || b > 0xbf) return null;
    bytes.push(b);
  }
  let text: string;
  try {
    text = strictUtf8.decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
  return CONTROL.test(text) ? null : { text, used: n };
}

/** The text with UTF-8 that had been read as Windows-1252 repaired; empty or null input comes back as is. */
export function repairMojibake<T extends string | null | undefined>(text: T): T {
  if (!text || !TELLTALE.test(text)) return text;
  const chars = Array.from(text);
  const out: string[] = [];
  const marks: number[] = [];
  for (let i = 0; i < chars.length; ) {
    const b = byteOf(chars[i]);
    let best: { text: string; used: number } | null = null;
    if (b !== undefined && b >= 0xc2) {
      for (const lead of [b, otherCase(b)]) {
        if (lead === undefined) continue;
        const got = decodeAt(chars, i, lead);
        if (got && (!best || got.used > best.used)) best = got;
      }
    }
    if (best) {
      out.push(...Array.from(best.text));
      marks.push(out.length);
      i += 1 + best.used;
    } else {
      out.push(chars[i]);
      i += 1;
    }
  }
  // Title-cased mojibake capitalised the letter after the broken pair ("Cafã©Teria" → "Caféteria").
  for (let m = marks.length - 1; m >= 0; m--) {
    const p = marks[m];
    if (p < 1 || p + 1 >= out.length) continue;
    if (/\p{L}/u.test(out[p - 1]) && /^[A-Z]$/.test(out[p]) && /^[a-z]$/.test(out[p + 1])) {
      out[p] = out[p].toLowerCase();
    }
  }
  return out.join('') as T;
}

const SUSPECTS = ['%Ã%', '%Â%', '%â%', '%ã%'];
const LEAD_COLUMNS = ['name', 'address', 'notes', 'contact_name', 'event', 'shows'] as const;

function anyLike(columns: readonly string[]): string {
  return columns.flatMap((c) => SUSPECTS.map((_, k) => `${c} LIKE $${k + 1}`)).join(' OR ');
}

/** Once per database: repairs mojibake in leads and pending drafts, then writes the "textRepaired" marker. */
export async function repairStoredText(handle: Db): Promise<void> {
  const done = await handle.select("SELECT key FROM settings WHERE key = 'textRepaired'");
  if (done.length) return;

  type LeadText = { id: string } & Record<(typeof LEAD_COLUMNS)[number], string | null>;
  const leads = await handle.select<LeadText>(
    `SELECT id, ${LEAD_COLUMNS.join(', ')} FROM leads WHERE ${anyLike(LEAD_COLUMNS)}`,
    SUSPECTS,
  );
  for (const lead of leads) {
    const fixed = LEAD_COLUMNS.map((c) => repairMojibake(lead[c]));
    if (fixed.every((v, k) => v === lead[LEAD_COLUMNS[k]])) continue;
    await handle.execute(
      `UPDATE leads SET ${LEAD_COLUMNS.map((c, k) => `${c} = $${k + 1}`).join(', ')} WHERE id = $7`,
      [...fixed, lead.id],
    );
  }

  const drafts = await handle.select<{ id: string; subject: string; body: string }>(
    `SELECT id, subject, body FROM drafts WHERE status = 'pending' AND (${anyLike(['subject', 'body'])})`,
    SUSPECTS,
  );
  for (const d of drafts) {
    await handle.execute('UPDATE drafts SET subject = $1, body = $2 WHERE id = $3', [
      repairMojibake(d.subject),
      repairMojibake(d.body),
      d.id,
    ]);
  }

  await handle.execute("INSERT INTO settings (key, value) VALUES ('textRepaired', '1') ON CONFLICT(key) DO NOTHING");
}
