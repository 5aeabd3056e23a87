// Follow-ups to pitches without a reply: when the next one is due, writing it into the queue in the
// same thread, and withdrawing queued ones that should no longer go out.

import { AUDIT_CHECKS, blockedReason, getLead, type Lead, type StoredAudit } from '../leads';
import { NOT_JSON, callClaude, extractJson } from '../ai';
import { queueDraft, rejectDraftById } from '../leads/drafts';
import { timing } from '../leads/score';
import { db, loadSettings, now, singleFlight, uid, type Settings } from '../store';
import { HUMAN_RULES, SNAPSHOT_TOKEN } from './drafting';
import { experienceForPitch } from './experience';
import { FOLLOW_UP_PROMPT, LAST_NOTE_PROMPT, usableFindings, withoutGear } from './pitches';
import { instant } from './sending';
import { polish, recentSent, voiceBlock } from './writing';

export const DAY_MS = 86_400_000;

export const FOLLOW_UP_RULES = [
  "The sender is an independent commercial photographer. The new thing can be a different shot idea, what a photo would do for them (next year's tickets, a sponsor recap, the post the morning after), or for an event how soon the date is.",
  "- Stay as specific to this event or place as the first email was; a follow-up that could go to anyone reads like a sequence tool.",
  '- Never ask whether they "need a photographer" or "have someone shooting", and never ask about their process ("how do you usually…"). If you ask something, make it a yes/no they can answer in one word, like "Want me to send it over?"',
  '- Never open with "one more idea", "one more thing" or "quick follow-up".',
  '- If experience comes up, say it as the kind of work he has experience with ("I have experience capturing costume events"), never as a dated story.',
].join('\n');

export interface FollowUpData {
  lead: Lead;
  sends: { subject: string; sent_at: string; message_id: string }[];
  bodies: string[];
  /** Every reply of the lead, out-of-office answers too. */
  replies: { received_at: string | null; kind: string }[];
}

export async function followUpData(leadId: string): Promise<FollowUpData | null> {
  const lead = await getLead(leadId);
  if (!lead) return null;
  const handle = await db();
  const sends = await handle.select<{ subject: string; sent_at: string; message_id: string }>(
    "SELECT subject, sent_at, IFNULL(message_id, '') AS message_id FROM sends WHERE lead_id = $1 ORDER BY sent_at, rowid",
    [leadId],
  );
  const bodies = (
    await handle.select<{ body: string }>("SELECT body FROM drafts WHERE lead_id = $1 AND status = 'sent' ORDER BY sent_at, rowid", [leadId])
  ).map((r) => r.body);
  const replies = await handle.select<{ received_at: string | null; kind: string }>(
    "SELECT received_at, IFNULL(kind, '') AS kind FROM replies WHERE lead_id = $1",
    [leadId],
  );
  return { lead, sends, bodies, replies };
}

/** Why the next follow-up isn't due yet, or null when it is. */
export async function followUpBlocker(data: FollowUpData, s: Settings): Promise<string | null> {
  const { lead, sends } = data;
  if (lead.status !== 'sent') return 'They replied, or the lead moved on.';
  if (!sends.length) return 'Nothing sent yet.';
  if (sends.length > Number(s.followUps ?? 0)) return 'Sequence finished.';
  // Replies keep the sender's offset and sends are UTC: compare instants, never the texts.
  const first = instant(sends[0].sent_at);
  const after = data.replies.filter((r) => instant(r.received_at) >= first);
  if (after.some((r) => r.kind !== 'out_of_office')) return 'They replied.';
  const blocked = await blockedReason(lead, { followUp: true });
  if (blocked) return blocked;
  const n = sends.length;
  const days = Number((s.followUpDays ?? [])[n - 1]);
  const wait = (Number.isFinite(days) ? days : 4) * DAY_MS;
  const last = instant(sends[n - 1].sent_at);
  const from = Math.max(last, ...after.map((r) => instant(r.received_at)));
  const t = Date.now();
  if (t - from < wait) return 'Not yet.';
  if (t - last > 30 * DAY_MS) return 'Too long since the last email.';
  if (lead.event) {
    const d = timing(lead.event.start).days;
    if (d !== null && d < 3) return 'The event is too close.';
  }
  return null;
}

const subjectOf = (first: string) => `Re: ${first.replace(/^(\s*re:\s*)+/i, '')}`;

/** Writes the lead's next follow-up into the queue; its id, or null when the lead isn't due. */
export async function draftNextFollowUp(leadId: string, options: { force?: boolean } = {}): Promise<string | null> {
  const s = await loadSettings();
  const data = await followUpData(leadId);
  if (!data) return null;
  if (!options.force && (await followUpBlocker(data, s))) return null;
  const { lead, sends, bodies } = data;
  const n = sends.length;
  const total = Number(s.followUps ?? 0);
  const last = n >= total;
  const handle = await db();
  const audit = lead.audit as (StoredAudit & Record<string, unknown>) | null;
  const findings = usableFindings(lead);
  const voice = await voiceBlock(s);
  const [readerRow] = await handle.select<{ reader: string }>(
    "SELECT reader FROM drafts WHERE lead_id = $1 AND step = 0 AND IFNULL(reader, '') <> '' ORDER BY created_at DESC, rowid DESC LIMIT 1",
    [leadId],
  );
  const recent = (await recentSent(leadId, 25)).filter((b) => b.split(/\s+/).filter(Boolean).length < 75).slice(0, 12);
  const ev = lead.event;
  const aud = audit?.audience;
  const experience = experienceForPitch(s.experience ?? [], s.styleUrls ?? [], s.galleryIndex ?? []);
  const material = [
    ...findings.map((f) => `- [${AUDIT_CHECKS.find((c) => c.id === f.check)?.label ?? f.check}] ${f.observation ?? ''}`),
    ...(findings.length ? [] : ['- (no other findings)']),
    audit?.shootIdea ? `- Shoot idea: ${audit.shootIdea}` : '',
    audit?.shotIdeas?.length ? `- Shot ideas: ${audit.shotIdeas.join(' / ')}` : '',
    audit?.quickWin ? `- Quick win they could do themselves: ${audit.quickWin}` : '',
  ].filter(Boolean);
  const sections = [
    voice,
    readerRow?.reader ? `WHO'S READING (worked out for the first email; keep writing to them, in the same register): ${readerRow.reader}` : '',
    recent.length
      ? `HIS RECENT FOLLOW-UPS TO OTHER PEOPLE (open, phrase and close this one differently; never "one more idea" or "one more thing" if those were used):\n${recent
          .map((b) => `- ${b.replace(/\s+/g, ' ').trim().slice(0, 160)}`)
          .join('\n')}`
      : '',
    ev
      ? `EVENT: ${lead.name} on ${ev.start} (${timing(ev.start).days ?? 0} days from today)${ev.venue ? ` at ${ev.venue}` : ''}. Organizer: ${ev.organizer || 'unknown'}.`
      : `BUSINESS: ${lead.name}, ${lead.address}. ${lead.industry}.`,
    aud ? `AUDIENCE: reading this is ${aud.reader}; they care about ${aud.readerCares}. Tone: ${aud.tone}.` : '',
    `CONTACT FIRST NAME: ${lead.contactName.trim().split(/\s+/)[0] || 'unknown'}`,
    bodies.length
      ? `EMAILS ALREADY SENT IN THIS THREAD:\n${bodies.map((b, i) => `--- Email ${i + 1} ---\n${b.split(SNAPSHOT_TOKEN).join('[link to their free photo review]')}`).join('\n')}`
      : '',
    `MATERIAL YOU CAN DRAW ON:\n${material.join('\n')}`,
    experience ? `${experience}\n(Only bring in experience or a gallery link the earlier emails didn't already use, and only if it fits this lead.)` : '',
    `This is follow-up ${n} of ${total}.`,
  ];
  const { text } = await callClaude({
    kind: 'followup',
    maxTokens: 900,
    system: `${HUMAN_RULES}\n\n${FOLLOW_UP_RULES}\n\n${last ? LAST_NOTE_PROMPT : FOLLOW_UP_PROMPT}`,
    content: sections.filter((x) => x.trim()).join('\n\n'),
  });
  const answer = extractJson<{ body?: unknown }>(text);
  const raw = typeof answer?.body === 'string' ? answer.body.trim() : '';
  // No body is no follow-up: the queue keeps what it had.
  if (!raw) throw new Error(NOT_JSON);
  const polished = await polish({
    body: await withoutGear(raw, s),
    recent,
    voice,
    rules: last ? 'Keep it 20 to 45 words. No question needed.' : 'Keep it 30 to 60 words, one new idea, one easy question at the end.',
  });
  const subject = subjectOf(sends[0]?.subject ?? lead.name);
  const id = uid();
  await queueDraft({
    id,
    leadId,
    subject,
    body: polished.body,
    createdAt: now(),
    step: n,
    grade: `${polished.human.grade} ${polished.human.score}`,
    gradeNotes: polished.human.notes.join('; '),
  });
  return id;
}

/** Rejects queued follow-ups that should no longer go out, saying why. */
export async function withdrawStaleFollowUps(s: Settings): Promise<void> {
  const handle = await db();
  const queued = await handle.select<{ id: string; lead_id: string }>("SELECT id, lead_id FROM drafts WHERE status = 'pending' AND step > 0");
  const eager = { ...s, followUpDays: [0, 0, 0] };
  for (const d of queued) {
    const data = await followUpData(d.lead_id);
    if (!data) continue;
    const why = await followUpBlocker(data, eager);
    if (why && why !== 'Not yet.') {
      await rejectDraftById(d.id, `Withdrawn: ${why}`);
    }
  }
}

async function draftDue(limit: number): Promise<number> {
  const s = await loadSettings();
  await withdrawStaleFollowUps(s);
  const total = Number(s.followUps ?? 0);
  if (total <= 0) return 0;
  const handle = await db();
  const leads = await handle.select<{ id: string }>(
    `SELECT l.id FROM leads l
     WHERE l.status = 'sent'
       AND NOT EXISTS (SELECT 1 FROM drafts d WHERE d.lead_id = l.id AND d.status = 'pending')
       AND (SELECT COUNT(*) FROM sends x WHERE x.lead_id = l.id) BETWEEN 1 AND $1
     ORDER BY l.sent_at`,
    [total],
  );
  let drafted = 0;
  for (const { id } of leads) {
    if (drafted >= limit) break;
    try {
      if (await draftNextFollowUp(id)) drafted++;
    } catch {
      // One lead's failure (the AI, a budget stop) leaves the others to try.
    }
  }
  return drafted;
}

let limitOfRun = 10;
const dueRun = singleFlight(() => draftDue(limitOfRun));

/** Drafts the follow-ups that are due, at most `limit`; a call during a run shares that run. */
export function draftDueFollowUps(limit = 10): Promise<number> {
  limitOfRun = limit;
  return dueRun();
}
