// First pitches to audited leads in the photographer's voice, stored as pending drafts for the queue;
// rewrites around the user's own edits; venue grouping of event leads; the queue's tips.

import {
  AUDIT_CHECKS,
  findContactEmail,
  getLead,
  normName,
  rowToLead,
  updateLead,
  venueGroupFor,
  upsertVenueLead,
  type AuditFinding,
  type Lead,
  type Show,
  type StoredAudit,
} from '../leads';
import { addressOf } from '../kit/text';
import { NOT_JSON, QUICK_CLAUDE_MODEL, callClaude, extractJson } from '../ai';
import { editPendingDraft, queueDraft, rejectDraftById, rewriteDraft } from '../leads/drafts';
import { timing } from '../leads/score';
import { db, loadSettings, now, uid, type Settings } from '../store';
import { HUMAN_RULES, SNAPSHOT_TOKEN } from './drafting';
import { galleryName } from '../kit/galleryNames';
import { experienceForPitch } from './experience';
import { gearForPrompt } from '../ai/gear';
import { gearWords } from './gear';
import { pickGallery } from './galleries';
import { recordVoiceEdit } from './voice';
import { humanScore, polish, recentSent, voiceBlock } from './writing';

export const NEEDS_AUDIT = 'Audit this lead before drafting.';
export const EVENT_PASSED = 'This event has already happened (or starts today). Skip it, or keep the organizer for next year.';
export const SHOWS_PASSED = "All of this venue's events have passed. Run a new events search to pick up their calendar.";
export const NOTHING_TO_PITCH = 'No findings are strong enough to pitch. Review the audit or skip this lead.';
export const DRAFT_GONE = 'That draft is gone.';
export const CHANGE_FIRST = 'Change something first, then rewrite.';
export const KEPT_CHANGING =
  'The rewrite kept changing your lines, so your version is still here. Try again or send it as it is.';
export const EDIT_TIP =
  'Emails people edited by hand got 18% more replies than untouched ones. Even one changed line in your own words helps.';

export interface AudienceRead {
  reader: string;
  readerCares: string;
  demographics: string[];
  psychographics: string[];
  tone: string;
  confidence: number;
  at: string;
}

// ---- Rules texts ----

/** The rules of a first pitch that invites them to see the named page. */
export function firstPitchRules(page: string): string {
  return [
    'Rules:',
    '- Plain text, 60 to 90 words, never more than 110. Two or three short paragraphs.',
    "- Subject: 5 or 6 words in sentence case, carrying the business's name plus one concrete thing you saw. Never \"quick question\". No question marks, no emojis.",
    '- Open with something true and specific about them. Use at least two details that are only true of this business.',
    '- Mention one or two of the usable findings and cite what was seen.',
    `- Include the literal token {{snapshot}} exactly once, where you invite them to see the full free ${page}.`,
    '- Not salesy: no urgency, no discounts, no "limited spots", no list of services.',
    '- End with one easy, open permission question. Never ask for a call, a meeting or a "quick chat".',
    '- No signature, name or footer (the app adds those).',
    "- Write in the sender's voice.",
    'Answer only with JSON: {"subject": "...", "body": "..."}',
  ].join('\n');
}

const WHOS_READING = [
  "WHO'S READING:",
  '- From the audit, the listing and the site, work out the reader (their role, the kind of organisation, what they are judged on), the crowd (demographics) and what it values (psychographics).',
  "- Use them to choose the one shot, what the photo does for the reader and how formal to be: plain and respectful for civic, veterans' and family events; looser for nightlife and scenes; clean and confident for brands.",
  '- Never mention this work. Never put ages, politics, religion or stereotypes in the email.',
  '- Put a one-line summary in the "reader" field.',
].join('\n');

const WHAT_WORKS = [
  'WHAT WORKS IN PHOTOGRAPHY PITCHES:',
  '- The idea first, the bio second and short.',
  '- The deletion test: every detail about them must change the email. If it could go to anyone, cut it.',
  '- Tie the shot to one consequence for them.',
  '- One line of point of view.',
  '- The last line is answerable in one word, in one of three shapes: a teased shot plus a short yes/no interest question (the default), a plain yes/no offer, or a statement with an easy out. Don\'t repeat the shapes of the recent openers and closers.',
  "- Never ask about their process, whether they need or have a photographer, or for a call.",
  '- No prices, hours, image counts or turnaround in the first email. Never offer free work.',
  '- Six to eight sentences at most.',
  "- Write to the audience's register.",
].join('\n');

const ABOUT_PHOTOS = [
  'ABOUT PHOTOS:',
  '- Lead with what he would make for them: one shot idea from SHOT IDEAS, fitted to how he shoots and to something real about the place, said like a person talking, not a shot list.',
  '- Findings are background, never recited. Never critique their photos or site; never mention layout, file sizes or what is missing online. Never knock owners\' own photos. Never say or imply stock or AI images.',
  '- When no shot ideas are listed, invent one or two from HOW THE SENDER SHOOTS.',
].join('\n');

function aboutSender(name: string): string {
  const opener = name ? `"I'm ${name}" or "I'm a photographer"` : `"I'm a photographer"`;
  return [
    'ABOUT THE SENDER:',
    "- Mention a matching SENDER'S EXPERIENCE entry in one plain sentence, without dates, time spans or client details (unless it's a well-known client or publication).",
    '- {{snapshot}} is the only link in the email. Never write a URL.',
    '- Put a matching portfolio gallery URL in the "gallery" field instead.',
    `- Vary the opening. Never open with ${opener}. One short plain line on who is writing.`,
    '- Work WHY THE SENDER WANTS THIS ONE in near the top, close to their words.',
  ].join('\n');
}

const FIRST_PITCH_SHAPE =
  '{"reader": "one line on who reads it, their crowd and what they value", "subject": "...", "body": "...", "gallery": "matching gallery URL or null"}';

/** The first word of the sender's name, the name a pitch must never open with. */
const firstName = (s: Settings) => String(s.fromName ?? '').trim().split(/\s+/)[0] ?? '';

export function pitchSystem(s: Settings): string {
  const rules = firstPitchRules('photo review')
    .replace(
      '- Mention one or two of the usable findings and cite what was seen.',
      '- Pitch one shot idea, grounded in what you actually know about this place. Every claim about them must be true; never invent details.',
    )
    .replace('{"subject": "...", "body": "..."}', FIRST_PITCH_SHAPE);
  return [
    'You write one short cold email from an independent commercial photographer to a small US business owner.',
    WHOS_READING,
    WHAT_WORKS,
    ABOUT_PHOTOS,
    aboutSender(firstName(s)),
    rules,
  ].join('\n\n');
}

export const EVENT_PITCH_RULES = [
  'EVENT RULES:',
  '- Name the event and its date in the first two sentences.',
  '- Pitch the one shot from SHOT IDEAS. No hours, image counts, turnaround, prices or packages.',
  '- Put {{snapshot}} where they are invited to see the coverage plan.',
  '- End with a line they can answer in one word.',
  '- Subject: 5 or 6 words with the event\'s name and its date or a detail, like "Photos for Fall Fest, Nov 8".',
].join('\n');

export const VENUE_PITCH_RULES = [
  'VENUE RULES:',
  '- Write to the people who run the room.',
  '- Early on, say he saw their upcoming calendar and name one or two shows with their dates.',
  '- Pitch the one shot across their calendar.',
  '- Put {{snapshot}} where they are invited to see the photo review.',
  '- He may say he would like to be the photographer they call for shows like these.',
  '- Subject naming the venue or its shows, like "Photos for your November shows".',
].join('\n');

export const FOLLOW_UP_PROMPT = [
  'Write a short follow-up to a pitch that got no reply. It goes in the same thread.',
  '- 30 to 60 words, plain text, no greeting beyond their first name.',
  '- Never the stock lines ("just checking in", "bumping this", "circling back", "following up on my last email", "did you get a chance", "I know you\'re busy") and no guilt.',
  '- Bring one new concrete thing from the material.',
  '- Not pushy. End with one easy open question they can answer in a few words. No call or meeting.',
  '- No signature.',
  'Answer only with JSON: {"body": "..."}',
].join('\n');

export const LAST_NOTE_PROMPT = [
  'Write the last, very short note of this thread.',
  "- 20 to 45 words. Say you'll leave it here and they can reply any time.",
  '- Mention one specific thing about their business.',
  '- Never guilt, no urgency, no discounts. No question needed.',
  '- No signature.',
  'Answer only with JSON: {"body": "..."}',
].join('\n');

const AUDIENCE_PROMPT = [
  'You read material about a business or event and work out who will read a cold email to it.',
  'Use only the material; never invent.',
  'Return the reader (role and organisation), what the reader cares about, the demographics of their crowd (2 to 5 bullets), its psychographics (2 to 5 bullets), the tone to write in, and your confidence from 0 to 1.',
  `Where you're guessing, say "likely" and keep it general. No politics, religion, ethnicity or stereotypes.`,
  'Answer only with JSON: {"reader": "", "reader_cares": "", "demographics": [""], "psychographics": [""], "tone": "", "confidence": 0.0}',
].join('\n');

const GEAR_STRIP_SYSTEM = [
  'Take every mention of camera gear out of this email: brands, camera or lens names, focal lengths, apertures.',
  'Rephrase only those bits in plain words about the photo. Keep every other word, every {{token}} and the length.',
  'Answer only with JSON: {"body": "..."}',
].join('\n');

const REVISE_RULES = [
  'The sender edited a draft email by hand. Rewrite it so it reads as one clean email in his voice.',
  '- Keep each of his lines word for word. Leave out what he deleted.',
  '- If he typed a note to himself, carry it out instead of leaving the note in.',
  '- Keep {{snapshot}} exactly once. Never write a URL. Never add facts.',
  '- About the length of his version; a first pitch 60 to 90 words. No sign-off. At most one dash.',
  '- The subject exactly as his when he changed it; else keep it unless the point changed.',
  'Answer only with JSON: {"subject": "...", "body": "..."}',
].join('\n');

// ---- Small helpers ----

const str = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
const strList = (v: unknown) => (Array.isArray(v) ? v.map(str).filter(Boolean).slice(0, 6) : []);
const collapse = (t: string) => t.replace(/\s+/g, ' ').trim();
const SEVERITY_ORDER: Record<string, number> = { high: 0, medium: 1, low: 2 };

function localDate(at = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}`;
}

const auditOf = (lead: Lead) => lead.audit as (StoredAudit & Record<string, unknown>) | null;

export function usableFindings(lead: Lead): AuditFinding[] {
  return (lead.audit?.findings ?? [])
    .filter((f) => f.pitchable && Number(f.confidence ?? 0) >= 0.8 && f.severity && f.severity !== 'none')
    .sort((a, b) => (SEVERITY_ORDER[a.severity] ?? 3) - (SEVERITY_ORDER[b.severity] ?? 3))
    .slice(0, 3);
}

const daysOut = (date: string) => timing(date).days ?? 0;

/** Shows starting today or later, soonest first. */
export function upcomingShows(shows: readonly Show[]): Show[] {
  const today = localDate();
  return shows.filter((s) => String(s.start ?? '').slice(0, 10) >= today).sort((a, b) => a.start.localeCompare(b.start));
}

function firstSentence(text: string): string {
  return text.trim().split(/(?<=[.!?])\s+|\r?\n/)[0]?.trim() ?? '';
}
function lastQuestion(text: string): string {
  return (
    text
      .split(/(?<=[.!?])\s+|\r?\n/)
      .map((s) => s.trim())
      .filter((s) => s.endsWith('?'))
      .pop() ?? ''
  );
}
const asLink = (t: string) => t.replace(/\{\{[^}]*\}\}/g, '[link]');

// ---- Audience ----

function readFrom(v: unknown): AudienceRead | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (!str(r.reader)) return null;
  return {
    reader: str(r.reader),
    readerCares: str(r.readerCares),
    demographics: strList(r.demographics),
    psychographics: strList(r.psychographics),
    tone: str(r.tone),
    confidence: Number.isFinite(Number(r.confidence)) ? Number(r.confidence) : 0.5,
    at: str(r.at),
  };
}

function eventLine(lead: Lead): string {
  const ev = lead.event!;
  const date = ev.end ? `${ev.start} to ${ev.end}` : ev.start;
  return `EVENT: ${lead.name}. ${lead.industry}. Date: ${date} (${daysOut(ev.start)} days from today). Venue: ${ev.venue || lead.address}. Organizer: ${ev.organizer || 'unknown'}.`;
}

/** Who will read an e-mail to this lead, worked out by the AI and stored on the lead. */
export async function readAudience(lead: Lead): Promise<AudienceRead> {
  const audit = auditOf(lead);
  const facts = (audit?.facts ?? {}) as Record<string, unknown>;
  const ev = lead.event;
  const parts = [
    ev ? `${eventLine(lead)}${ev.recurring ? ' It has run before.' : ''}` : `BUSINESS: ${lead.name}, ${lead.address}. Industry: ${lead.industry}.`,
    lead.shows.length ? `UPCOMING SHOWS: ${upcomingShows(lead.shows).slice(0, 8).map((s) => s.name).join('; ')}` : '',
    lead.contactName ? `Contact: ${lead.contactName}` : '',
    str(facts.title) ? `Site title: ${str(facts.title)}` : '',
    str(facts.description) ? `How they describe themselves: ${str(facts.description)}` : '',
    str(audit?.summary) ? `Photo review summary: ${str(audit?.summary)}` : '',
    (() => {
      const seen = (audit?.findings ?? []).filter((f) => f.severity && f.severity !== 'none' && str(f.observation));
      return seen.length ? `What the review saw:\n${seen.map((f) => `- ${str(f.observation)}`).join('\n')}` : '';
    })(),
    audit?.shotIdeas?.length ? `Shot ideas: ${audit.shotIdeas.join(' / ')}` : '',
    lead.notes ? `Notes: ${lead.notes.slice(0, 600)}` : '',
  ];
  const { text } = await callClaude({ kind: 'audience', maxTokens: 900, system: AUDIENCE_PROMPT, content: parts.filter(Boolean).join('\n\n') });
  const a = extractJson<Record<string, unknown>>(text) ?? {};
  const c = Number(a.confidence);
  const read: AudienceRead = {
    reader: str(a.reader),
    readerCares: str(a.reader_cares),
    demographics: strList(a.demographics),
    psychographics: strList(a.psychographics),
    tone: str(a.tone),
    confidence: a.confidence === undefined || a.confidence === null || !Number.isFinite(c) ? 0.5 : Math.min(1, Math.max(0, c)),
    at: now(),
  };
  await updateLead(lead.id, { audienceRead: read });
  return read;
}

function readLines(r: AudienceRead): string {
  return [
    `Reader: ${r.reader}${r.readerCares ? ` (cares about: ${r.readerCares})` : ''}`,
    r.demographics.length ? `Their crowd (demographics): ${r.demographics.join('; ')}` : '',
    r.psychographics.length ? `What the crowd values (psychographics): ${r.psychographics.join('; ')}` : '',
    r.tone ? `Tone for this reader: ${r.tone}` : '',
    r.confidence < 0.6 ? "This is a rough read; keep the pitch general where it's unsure." : '',
  ]
    .filter(Boolean)
    .join('\n');
}

// ---- Gear ----

/** The body without camera-gear talk; the input whenever the strip can't be trusted. */
export async function withoutGear(body: string, settings: Settings): Promise<string> {
  const lower = body.toLowerCase();
  const named = gearWords(settings).some((w) => new RegExp(`(^|[^a-z0-9])${w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^a-z0-9])`).test(lower));
  if (!named && !/\b\d{2,3} ?mm\b/i.test(body) && !/f\/\d/i.test(body)) return body;
  try {
    const { text } = await callClaude({ kind: 'gear-strip', model: QUICK_CLAUDE_MODEL, maxTokens: 900, system: GEAR_STRIP_SYSTEM, content: body });
    const out = str(extractJson<{ body?: unknown }>(text)?.body);
    if (out && out.includes('{{') === body.includes('{{')) return out;
  } catch {
    // A failed strip keeps the draft as written.
  }
  return body;
}

// ---- Links in the body ----

const URL_RE = /(?:https?:\/\/|www\.)[^\s<>"]+/gi;
const LABELLED_URL = /[^\S\n]*(?:[A-Za-z'’&-]+[^\S\n]+){0,7}[A-Za-z'’&-]+:[^\S\n]*((?:https?:\/\/|www\.)[^\s<>"]+)/g;
const slashed = (u: string) => (u.endsWith('/') ? u : `${u}/`);

/** The body without links, and the first removed link that is allowed as the gallery. */
export function withoutLinks(body: string, allowed: readonly string[]): { body: string; gallery: string } {
  let gallery = '';
  const isAllowed = (u: string) => allowed.find((a) => slashed(a) === slashed(u)) ?? '';
  let out = body.replace(LABELLED_URL, (_m, url: string) => {
    const clean = addressOf(url);
    if (!gallery) gallery = isAllowed(clean);
    return '';
  });
  out = out.replace(URL_RE, '').replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  return { body: out, gallery };
}

// ---- Drafting ----

async function draftFor(lead: Lead, s: Settings): Promise<{ subject: string; body: string; reader: string; grade: string; notes: string; gallery: string; email?: { email: string; name: string; source: string } }> {
  const audit = auditOf(lead)!;
  const findings = usableFindings(lead);
  let shows: Show[] = [];
  if (!lead.event && lead.shows.length) {
    const group = await venueGroupFor(lead);
    if (group) {
      await upsertVenueLead(group);
      lead = (await getLead(lead.id)) ?? lead;
    }
    shows = upcomingShows(lead.shows);
    if (!shows.length) throw new Error(SHOWS_PASSED);
  }
  if (!findings.length && !lead.event && !shows.length) throw new Error(NOTHING_TO_PITCH);

  let found: { email: string; name: string; source: string } | undefined;
  if (!lead.email) {
    const facts = (audit.facts ?? {}) as unknown as Record<string, unknown>;
    const siteEmails = Array.isArray(facts.emails) ? (facts.emails as string[]) : [];
    const hit = await findContactEmail(lead, siteEmails, str(audit.ownerName), !!s.useHunter);
    if (hit.email) found = hit;
  }

  let read = readFrom(lead.audienceRead);
  if (!read) read = await readAudience(lead).catch(() => null);

  const voice = await voiceBlock(s);
  const recent = await recentSent(lead.id, 15);
  const contact = found?.name || lead.contactName;
  const ev = lead.event;
  const facts = (audit.facts ?? {}) as unknown as Record<string, unknown>;
  const aud = audit.audience;
  const galleryLinks = (s.styleUrls ?? []).map((u) => String(u).trim()).filter(Boolean);
  const allowed = [...galleryLinks, ...(s.experience ?? []).map((e) => String(e.link ?? '').trim()).filter(Boolean)];

  const sections = [
    voice,
    s.voiceBio ? `ABOUT THE SENDER:\n${String(s.voiceBio).slice(0, 1200)}` : '',
    lead.whyMe ? `WHY THE SENDER WANTS THIS ONE (their words): ${lead.whyMe}` : '',
    `SENDER SERVICES:\n${s.voiceServices || 'Commercial photography: interiors, food and product, headshots and team, events, short video.'}`,
    recent.length
      ? 'RECENT OPENERS AND CLOSERS (from emails he already sent to other people; open and close differently):\n' +
        recent
          .slice(0, 10)
          .map((b) => `- opened: "${asLink(firstSentence(b))}" / asked: "${asLink(lastQuestion(b))}"`)
          .join('\n')
      : '',
    ev
      ? `${eventLine(lead)} Contact: ${contact || 'unknown'}. ${ev.recurring ? 'It has run before.' : 'It may be a first edition.'}`
      : `BUSINESS: ${lead.name}, ${lead.address}. Industry: ${lead.industry}. Stage: ${lead.stage ?? ''}. Contact: ${contact || 'unknown'}.`,
    aud
      ? `AUDIENCE (from the review${Number(aud.confidence) < 0.6 ? '; a rough read, keep it light' : ''}):\n- Reading this email: ${aud.reader}\n- What they care about: ${aud.readerCares}\n- Who comes: ${aud.crowd}\n- What the crowd values: ${aud.crowdValues}\n- Tone: ${aud.tone}`
      : '',
    (() => {
      const m = [str(audit.summary), str(facts.title), str(facts.description), read ? read.reader : ''].filter(Boolean);
      return m.length ? `MATERIAL FOR WORKING OUT WHO'S READING:\n${m.join('\n')}` : '';
    })(),
    read ? `WHO'S READING (already worked out; write to this person and keep the reader field consistent with it):\n${readLines(read)}` : '',
    experienceForPitch(s.experience ?? [], galleryLinks, s.galleryIndex ?? []),
    s.voiceStyle ? `HOW THE SENDER SHOOTS:\n${String(s.voiceStyle).slice(0, 3000)}` : '',
    gearForPrompt(s),
    str(audit.shootIdea) ? `SHOOT IDEA FROM THE REVIEW: ${str(audit.shootIdea)}` : '',
    audit.shotIdeas?.length ? `SHOT IDEAS:\n${audit.shotIdeas.map((i) => `- ${i}`).join('\n')}` : '',
    shows.length
      ? `UPCOMING SHOWS AT THIS VENUE:\n${shows
          .slice(0, 8)
          .map((x) => `- ${x.name}, ${x.start.slice(0, 10)} (${daysOut(x.start.slice(0, 10))} days from today)`)
          .join('\n')}`
      : '',
    ev ? EVENT_PITCH_RULES : shows.length ? VENUE_PITCH_RULES : '',
    'FINDINGS (background for choosing ideas; don\'t recite them):\n' +
      (findings.length
        ? findings
            .map((f) => `- [${AUDIT_CHECKS.find((c) => c.id === f.check)?.label ?? f.check}] ${str(f.observation)} (background only, don't quote it: ${str(f.evidence)})`)
            .join('\n')
        : "None. Don't claim anything about their current photos."),
  ];

  const { text } = await callClaude({
    kind: 'draft',
    maxTokens: 1600,
    system: `${HUMAN_RULES}\n\n${pitchSystem(s)}`,
    content: sections.filter((x) => x.trim()).join('\n\n'),
  });
  const answer = extractJson<Record<string, unknown>>(text) ?? {};
  // Without a body there is nothing to pitch; a placeholder line alone must never reach the queue.
  if (!str(answer.body).trim()) throw new Error(NOT_JSON);
  const reader = str(answer.reader).slice(0, 300);
  const stripped = await withoutGear(str(answer.body), s);
  let gallery = allowed.find((a) => slashed(a) === slashed(str(answer.gallery))) ?? '';
  const cleaned = withoutLinks(stripped, allowed);
  if (!gallery) gallery = cleaned.gallery;
  let body = cleaned.body;
  if (!body.includes(SNAPSHOT_TOKEN)) body = `${body}\n\nA few more ideas are here: ${SNAPSHOT_TOKEN}`;
  if (!gallery && allowed.length) gallery = await pickGallery(lead, s).catch(() => '');

  const name = firstName(s);
  const rules =
    `Written for: ${reader || 'the organizer'}. Keep that register. Keep it 60 to 90 words and keep ${SNAPSHOT_TOKEN} exactly once. Keep one shot idea. ` +
    `${name ? `Never open with "I'm ${name}". ` : ''}No URLs.` +
    (gallery ? ` (His ${galleryName(gallery)} gallery is linked on the plan page.)` : '');
  const polished = await polish({ body, subject: str(answer.subject), recent, voice, rules });
  const useBody = polished.body.includes(SNAPSHOT_TOKEN) ? polished.body : body;
  const human = useBody === polished.body ? polished.human : humanScore(useBody, recent);
  const subject = str(polished.subject) || str(answer.subject);
  return { subject, body: useBody, reader, grade: `${human.grade} ${human.score}`, notes: human.notes.join('; '), gallery, email: found };
}

/** Writes and stores the first pitch to an audited lead; the new draft's id. */
export async function draftPitch(leadId: string): Promise<string> {
  const lead = await getLead(leadId);
  if (!lead?.audit) throw new Error(NEEDS_AUDIT);
  if (lead.event) {
    const days = timing(lead.event.start).days;
    if (days === null || days < 1) throw new Error(EVENT_PASSED);
  }
  const s = await loadSettings();
  const d = await draftFor(lead, s);

  // Every step succeeded: only now does anything about the lead change.
  if (d.email) await updateLead(lead.id, { email: d.email.email, contactName: d.email.name || lead.contactName, contactSource: d.email.source });
  await updateLead(lead.id, { pitchGallery: d.gallery });
  const id = uid();
  await queueDraft({ id, leadId: lead.id, subject: d.subject, body: d.body, createdAt: now(), step: 0, grade: d.grade, gradeNotes: d.notes, reader: d.reader });
  const fresh = await getLead(lead.id);
  if (fresh && (fresh.status === 'new' || fresh.status === 'audited')) await updateLead(lead.id, { status: 'drafted' });
  return id;
}

/** Keeps the photographer's edits as the draft's text; the original stays to show what was changed. */
export async function saveDraftEdits(draftId: string, subject: string, body: string): Promise<void> {
  await editPendingDraft(draftId, subject, body);
}

export async function rejectDraft(draftId: string): Promise<void> {
  await rejectDraftById(draftId);
}

// ---- Rewriting around the user's edits ----

export function linesOf(text: string): string[] {
  return text
    .replace(/\r/g, '')
    .split(/(?<=[.!?])\s+|\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 2);
}

const stripUrls = (t: string) => t.replace(URL_RE, '').replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();

/** Rewrites the edited draft around the lines the user wrote, and stores it. */
export async function reviseDraftWithEdits(draftId: string, subject: string, body: string): Promise<{ subject: string; body: string; grade: string }> {
  const handle = await db();
  const [d] = await handle.select<{ lead_id: string; original_subject: string; original_body: string; step: number | null; reader: string | null }>(
    'SELECT lead_id, original_subject, original_body, step, reader FROM drafts WHERE id = $1',
    [draftId],
  );
  if (!d) throw new Error(DRAFT_GONE);
  const step = Number(d.step ?? 0) || 0;
  const before = new Set(linesOf(d.original_body).map(collapse));
  const his = linesOf(body).filter((l) => !before.has(collapse(l)));
  const subjectChanged = collapse(subject) !== collapse(d.original_subject);
  if (!his.length && collapse(body) === collapse(d.original_body) && !subjectChanged) throw new Error(CHANGE_FIRST);

  const s = await loadSettings();
  const lead = await getLead(d.lead_id);
  const recent = await recentSent(d.lead_id).catch(() => [] as string[]);
  const flags = humanScore(body, recent).notes;
  const material = [
    await voiceBlock(s),
    `WRITTEN FOR: ${d.reader ?? ''}`,
    `LEAD: ${lead?.name ?? ''}${step > 0 ? ` (follow-up ${step}, goes in the same thread)` : ''}`,
    recent.length ? `HIS RECENT EMAILS TO OTHER PEOPLE (don't reuse their openers or phrases):\n${recent.slice(0, 6).join('\n---\n')}` : '',
    `THE DRAFT AS IT WAS WRITTEN:\nSubject: ${d.original_subject}\n${d.original_body}`,
    `THE DRAFT AFTER HIS EDITS (follow this):\nSubject: ${subject}\n${body}`,
    `HE CHANGED THE SUBJECT: ${subjectChanged ? 'yes' : 'no'}`,
    his.length ? `HIS LINES (keep word for word):\n${his.map((l) => `- ${l}`).join('\n')}` : 'HIS LINES: none added; he only cut or moved things.',
    flags.length
      ? `THE SOUNDS-HUMAN TEST FLAGGED (fix these in the sentences that aren't his; his lines stay exactly as he wrote them):\n${flags.map((n) => `- ${n}`).join('\n')}`
      : '',
  ]
    .filter((x) => x.trim())
    .join('\n\n');

  let best: { subject: string; body: string; score: number } | null = null;
  let note = '';
  for (let attempt = 0; attempt < 3 && !(best && best.score >= 90); attempt++) {
    const { text } = await callClaude({
      kind: 'draft-revise',
      maxTokens: 1400,
      system: `${HUMAN_RULES}\n\n${REVISE_RULES}`,
      content: note ? `${material}\n\n${note}` : material,
    });
    const answer = extractJson<Record<string, unknown>>(text) ?? {};
    let out = stripUrls(str(answer.body));
    if (!out) continue;
    const flat = collapse(out);
    if (his.some((l) => !flat.includes(collapse(l)))) {
      note = 'LAST TRY DROPPED OR CHANGED ONE OF HIS LINES. Keep every one of them exactly.';
      continue;
    }
    if (step === 0 && !out.includes(SNAPSHOT_TOKEN)) out = `${out}\n\nHere's the plan: ${SNAPSHOT_TOKEN}`;
    const subj = subjectChanged ? subject : str(answer.subject) || subject;
    const h = humanScore(out, recent);
    if (!best || h.score > best.score) best = { subject: subj, body: out, score: h.score };
    note = h.notes.length ? `THE LAST VERSION STILL GOT FLAGGED FOR:\n${h.notes.map((n) => `- ${n}`).join('\n')}\nFix those, outside his lines.` : '';
  }
  if (!best) throw new Error(KEPT_CHANGING);

  await recordVoiceEdit(d.original_body, body);
  const h = humanScore(best.body, recent);
  await rewriteDraft(draftId, best.subject, best.body, `${h.grade} ${h.score}`, h.notes.join('; '));
  return { subject: best.subject, body: best.body, grade: `${h.grade} (${h.score})` };
}

// ---- Tips beside a draft ----

const STOCK_LINE = /just checking in|bumping this|circling back|following up on my (last|previous) email|did you get a chance|i know you'?re busy|haven'?t heard back/i;

export function draftTips(step: number, subject: string, body: string): { subject: string; length: string; tone: string } {
  const words = body.split(/\s+/).filter(Boolean).length;
  let length = '';
  if (step === 0 && words > 110) length = 'long for a first email; 60 to 90 words replied best';
  else if (step === 0 && words < 45) length = 'short; 60 to 90 words replied best';
  else if (step > 0 && words > 70) length = 'long for a follow-up; keep it under 60';
  let subj = '';
  if (step === 0) {
    const bare = subject.replace(/^(\s*re:\s*)+/i, '');
    const n = bare.split(/\s+/).filter(Boolean).length;
    if (/quick question/i.test(bare)) subj = '"Quick question" subjects got fewer replies than average';
    else if (n < 4 || n > 7) subj = '5 or 6 words did best';
  }
  let tone = '';
  const tail = body.trim().split(/\n/).filter((l) => l.trim()).slice(-3).join(' ');
  if (/[\u2014\u2013]|\s-\s/.test(body)) tone = 'has a dash; a comma or period reads less machine-made';
  else if (STOCK_LINE.test(body)) tone = 'uses a stock follow-up line; say something new instead';
  else if (step === 0 && /\b(call|meeting|quick chat|hop on)\b/i.test(tail)) tone = 'ends by asking for a call; a yes-or-no question about sending ideas does better';
  return { subject: subj, length, tone };
}

