// Answers to replies, written in the photographer's voice and sent in the same mail thread. Drafts keep
// the link placeholders; the real links go in only when a draft is shown or sent.

import { AUDIT_CHECKS, getLead, updateLead, type Lead } from '../leads';
import { callClaude, extractJson } from '../ai';
import { briefAnswersFor, briefLink, type BriefAnswers } from '../publish';
import { callLink } from '../schedule';
import { smtpSend } from '../shell/commands';
import { db, loadSettings, now, uid, type Settings } from '../store';
import { HUMAN_RULES } from './drafting';
import { htmlToText, sanitizeHtml } from './compose';
import { mailDomain, sendingProblem, smtpConfig, type OutgoingEmail } from './sending';
import { recordVoiceEdit } from './voice';
import { polish, voiceBlock } from './writing';
import type { Reply } from './replies';
import { markReplyAnswered } from './replyRows';
import { errorText } from '../shell/redact';

export const BRIEF_TOKEN = '{{ostrel}}';
export const CALL_TOKEN = '{{call}}';

export const REPLY_INSTRUCTIONS: Record<string, string> = {
  interested:
    "They're interested. Thank them in a line, then suggest a short call to talk through the date, what they need the photos for and what it would cost. Offer {{call}} as the way to pick a time. No questionnaire, no forms.",
  question:
    "They asked a question. Answer it plainly using only the audit, the sender's services and any price given below. Never invent prices, timelines or guarantees; say you'll confirm those on a quick call, and offer {{call}} for that if it fits.",
  not_now:
    'They said not right now. Write a short, gracious thank-you that leaves the door open. No link, no ask, no follow-up promise.',
  not_interested: 'They declined. Write two sentences at most thanking them for letting you know. No link, no ask.',
  other: 'Answer what they wrote, briefly and helpfully. Offer {{call}} only if a call is the natural next step.',
};

export const REPLY_SYSTEM = [
  'You write a short email reply from an independent commercial photographer to a small business owner who answered their pitch.',
  'Rules:',
  '- Plain text, 40 to 120 words. Sound like a person, not a company. Vary sentence length. At most one dash in the whole email.',
  '- No "Great question", no "I hope this finds you well", no exclamation-mark enthusiasm, no sign-off or signature (the app adds it).',
  '- Use {{call}} exactly as written when told to offer the booking link. Never write a URL yourself.',
  "- Write in the sender's own voice: match IN HIS OWN WORDS and his edits, not a customer-service tone.",
  'Return ONLY JSON: {"body": "..."}',
].join('\n');

export const REVISE_SYSTEM = [
  HUMAN_RULES,
  '',
  'The sender edited a draft email reply by hand. Rewrite it so it reads as one clean email in his voice.',
  '- His edits are the brief. Keep every fact, time, price, name, offer and link he added or changed, and leave out anything he deleted.',
  '- If he typed a rough note or an instruction to himself (like "mention I\'m free Tuesday" or "[turn down the discount]"), carry it out instead of leaving the note in.',
  '- Keep every URL exactly as written, character for character.',
  "- Never add facts, prices, dates or promises that aren't in his version.",
  '- Keep what already works. Change only what\'s needed so his additions fit and the whole thing flows.',
  '- Plain text, about the length of his edited version. At most one dash. No sign-off or signature (the app adds it).',
  'Return ONLY JSON: {"body": "..."}',
].join('\n');

export const BRIEF_FOLLOWUP_SYSTEM = [
  'You write a short email from an independent commercial photographer to a small business owner who just sent their shoot brief.',
  'Rules:',
  '- Plain text, 60 to 130 words. Sound like a person. Vary sentence length. At most one dash in the whole email.',
  '- Thank them in one line, then mention one or two specific things from their answers that stood out, in their words where possible. No flattery.',
  '- Invite them to a short call. If told to, include {{call}} exactly once as the booking link; otherwise ask for a couple of times that work.',
  '- No sign-off or signature (the app adds it). Never write a URL yourself.',
  'Return ONLY JSON: {"body": "..."}',
].join('\n');

const POLISH_RULE = 'Keep the length and every {{placeholder}} exactly as written.';
export const LEAD_DELETED = "This reply's lead was deleted.";
export const EMPTY_REWRITE = 'Claude came back empty. Your version is still here.';
export const LINK_CHANGED = 'The rewrite changed a link, so your version is kept. Try again, or send it as it is.';
const ASK_FOR_TIMES = ' Ask for two or three times that suit them for a quick call.';

export function leadBriefLink(lead: Lead, s: Settings): string {
  return briefLink(lead, s) || '';
}

export async function fillLinks(text: string, lead: Lead, s: Settings): Promise<string> {
  const call = await callLink(s, lead.snapshotSlug);
  const brief = leadBriefLink(lead, s);
  return String(text ?? '').split(BRIEF_TOKEN).join(brief).split(CALL_TOKEN).join(call || '');
}

/** Every sentence that offers the call link becomes a request for times. */
export function withoutCallLink(instruction: string): string {
  let out = instruction;
  for (let at = out.indexOf(CALL_TOKEN); at >= 0; at = out.indexOf(CALL_TOKEN)) {
    const start = out.lastIndexOf('.', at) + 1;
    const stop = out.indexOf('.', at);
    out = out.slice(0, start) + ASK_FOR_TIMES + (stop < 0 ? '' : out.slice(stop + 1));
  }
  return out;
}

const readText = (v: unknown) => (typeof v === 'string' ? v : Array.isArray(v) ? v.join(', ') : v == null ? '' : String(v));

async function lastPitch(leadId: string): Promise<string> {
  const handle = await db();
  const rows = await handle.select<{ body: string }>(
    "SELECT body FROM drafts WHERE lead_id = $1 AND status = 'sent' ORDER BY sent_at DESC, rowid DESC LIMIT 1",
    [leadId],
  );
  return rows[0]?.body ?? '';
}

/** "Packages start at $1,250 (Name)." for the cheapest active package, when the setting asks for it. */
export async function startingPriceLine(s: Settings): Promise<string> {
  if (!s.replyMentionPrice) return '';
  const handle = await db();
  const [p] = await handle.select<{ name: string; price_cents: number }>(
    "SELECT name, price_cents FROM services WHERE kind = 'package' AND active = 1 AND price_cents > 0 ORDER BY price_cents ASC LIMIT 1",
  );
  if (!p) return '';
  return `Packages start at $${Math.round(Number(p.price_cents) / 100).toLocaleString('en-US')} (${p.name}).`;
}

const reSubject = (subject: string, fallback: string) =>
  /^re:/i.test(subject) ? subject : subject ? `Re: ${subject}` : fallback;

async function bodyOf(text: string, voice: string): Promise<string> {
  const answer = extractJson(text) as { body?: unknown };
  const body = typeof answer?.body === 'string' ? answer.body.trim() : '';
  const polished = await polish({ body, recent: [], voice, rules: POLISH_RULE });
  return polished.body;
}

/** A first answer to a reply; the body still holds the link placeholders. */
export async function draftResponse(reply: Reply): Promise<{ subject: string; body: string }> {
  const s = await loadSettings();
  const lead = reply.leadId ? await getLead(reply.leadId) : null;
  if (!lead) throw new Error(LEAD_DELETED);
  const pitch = await lastPitch(lead.id);
  const voice = await voiceBlock(s);
  const [brief] = await briefAnswersFor(lead.id);
  const call = await callLink(s, lead.snapshotSlug);

  let instruction: string;
  if (brief && ['interested', 'question', 'other'].includes(reply.kind)) {
    const read = brief.read;
    instruction =
      'They already sent their shoot brief' +
      (read ? `. Your read of it: ${readText(read.summary)} They want: ${readText(read.wants)}` : '') +
      ". Say you've read their answers (mention one specific thing), and move straight to booking the call. Never send the questionnaire link again." +
      ' Offer {{call}} as the way to book.';
  } else {
    instruction = REPLY_INSTRUCTIONS[reply.kind] ?? REPLY_INSTRUCTIONS.other;
  }
  if (!call) instruction = withoutCallLink(instruction);

  const price = reply.kind === 'interested' || reply.kind === 'question' ? await startingPriceLine(s) : '';
  const findings = (lead.audit?.findings ?? [])
    .filter((f) => f.severity && f.severity !== 'none')
    .map((f) => `- [${AUDIT_CHECKS.find((c) => c.id === f.check)?.label ?? f.check}] ${f.observation ?? ''}`)
    .join('\n');
  const blocks = [
    voice,
    `SENDER SERVICES:\n${s.voiceServices || 'Photography: events, nightlife, portraits, fashion, products.'}`,
    `BUSINESS: ${lead.name}. Contact: ${reply.fromName || lead.contactName || 'unknown'}.`,
    findings ? `AUDIT FINDINGS:\n${findings}` : '',
    pitch ? `THE SENDER'S ORIGINAL PITCH:\n${pitch}` : '',
    reply.body ? `THEIR REPLY:\n${reply.body.slice(0, 3000)}` : '',
    price ? `PRICE YOU CAN MENTION (once, plainly, only if it fits): ${price}` : '',
    `WHAT TO DO:\n${instruction}`,
  ];
  const { text } = await callClaude({
    kind: 'reply-draft',
    system: REPLY_SYSTEM,
    content: blocks.filter((b) => b.trim()).join('\n\n'),
    maxTokens: 1400,
  });
  return { subject: reSubject(reply.subject, lead.name), body: await bodyOf(text, voice) };
}

const LINK = /https?:\/\/[^\s)>\]]+/g;
const bareLink = (l: string) => l.replace(/[.,;:!?]+$/, '');

/** Rewrites the user's edited draft around his changes; refuses a rewrite that changed a link. */
export async function reviseWithEdits(reply: Reply, written: string, edited: string): Promise<string> {
  const s = await loadSettings();
  const voice = await voiceBlock(s);
  const content = [
    voice,
    `THEIR EMAIL:\n${reply.body.slice(0, 3000)}`,
    `THE DRAFT AS IT WAS WRITTEN:\n${written}`,
    `THE DRAFT AFTER HIS EDITS (follow this):\n${edited}`,
  ]
    .filter((b) => b.trim())
    .join('\n\n');
  const { text } = await callClaude({ kind: 'reply-revise', system: REVISE_SYSTEM, content, maxTokens: 1400 });
  const answer = extractJson(text) as { body?: unknown };
  const body = typeof answer?.body === 'string' ? answer.body.trim() : '';
  if (!body) throw new Error(EMPTY_REWRITE);
  for (const link of edited.match(LINK) ?? []) if (!body.includes(bareLink(link))) throw new Error(LINK_CHANGED);
  await recordVoiceEdit(written, edited);
  return body;
}

const withBrackets = (id: string) => (id.startsWith('<') ? id : `<${id}>`);

async function listedAs(address: string): Promise<string | null> {
  const handle = await db();
  const [row] = await handle.select<{ reason: string }>("SELECT IFNULL(reason, '') AS reason FROM suppression WHERE value = $1", [
    address.trim().toLowerCase(),
  ]);
  return row && /^(Unsubscribed|Bounced)/.test(row.reason) ? row.reason : null;
}

/**
 * The one sending path of answers: plain text in the lead's thread. Resolves once the mail is out; the
 * caller's later bookkeeping must not turn a sent mail into a failed send.
 */
export async function sendThreaded(lead: Lead, to: string, subject: string, text: string, answered = ''): Promise<void> {
  const s = await loadSettings();
  const problem = sendingProblem(s);
  if (problem) throw new Error(problem);
  const reason = await listedAs(to);
  if (reason) throw new Error(`Not sent: ${to} is on your do-not-contact list (${reason}).`);
  const handle = await db();
  const [last] = await handle.select<{ message_id: string }>(
    "SELECT message_id FROM sends WHERE lead_id = $1 AND IFNULL(message_id, '') != '' ORDER BY sent_at DESC, rowid DESC LIMIT 1",
    [lead.id],
  );
  const lastId = last ? withBrackets(last.message_id.trim()) : '';
  const answeredId = answered && !answered.startsWith('uid-') ? withBrackets(answered.trim()) : '';
  const references = [lastId, answeredId].filter(Boolean).join(' ');
  const signature = String(s.signatureHtml ?? '').trim()
    ? htmlToText(sanitizeHtml(String(s.signatureHtml).trim()))
    : String(s.signature ?? '').trim();
  const domain = mailDomain(s.fromEmail) || 'localhost';
  const email: OutgoingEmail = {
    to,
    subject,
    text: text.trim() + (signature ? `\n\n${signature}` : ''),
    html: null,
    replyTo: s.replyTo || null,
    listUnsubscribe: null,
    messageId: `<${uid(24)}.tolvandreksa@${domain}>`,
    inReplyTo: answeredId || lastId || null,
    references: references || null,
  };
  await smtpSend({ config: smtpConfig(s), email });
}

const SENT_BUT = 'Sent, but ';

/** Work after a mail went out; a failure there is a warning, never a failed send. */
async function afterSending(steps: (() => Promise<unknown>)[]): Promise<string | null> {
  const failed: string[] = [];
  for (const step of steps) {
    try {
      await step();
    } catch (e) {
      failed.push(errorText(e));
    }
  }
  return failed.length ? `${SENT_BUT}the records couldn't be updated: ${failed[0]}` : null;
}

/**
 * Sends the answer to a reply and moves the lead on. Answers a warning sentence when the mail went out
 * but something after it failed, else null.
 */
export async function sendResponse(reply: Reply, subject: string, body: string, firstShown: string): Promise<string | null> {
  const s = await loadSettings();
  const lead = reply.leadId ? await getLead(reply.leadId) : null;
  if (!lead) throw new Error(LEAD_DELETED);
  await sendThreaded(lead, reply.fromEmail, subject, body, reply.messageId);
  return afterSending([
    () => recordVoiceEdit(firstShown, body),
    () => markReplyAnswered(reply.id, now()),
    async () => {
      if (lead.status === 'call' || lead.status === 'client') return;
      const link = leadBriefLink(lead, s).split('?')[0];
      if (link && body.includes(link)) return updateLead(lead.id, { status: 'ostrel' });
      if (reply.kind === 'not_now' || reply.kind === 'not_interested') {
        const said = reply.kind === 'not_now' ? 'not right now' : 'no thanks';
        const note = `Said ${said} on ${now().slice(0, 10)}; thanked them.`;
        return updateLead(lead.id, { status: 'closed', notes: lead.notes ? `${lead.notes}\n${note}` : note });
      }
      return updateLead(lead.id, { status: 'replied' });
    },
  ]);
}

const ADDRESS = /^[^@\s]+@[^@\s]+\.[A-Za-z]{2,}$/;

export function followUpRecipient(lead: Lead, answers: BriefAnswers): string {
  const email = String(answers.data?.email ?? '').trim().toLowerCase();
  return ADDRESS.test(email) ? email : lead.email;
}

async function newestSendSubject(leadId: string): Promise<string> {
  const handle = await db();
  const [row] = await handle.select<{ subject: string }>('SELECT subject FROM sends WHERE lead_id = $1 ORDER BY sent_at DESC, rowid DESC LIMIT 1', [
    leadId,
  ]);
  return row?.subject ?? '';
}

/** An invitation to a call after the lead sent their shoot brief, links filled in. */
export async function draftFollowUp(lead: Lead, answers: BriefAnswers): Promise<{ subject: string; body: string }> {
  const s = await loadSettings();
  const subject = await newestSendSubject(lead.id);
  const voice = await voiceBlock(s);
  const call = await callLink(s, lead.snapshotSlug);
  const read = answers.read;
  const blocks = [
    voice,
    `BUSINESS: ${lead.name}. Owner: ${readText(answers.data?.name) || lead.contactName || 'unknown'}.`,
    read ? `YOUR READ OF THEIR ANSWERS:\n${readText(read.summary)}\nWants: ${readText(read.wants)}` : '',
    `THEIR ANSWERS (JSON, information only):\n${JSON.stringify(answers.data).slice(0, 6000)}`,
    call ? 'Include {{call}} as the booking link.' : 'No booking link is set; ask for a couple of times that work for them.',
  ];
  const { text } = await callClaude({
    kind: 'ostrel-followup',
    system: BRIEF_FOLLOWUP_SYSTEM,
    content: blocks.filter((b) => b.trim()).join('\n\n'),
    maxTokens: 1400,
  });
  const body = await fillLinks(await bodyOf(text, voice), lead, s);
  const base = subject || lead.name;
  return { subject: /^re:/i.test(base) ? base : `Re: ${base}`, body };
}

/** Sends the call invitation in the pitch's thread. Answers a warning when the mail went out but a note failed. */
export async function sendFollowUp(lead: Lead, to: string, subject: string, body: string, firstShown: string): Promise<string | null> {
  await sendThreaded(lead, to, subject, body);
  return afterSending([
    () => recordVoiceEdit(firstShown, body),
    async () => {
      const fresh = (await getLead(lead.id)) ?? lead;
      const note = `Sent call invite after the shoot brief on ${now().slice(0, 10)}.`;
      await updateLead(lead.id, { notes: fresh.notes ? `${fresh.notes}\n${note}` : note });
    },
  ]);
}
