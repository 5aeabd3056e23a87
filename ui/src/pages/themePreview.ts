// Sample pages for the Theme panel's preview, built from unsaved settings, in a forced colour scheme.

import type { Lead } from '../leads/types';
import { emailHtml } from '../mail';
import { bookingPage } from '../schedule';
import type { Settings } from '../store/settings';
import { briefPageHtml } from '../publish/brief';
import { escapeHtml, pageShell } from '../publish/page';
import { snapshotHtml } from '../publish/snapshots';
import { THEME_DEFAULTS, emailParagraphs, themeOf } from '../publish/theme';

export type PreviewKind = 'snapshot' | 'client' | 'brief' | 'booking' | 'email';
export type Scheme = 'light' | 'dark';

export const PREVIEW_KINDS: { id: PreviewKind; label: string }[] = [
  { id: 'snapshot', label: 'Snapshot' },
  { id: 'client', label: 'Proposal and client pages' },
  { id: 'brief', label: 'Lead brief' },
  { id: 'booking', label: 'Booking page' },
  { id: 'email', label: 'Client email' },
];

export const SAMPLE_LEAD = {
  id: 'sample',
  name: 'Juniper Table',
  snapshotSlug: 'samplepreview0000001',
  snapshotUrl: '',
  status: 'sent',
  pitchGallery: '',
  event: null,
  tags: [],
  audit: {
    auditedAt: '2026-11-02T15:00:00.000Z',
    summary: 'Your dining room is lovely in person, but the site shows it dim and empty.',
    quickWin: 'Put a bright photo of a full table at the top of your home page.',
    shootIdea: 'A Friday evening shoot: the room filling up, the kitchen pass, three signature plates.',
    shotIdeas: ['The bar at golden hour', 'Hands plating the special', 'A table of friends mid-laugh'],
    findings: [
      { check: 'hero', severity: 'high', observation: 'The first photo is a dark, empty room.' },
      { check: 'quality', severity: 'medium', observation: 'Menu photos are small and soft.' },
    ],
  },
} as unknown as Lead;

export const SAMPLE_CALL_TYPE = {
  id: 'sample-call',
  name: 'Consultation call',
  slug: 'consultation-call',
  durationMin: 30,
  bufferMin: 0,
  location: '',
  description: 'A short call to talk through your plans.',
  public: true,
  active: true,
  kind: 'call',
  createdAt: '2026-11-01T00:00:00.000Z',
};

const SAMPLE_EMAIL = `Hi Maya,

Thanks for choosing a date. Your proposal is ready: it has the two packages we talked about and the payment plan.

Have a look when you have a minute, and tell me if anything should change.`;

const PROPOSAL_BODY = [
  '<h1>Wedding photography for Maya &amp; Sam</h1>',
  '<p class="muted">Saturday, June 12 · Larkspur Gardens</p>',
  '<h2>Choose your package</h2>',
  '<label class="choice"><input type="radio" name="pkg" checked> <span><b>Full day</b> · 8 hours, two photographers</span></label>',
  '<label class="choice"><input type="radio" name="pkg"> <span><b>Half day</b> · 4 hours, ceremony and portraits</span></label>',
  '<div class="card"><h3>What is included</h3><p><span class="pill">Online gallery</span> <span class="pill">Print release</span> <span class="pill paid">Paid</span></p></div>',
  '<h2>Your details</h2>',
  '<label class="field"><span>Your name</span><input type="text" value="Maya Ortiz"></label>',
  '<label class="field"><span>Anything we should know?</span><textarea rows="3">Grandma arrives at 3.</textarea></label>',
  '<p><a class="btn" href="#">Accept and sign</a> <a class="btn ghost" href="#">Ask a question</a></p>',
  '<table><tr><th>Payment</th><th>Due</th><th>Amount</th></tr><tr><td>Deposit</td><td>Today</td><td>$1,200</td></tr><tr><td>Balance</td><td>June 1</td><td>$2,800</td></tr></table>',
].join('\n');

/** Forces the page's dark rules on or off, whatever the viewer's own scheme. */
export function forceScheme(html: string, scheme: Scheme): string {
  return html.replace(/\(\s*prefers-color-scheme:\s?dark\s*\)/gi, scheme === 'dark' ? 'all' : 'not all');
}

async function emailPage(s: Settings): Promise<string> {
  const theme = themeOf(s);
  const gap = Number(theme.emailParaGap ?? THEME_DEFAULTS.emailParaGap);
  const sender = String(s.fromName ?? '').trim();
  const first = sender.split(/\s+/)[0] || 'Alex';
  return emailHtml({
    look: 'card',
    theme,
    logoUrl: String(s.logoUrl ?? '') || null,
    logoAlt: String(s.businessName ?? '') || sender || null,
    bodyHtml: emailParagraphs(SAMPLE_EMAIL, String(s.brandColor ?? '') || '#1a5fb4', gap),
    signatureHtml: escapeHtml(first),
  });
}

/** The chosen sample page, as a client would get it, in the given scheme. */
export async function previewHtml(kind: PreviewKind, s: Settings, scheme: Scheme): Promise<string> {
  let html: string;
  if (kind === 'snapshot') html = snapshotHtml(SAMPLE_LEAD, s, {}, false, '#');
  else if (kind === 'brief') html = briefPageHtml(SAMPLE_LEAD, s);
  else if (kind === 'booking') {
    html = bookingPage(s, SAMPLE_CALL_TYPE as Parameters<typeof bookingPage>[1]);
  } else if (kind === 'email') html = await emailPage(s);
  else html = pageShell(s, { title: 'Proposal', body: PROPOSAL_BODY });
  return forceScheme(html, scheme);
}
