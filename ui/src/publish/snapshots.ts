// Snapshot pages: the private review page each pitched lead gets, publishing and removing it, the
// Snapshot folder's connection record, and the one-time refreshers that republish every live page after
// the page changed.

import { AUDIT_CHECKS } from '../leads/score';
import { auditLead } from '../leads';
import { getLead, liveSnapshotLeads, updateLead } from '../leads/store';
import type { AuditFinding, Lead } from '../leads/types';
import { galleryLabel } from '../kit/galleryNames';
import { db, uid } from '../store/db';
import { setSettingRow } from '../store/settingRows';
import { loadSettings, type Settings } from '../store/settings';
import { briefPageHtml } from './brief';
import { hostConfig, hostingReady, sftpDelete, sftpPublish, sftpRemoveFiles, sftpTest, type SftpConfig } from './hosting';
import { documentHead, escapeHtml, textToBase64 } from './page';
import { cssSettingText, mainButton, themeOf, themeTail, themeToken, type Theme, type ThemeToken } from './theme';
import { TRACKER_VERSION, briefsHeld, ensureTrackerFiles, trackerScript } from './tracker';
import { errorText } from '../shell/redact';

export { hostingReady };

export const SEVERITY_LABELS: Readonly<Record<string, string>> = {
  none: 'Looks good',
  low: 'Minor',
  medium: 'Worth fixing',
  high: 'Priority',
};

export const NOT_READY_TO_SEND = 'Set up hosting in Settings → Hosting before sending.';
export const NOT_AUDITED = 'Audit the lead first.';

const SEVERITY_ORDER: Readonly<Record<string, number>> = { high: 0, medium: 1, low: 2 };

export function sftpConfig(s: Settings): SftpConfig {
  return hostConfig(s, String(s.sftpBasePath ?? ''));
}

export function testSftp(s: Settings): Promise<string> {
  return sftpTest(sftpConfig(s));
}

/** The findings a page shows: every one with a severity other than "none", worst first. */
export function shownFindings(lead: Pick<Lead, 'audit'>): AuditFinding[] {
  const all = Array.isArray(lead.audit?.findings) ? lead.audit!.findings! : [];
  return all
    .filter((f) => f && String(f.severity) !== 'none')
    .map((f, i) => ({ f, i }))
    .sort((a, b) => (SEVERITY_ORDER[String(a.f.severity)] ?? 3) - (SEVERITY_ORDER[String(b.f.severity)] ?? 3) || a.i - b.i)
    .map(({ f }) => f);
}

export const checkLabel = (id: string) => AUDIT_CHECKS.find((c) => c.id === id)?.label ?? id;

const auditText = (lead: Lead, key: string) => {
  const v = lead.audit?.[key];
  return typeof v === 'string' ? v.trim() : '';
};

/** A date as US English "March 4, 2026"; the empty text for no date. */
function longDate(iso: string, weekday = false): string {
  const text = String(iso ?? '').trim();
  if (!text) return '';
  // A date without a time is that day at noon here, so no time zone moves it to the day before.
  const when = /^\d{4}-\d\d-\d\d$/.test(text) ? new Date(`${text}T12:00:00`) : new Date(text);
  if (Number.isNaN(when.getTime())) return '';
  return when.toLocaleDateString('en-US', {
    ...(weekday ? { weekday: 'long' as const } : {}),
    month: 'long',
    day: 'numeric',
    year: 'numeric',
  });
}

/** The brief's address from the Snapshot: the user's own questionnaire, else the published "brief/". */
function briefAddress(lead: Lead, s: Settings): string {
  const own = String(s.ostrelUrl ?? '').trim();
  if (!own) return 'brief/';
  return `${own}${own.includes('?') ? '&' : '?'}lead=${encodeURIComponent(lead.snapshotSlug)}&business=${encodeURIComponent(lead.name)}`;
}

/** CSS text from a setting: nothing that could end the declaration or the style element. */
function pageStyle(t: Theme, s: Settings, accent: string, withGallery: boolean): string {
  const tok = (k: ThemeToken, own?: string | number) => themeToken(t, k, own);
  const family = s.snapshotFontFamily ? `"${cssSettingText(s.snapshotFontFamily).replace(/'/g, '')}",` : '';
  const btn = mainButton(t);
  return `<style>
:root{--ink:${tok('ink')};--muted:${tok('muted')};--line:${tok('line', '#e6e6ea')};--bg:${tok('bg')};--card:${tok('card')};--accent:${cssSettingText(accent)};--on-accent:${tok('onAccent')}}
@media (prefers-color-scheme:dark){:root{--ink:${tok('inkDark')};--muted:${tok('mutedDark')};--line:${tok('lineDark')};--bg:${tok('bgDark')};--card:${tok('cardDark')}}}
*{box-sizing:border-box}
html{color-scheme:light dark}
body{margin:0;background:var(--bg);color:var(--ink);font:${tok('fontSize')}px/${tok('lineHeight')} ${family}-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
main{max-width:${tok('pageWidth', 860)}px;margin:0 auto;padding:${tok('padTop', 40)}px ${tok('padSide')}px ${tok('padBottom', 64)}px}
a{color:var(--accent)}
header{display:flex;align-items:center;justify-content:space-between;gap:12px;margin-bottom:${tok('headerGap')}px;color:var(--muted);font-size:${tok('smallSize')}px}
header img{height:${tok('logoHeight', 36)}px;max-width:220px;object-fit:contain}
header b{color:var(--ink);font-size:17px}
h1{font-size:${t.titleSize ? `clamp(${Math.max(18, Math.round(t.titleSize * 0.68))}px,5vw,${t.titleSize}px)` : 'clamp(28px,5vw,42px)'};line-height:${tok('headingLineHeight')};letter-spacing:${tok('titleTracking')};margin:0 0 12px}
h2{font-size:22px;margin:${tok('sectionGap')}px 0 14px}
.lede{color:var(--muted);margin:0 0 24px}
.summary{border-left:4px solid var(--accent);padding:4px 0 4px 16px;font-size:${tok('summarySize')}px;margin:0 0 24px}
.box,.f{background:var(--card);border:1px solid var(--line);border-radius:${tok('radius')}px;padding:${tok('cardPadY')}px ${tok('cardPadX')}px;margin:0 0 ${tok('cardGap')}px}
.box h2,.f h3{margin:0 0 6px;font-size:${tok('h3Size')}px}
.box ul{margin:0;padding-left:20px}
.box p{margin:0}
.f h3{display:flex;gap:10px;align-items:center;flex-wrap:wrap}
.pill{display:inline-block;font-size:12px;font-weight:600;padding:2px 10px;border-radius:99px;border:1px solid var(--line);color:var(--muted)}
.pill.high{background:var(--accent);border-color:var(--accent);color:var(--on-accent)}
.pill.medium{border-color:var(--accent);color:var(--accent)}
.f p{margin:0}
.gal{margin:0 0 24px}
.gal a{display:inline-block;background:${btn.bg};color:${btn.color};border-radius:${btn.radius}px;padding:${btn.pad};font-weight:${btn.weight};border:${btn.border};text-decoration:none}
.cta{margin:${tok('sectionGap')}px 0 0;text-align:center}
.cta a.go{display:inline-block;background:${tok('ctaBg')};color:${tok('ctaColor')};font-weight:${tok('ctaWeight')};padding:${tok('ctaPadY')}px ${tok('ctaPadX')}px;border-radius:${tok('ctaRadius')}px;border:${tok('ctaBorder')};text-decoration:none}
.cta p{color:var(--muted);margin:12px 0 0}
.news{background:var(--card);border:1px solid var(--line);border-radius:${tok('radius')}px;padding:${tok('cardPadY')}px ${tok('cardPadX')}px;margin:${tok('sectionGap')}px 0 0}
.news small{display:block;color:var(--muted);margin-top:8px}
footer{margin-top:${tok('footerGap')}px;color:var(--muted);font-size:${tok('fineSize')}px}${themeTail(t, {
    cta: '.cta a',
    ...(withGallery ? { button: '.gal a' } : {}),
  })}
</style>`;
}

/** The Snapshot page of one lead as one HTML document. */
export function snapshotHtml(lead: Lead, s: Settings, _unused?: unknown, withTracker = false, callAddress = ''): string {
  const t = themeOf(s);
  const accent = s.snapshotAccent || '#d6006f';
  const brand = s.snapshotBrandName || s.fromName || 'Photo review';
  const isEvent = !!lead.event;
  const findings = shownFindings(lead);
  const brief = briefAddress(lead, s);
  const gallery = String(lead.pitchGallery ?? '').trim();
  const e = escapeHtml;

  let title: string;
  let lede: string;
  if (isEvent) {
    title = 'Photo coverage plan';
    const venue = String(lead.event?.venue ?? '').trim();
    lede =
      [longDate(lead.event?.start ?? '', true), venue].filter(Boolean).join(' · ') +
      '. A plan for photographing it' +
      (findings.length ? ', plus a look at photos from earlier editions' : '') +
      '.';
  } else {
    title = 'Photo Snapshot';
    lede = "A photographer's look at your photos: what they show, what's missing, and the shots I'd take.";
  }

  const parts: string[] = [];
  const logo = s.logoUrl ? `<img src="${e(s.logoUrl)}" alt="${e(brand)}">` : `<b>${e(brand)}</b>`;
  const prepared = longDate(auditText(lead, 'auditedAt'));
  parts.push(`<header>${logo}<span>Prepared ${e(prepared)}</span></header>`);
  parts.push(`<h1>${e(title)}<br>${e(lead.name)}</h1>`);
  parts.push(`<p class="lede">${e(lede)}</p>`);
  const summary = auditText(lead, 'summary');
  if (summary) parts.push(`<p class="summary">${e(summary)}</p>`);
  const ideas = Array.isArray(lead.audit?.shotIdeas) ? (lead.audit!.shotIdeas as unknown[]).map((x) => String(x ?? '').trim()).filter(Boolean) : [];
  if (ideas.length)
    parts.push(`<div class="box"><h2>Shots I'd want to get</h2><ul>${ideas.map((i) => `<li>${e(i)}</li>`).join('')}</ul></div>`);
  if (gallery)
    parts.push(
      `<p class="gal"><a href="${e(gallery)}" target="_blank" rel="noopener">See more of my ${e(galleryLabel(gallery, s))} work →</a></p>`,
    );
  if (findings.length) {
    parts.push(`<h2>${isEvent ? 'Photos from earlier editions' : 'What I noticed in your photos'}</h2>`);
    for (const f of findings) {
      const sev = String(f.severity);
      parts.push(
        `<div class="f"><h3>${e(checkLabel(f.check))} <span class="pill ${e(sev)}">${e(SEVERITY_LABELS[sev] ?? sev)}</span></h3><p>${e(f.observation ?? '')}</p></div>`,
      );
    }
  }
  const shoot = auditText(lead, 'shootIdea');
  if (shoot) parts.push(`<div class="box"><h2>${isEvent ? "The coverage I'd plan" : "The shoot I'd start with"}</h2><p>${e(shoot)}</p></div>`);
  const quick = auditText(lead, 'quickWin');
  if (quick)
    parts.push(`<div class="box"><h2>${isEvent ? 'One thing to do before the day' : 'One photo fix you can make this week'}</h2><p>${e(quick)}</p></div>`);
  if (callAddress)
    parts.push(
      `<div class="cta"><a class="go" href="${e(callAddress)}">Book a quick call</a><p>A short call to talk through the ${isEvent ? 'day' : 'shoot'} and what it would cost. Rather write it down? <a href="${e(brief)}">Fill in a short brief</a> instead.</p></div>`,
    );
  else parts.push(`<div class="cta"><a class="go" href="${e(brief)}">Plan a shoot with me</a><p>A ten-minute brief. I'll read every answer.</p></div>`);
  if (s.newsletterFormUrl)
    parts.push(
      `<div class="news"><b>Want more like this?</b> ${e(s.newsletterPitch)} <a href="${e(s.newsletterFormUrl)}" target="_blank" rel="noopener">Join the list</a><small>You'll get a confirmation email first, and nothing else arrives unless you confirm it.</small></div>`,
    );
  const from = [e(s.fromName || brand), s.postalAddress ? e(s.postalAddress) : ''].filter(Boolean).join(' · ');
  parts.push(`<footer>${from}<br>This page is private to ${e(lead.name)} and hidden from search engines.</footer>`);

  return [
    ...documentHead(s, `${e(title)} · ${e(lead.name)}`),
    pageStyle(t, s, accent, !!gallery),
    '</head>',
    '<body>',
    '<main>',
    ...parts,
    '</main>',
    withTracker ? trackerScript(lead.snapshotSlug) : '',
    '</body>',
    '</html>',
  ]
    .filter(Boolean)
    .join('\n');
}

/** How a lead books a call from a Snapshot, which the session types decide; scheduling registers when it loads. */
export interface CallBooking {
  /** Where a lead books a call, with the lead's ref. */
  link(s: Settings, ref: string): Promise<string>;
  /** Once across the user's computers: makes the first call type public when none is. */
  ensureBookable(): Promise<void>;
  /** True when a call type can be booked. */
  bookable(): Promise<boolean>;
}

let calls: CallBooking | null = null;

export function bookCallsWith(booking: CallBooking): void {
  calls = booking;
}

function callBooking(): CallBooking {
  if (!calls) throw new Error("Scheduling hasn't loaded, so a call can't be booked from a Snapshot.");
  return calls;
}

const callLink = async (s: Settings, ref: string) => callBooking().link(s, ref);
const ensureCallBookable = async () => callBooking().ensureBookable();
const callBookable = async () => callBooking().bookable();

/** Publishes the lead's Snapshot (and its brief); answers the page's public address. */
export async function publishSnapshot(lead: Lead): Promise<string> {
  const s = await loadSettings();
  if (!hostingReady(s)) throw new Error(NOT_READY_TO_SEND);
  if (!lead.audit) throw new Error(NOT_AUDITED);
  const slug = lead.snapshotSlug || uid(20);
  const withSlug: Lead = { ...lead, snapshotSlug: slug };
  try {
    await ensureTrackerFiles(s);
  } catch (e) {
    console.warn('The view counter could not be published:', errorText(e));
  }
  // Only beside an inbox that was published and checked: the brief's answers would otherwise never reach
  // the user, or land in a log the host hands out.
  const checked = await loadSettings();
  const briefs = !String(s.ostrelUrl ?? '').trim() && (Number(checked.trackerVersion) || 0) >= TRACKER_VERSION && !briefsHeld(checked);
  const files: { path: string; html: string }[] = [];
  if (briefs) files.push({ path: `${slug}/brief/index.html`, html: briefPageHtml(withSlug, s) });
  const call = await callLink(s, slug).catch(() => '');
  files.push({ path: `${slug}/index.html`, html: snapshotHtml(withSlug, s, {}, true, call) });
  await sftpPublish(
    sftpConfig(s),
    files.map((f) => ({ path: f.path, base64: textToBase64(f.html) })),
  );
  const url = `${String(s.snapshotBaseUrl).trim().replace(/\/+$/, '')}/${slug}/`;
  await updateLead(lead.id, { snapshotSlug: slug, snapshotUrl: url });
  return url;
}

/** Takes the Snapshot folders of the slugs down; the number the host removed. */
export async function removeSnapshots(slugs: readonly string[]): Promise<number> {
  const list = slugs.map((x) => String(x ?? '').trim()).filter(Boolean);
  if (!list.length) return 0;
  const s = await loadSettings();
  if (!hostingReady(s)) return 0;
  return sftpDelete(sftpConfig(s), list);
}

// ---- one-time refreshers ----

async function markerExists(key: string): Promise<boolean> {
  const handle = await db();
  return (await handle.select('SELECT 1 FROM settings WHERE key = $1', [key])).length > 0;
}

async function setMarker(key: string, value: string, overwrite: boolean): Promise<void> {
  await setSettingRow(key, value, overwrite ? 'replace' : 'keep');
}

/**
 * Republishes each lead, read whole in its turn (`prepare` may audit it again first), counting the pages
 * that went up; one removed meanwhile is passed over.
 */
async function republish(
  ids: readonly string[],
  onFailure: (lead: Lead, e: unknown) => void = () => {},
  prepare: (lead: Lead) => Promise<Lead> = async (l) => l,
): Promise<number> {
  let n = 0;
  for (const id of ids) {
    const lead = await getLead(id);
    if (!lead) continue;
    const current = await prepare(lead);
    try {
      await publishSnapshot(current);
      n++;
    } catch (e) {
      onFailure(current, e);
    }
  }
  return n;
}

const AUDIT_BEFORE_PHOTO_ONLY = '2026-10-20T17:00:00Z';

/** Once: audits again what was audited before the page showed only photos, republishes, drops the screenshots. */
export async function refreshSnapshotsOnce(): Promise<number> {
  const marker = 'snapshotsPhotoOnly2';
  const s = await loadSettings();
  if (!hostingReady(s) || (await markerExists(marker))) return 0;
  const leads = await liveSnapshotLeads();
  const againAudited = async (lead: Lead) => {
    const at = String(lead.audit?.auditedAt ?? '');
    if (at >= AUDIT_BEFORE_PHOTO_ONLY || !shownFindings(lead).length) return lead;
    try {
      return await auditLead(lead);
    } catch (e) {
      console.warn(`Could not audit ${lead.name} again:`, errorText(e));
      return lead;
    }
  };
  const n = await republish(
    leads.map((l) => l.id),
    (lead, e) => console.warn(`Could not republish the Snapshot of ${lead.name}:`, errorText(e)),
    againAudited,
  );
  if (leads.length)
    await sftpRemoveFiles(
      sftpConfig(s),
      leads.flatMap((l) => [`${l.slug}/desktop.jpg`, `${l.slug}/mobile.jpg`]),
    ).catch(() => 0);
  await setMarker(marker, '1', false);
  return n;
}

/** Once a call can be booked: republishes the open Snapshots so their button books it. */
export async function refreshSnapshotCtaOnce(): Promise<number> {
  const marker = 'snapshotsCallCta2';
  const s = await loadSettings();
  if (!hostingReady(s) || (await markerExists(marker))) return 0;
  await ensureCallBookable().catch(() => {});
  if (!(await callBookable())) return 0;
  const n = await republish((await liveSnapshotLeads("IFNULL(status, 'new') <> 'closed'")).map((l) => l.id));
  await setMarker(marker, 'true', true);
  return n;
}

/** Once: republishes the Snapshots that link a pitch gallery. */
export async function refreshGalleryButtonOnce(): Promise<number> {
  const marker = 'snapshotsGalleryButton';
  const s = await loadSettings();
  if (!hostingReady(s) || (await markerExists(marker))) return 0;
  const n = await republish((await liveSnapshotLeads("IFNULL(pitch_gallery, '') <> ''")).map((l) => l.id));
  await setMarker(marker, '1', false);
  return n;
}
