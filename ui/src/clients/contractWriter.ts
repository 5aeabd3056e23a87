// Contract templates drafted or revised by the AI, then mended so that filling them can't break: unknown
// fill-ins become visible brackets, missing money words are pointed out, signature blocks are cut.

import { aiReady, callClaude } from '../ai';
import { loadSettings } from '../store/settings';
import { CONTRACT_FILLINS, stateName } from './contracts';

export const CONTRACT_TERMS: readonly { id: string; label: string }[] = [
  { id: 'retainer', label: 'Retainer is non-refundable' },
  { id: 'reschedule', label: 'One free reschedule' },
  { id: 'cancel', label: 'Cancellation fees that rise closer to the date' },
  { id: 'raw', label: "RAW files and outtakes aren't included" },
  { id: 'license', label: "Usage license for the client's own promotion" },
  { id: 'commercial', label: 'Paid ads and resale need written permission' },
  { id: 'portfolio', label: 'I can use images in my portfolio' },
  { id: 'release', label: 'Model release for people in the photos' },
  { id: 'travel', label: 'Travel fees past a set distance' },
  { id: 'overtime', label: 'Overtime billed by the hour' },
  { id: 'meal', label: 'Meal and break on long shoots' },
  { id: 'second', label: 'Second shooter or assistant' },
  { id: 'rush', label: 'Rush delivery for an extra fee' },
  { id: 'credit', label: 'Photo credit when images are posted' },
  { id: 'prints', label: 'Prints and albums ordered separately' },
];

export const DEFAULT_TERMS: readonly string[] = ['retainer', 'reschedule', 'raw', 'license', 'portfolio'];

const FILLIN_HELP: Readonly<Record<(typeof CONTRACT_FILLINS)[number], string>> = {
  business: "the photographer's business name",
  client_name: "the client's name",
  client_company_line: 'either empty or " of " and the company, placed right after {{client_name}}',
  project: "the project's title",
  shoot_date: 'the shoot date, or "a date we agree in writing" when none is set',
  location: 'the shoot location',
  package: 'the package the client picked',
  package_details: 'what that package includes, as one sentence',
  addons_line: 'either empty or ", plus " and the add-ons, placed right after {{package}}',
  total: 'the total fee, formatted like $1,425',
  deposit: 'the retainer due at signing',
  balance: 'the rest of the fee',
  balance_due: 'when the balance is due, a date or a phrase',
  state: 'the US state whose law governs the contract',
};

export const NO_AI_KEY = 'Add your AI key in Settings → AI Assistance first.';
export const UNUSABLE = "Claude's draft didn't come back in a usable form. Try again.";

export interface ContractRequest {
  what: string;
  terms: readonly string[];
  notes?: string;
  base?: string;
  instruction?: string;
}

export interface ContractDraft {
  name: string;
  body: string;
  check: string[];
  costUsd: number;
}

export function contractPrompt(state: string): string {
  return [
    `You write photography contracts for a working photographer in ${state}. Write plain, warm, direct first-person English: the photographer is "I" and "me", the client is "you". No legalese where plain words will do, no em dashes, no hype.`,
    'Format: markdown only. One "# " title line, "## " section headings, short paragraphs, "- " lists where they help, bold sparingly, and a blank line between every heading and paragraph.',
    'Fill-ins: use these exactly, with double curly braces, and never invent others. Never write real names, prices, dates or places; use the fill-ins instead.\n' +
      CONTRACT_FILLINS.map((w) => `- {{${w}}}: ${FILLIN_HELP[w]}`).join('\n'),
    'Every contract needs, in roughly this order: the parties and the job (with the {{business}}, {{client_name}}, {{client_company_line}}, {{project}}, {{shoot_date}} and {{location}} fill-ins); what I\'ll do; what you\'ll do; delivery and timing; fees and payment ({{total}}, {{package}} with {{addons_line}}, {{deposit}}, {{balance}}, {{balance_due}}); who owns the images and what the client may do with them; changes and cancellation; events outside our control; limits of liability; and a closing section with the whole agreement, changes in writing, governing law (the State of {{state}}), severability, and that signing electronically counts the same as on paper. Add a model release section only when asked or clearly needed. No signature lines, blanks or "Signatures" section: the client signs on the proposal page and the app adds both signatures and the date to the signed copy.',
    'Use web search once or twice to check anything specific to the state or to this kind of photography. Cite no sources inside the contract.',
    'Reply in exactly this shape and nothing else:\n===NAME===\na short name\n===BODY===\nthe full contract in markdown\n===CHECK===\n2 to 5 short notes, one per line, on what the photographer should read closely or have a lawyer confirm.',
  ].join('\n\n');
}

export function contractContent(r: ContractRequest, business: string, home: string): string {
  const blocks: string[] = [];
  const base = (r.base ?? '').trim();
  const instruction = (r.instruction ?? '').trim();
  if (base && instruction) {
    blocks.push("Revise this contract. Keep everything the change doesn't touch, word for word where you can.");
    blocks.push(`The change: ${instruction}`);
    blocks.push(`The contract now:\n${base}`);
  } else {
    blocks.push(`Write a contract for: ${r.what.trim() || 'a photography job'}`);
    if (base) blocks.push(`Start from this contract and adapt it:\n${base}`);
  }
  const labels = r.terms.map((id) => CONTRACT_TERMS.find((t) => t.id === id)?.label).filter(Boolean);
  if (labels.length) blocks.push(`Make sure it covers:\n${labels.map((l) => `- ${l}`).join('\n')}`);
  if ((r.notes ?? '').trim()) blocks.push(`Also: ${r.notes!.trim()}`);
  blocks.push(`Business: ${business}, based in ${home}.`);
  return blocks.join('\n\n');
}

const between = (text: string, start: string, end: string | null): string | null => {
  const a = text.indexOf(start);
  if (a < 0) return null;
  const from = a + start.length;
  const b = end ? text.indexOf(end, from) : -1;
  return b < 0 ? (end ? null : text.slice(from)) : text.slice(from, b);
};

/** The answer's three parts; an empty body when there is none to take. */
export function splitDraft(answer: string): { name: string; body: string; check: string[] } {
  const text = String(answer ?? '').replace(/\r/g, '');
  const name = (between(text, '===NAME===', '===BODY===') ?? '').trim().split('\n')[0].replace(/^[#\s]+/, '').trim();
  let body = (between(text, '===BODY===', '===CHECK===') ?? between(text, '===BODY===', null) ?? '').trim();
  if (!body) {
    const m = /^# /m.exec(text);
    body = m ? text.slice(m.index) : '';
  }
  body = body.trim().replace(/^```(?:markdown)?[ \t]*\n/, '').replace(/\n?```\s*$/, '').trim();
  const checkText = between(text, '===CHECK===', null) ?? '';
  const check = checkText
    .split('\n')
    .map((l) => l.replace(/^\s*[-•*]\s*/, '').trim())
    .filter(Boolean);
  return { name, body, check };
}

const KNOWN = new Set<string>(CONTRACT_FILLINS);
const MUST_USE = ['total', 'deposit', 'balance', 'balance_due', 'state'];

/** The body mended for filling, with a warning per thing the photographer must look at. */
export function repairDraft(body: string): { body: string; warnings: string[] } {
  const unknown: string[] = [];
  let out = body.replace(/\{\{\s*([^{}]*?)\s*\}\}/g, (whole, raw: string) => {
    const word = raw.replace(/\s+/g, '').toLowerCase();
    if (KNOWN.has(word)) return `{{${word}}}`;
    const shown = raw.trim();
    if (!unknown.includes(shown)) unknown.push(shown);
    return `[${shown.replace(/_/g, ' ')}]`;
  });
  const warnings: string[] = [];
  if (unknown.length)
    warnings.push(
      `Claude used fill-ins the app doesn't know (${unknown.join(', ')}). They're shown in [brackets]; swap them for your own words or a fill-in from the list.`,
    );
  for (const word of MUST_USE)
    if (!out.includes(`{{${word}}}`))
      warnings.push(`The draft never uses {{${word}}}, so that part won't fill in from the proposal. Add it where it belongs.`);
  out = out.replace(/[ \t]*—[ \t]*/g, ', ');
  const sig = /^#{1,3}[ \t]+Signatures?\b.*$/im.exec(out);
  if (sig) out = out.slice(0, sig.index);
  out = out
    .split('\n')
    .filter((l) => !/_{4,}/.test(l))
    .join('\n')
    .trim();
  return { body: out, warnings };
}

/** A new or revised contract template from the AI, mended for filling. */
export async function writeContract(r: ContractRequest): Promise<ContractDraft> {
  if (!(await aiReady())) throw new Error(NO_AI_KEY);
  const s = await loadSettings();
  const state = stateName(String(s.homeState ?? ''));
  const business = String(s.businessName || s.fromName || 'the photographer');
  const home = String(s.homeLabel ?? '').trim() || state;
  const result = await callClaude({
    kind: 'contract',
    system: contractPrompt(state),
    content: contractContent(r, business, home),
    maxTokens: 8000,
    webSearches: 2,
  });
  const parts = splitDraft(result.text);
  if (!parts.body || !/^#/m.test(parts.body)) throw new Error(UNUSABLE);
  const mended = repairDraft(parts.body);
  return {
    name: parts.name || r.what.trim() || 'New contract',
    body: mended.body,
    check: [...mended.warnings, ...parts.check],
    costUsd: result.costUsd,
  };
}
