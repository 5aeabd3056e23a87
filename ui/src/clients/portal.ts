// The project portal on the photographer's host (everything the client needs in one page), the signed
// contract page, and the shoot brief: its page, the answers coming back, and the shot list made from them.

import { galleriesOf } from './projectFiles';
import { isRecord, jsonColumn, textColumn as text } from '../store/columns';
import { callClaude, extractJson } from '../ai';
import { gearForPrompt } from '../ai/gear';
import { voiceBlock } from '../mail';
import {
  INBOX_POST_SCRIPT,
  escapeHtml,
  markdownToHtml,
  pageShell,
  publishStudioFiles,
  studioInboxPath,
  studioReady,
  studioRoot,
  type StudioEvent,
  type StudioFile,
} from '../publish';
import { SESSION_TYPES_CHANGED, bookingsForProject, listSessionTypes } from '../schedule/index';
import { db, now } from '../store';
import { loadSettings, type Settings } from '../store/settings';
import { formatCents, installmentsFor, invoicesFor, proposalsFor, signaturesFor, type Proposal, type Signature } from './business';
import { BEFORE_DELIVERY, getClient, getProject, logActivity, updateProject } from './records';
import { one, type Row } from '../store/rows';
import { UnknownPage, plainText, plainTexts } from '../publish/index';
import { longWhen, studioZone } from '../kit/when';

export interface BriefQuestion {
  id: string;
  question: string;
  hint: string;
  /** Rows of the text box (1: a single-line field); absent for option questions. */
  size?: number;
  options?: readonly string[];
}

export const BRIEF_QUESTIONS: readonly BriefQuestion[] = [
  { id: 'contact', question: 'Who should I find when I get there?', hint: 'A name and a cell number for the day.', size: 1 },
  {
    id: 'schedule',
    question: "What's the schedule?",
    hint: 'Paste the run of show, or just the times that matter: doors, speeches, the first dance, the headliner, the finish line.',
    size: 5,
  },
  { id: 'people', question: 'Who needs to be in the photos?', hint: "Names, and how I'll recognize them. Sponsors, speakers, the band, family.", size: 3 },
  {
    id: 'musts',
    question: 'Which shots would you be upset to miss?',
    hint: 'Three to five is plenty. A group photo, the venue empty before doors, a product on the table.',
    size: 4,
  },
  {
    id: 'uses',
    question: 'Where will the photos go?',
    hint: '',
    options: ['Instagram and other social', 'Website', 'Press and media', 'Sponsor or partner recap', 'Ads', 'Print', 'Internal or team use'],
  },
  {
    id: 'avoid',
    question: "Anything or anyone I shouldn't photograph?",
    hint: "Someone who'd rather not be in photos, a messy back room, a brand that isn't a sponsor anymore.",
    size: 2,
  },
  { id: 'logistics', question: 'Parking, load-in and dress code', hint: 'Where to park, which door to use, and whether I should blend in or dress up.', size: 3 },
  { id: 'deadline', question: 'When do you need the first photos?', hint: 'Same night for social, the next morning, or whenever the full gallery is ready.', size: 1 },
  { id: 'extra', question: 'Anything else I should know?', hint: '', size: 3 },
];

export const ANSWER_LIMIT = 3000;
export const NO_BRIEF = 'No shoot brief for this project yet.';

export type BriefData = Record<string, string | string[]>;

export interface ShootPlan {
  summary: string;
  shotList: string[];
  questions: string[];
}

export interface ProjectBrief {
  projectId: string;
  data: BriefData;
  plan: ShootPlan | null;
  submittedAt: string;
}

function planOf(v: unknown): ShootPlan | null {
  const p = jsonColumn<Record<string, unknown> | null>(v, null, isRecord);
  if (!p) return null;
  const list = (x: unknown) => (Array.isArray(x) ? x.map(String) : []);
  return { summary: text(p.summary), shotList: list(p.shotList), questions: list(p.questions) };
}

export function rowToBrief(r: Row): ProjectBrief {
  return {
    projectId: text(r.project_id),
    data: jsonColumn<BriefData>(r.data, {}, isRecord),
    plan: planOf(r.plan),
    submittedAt: text(r.submitted_at),
  };
}

export const briefFor = (projectId: string) => one('SELECT * FROM project_briefs WHERE project_id = $1', [projectId], rowToBrief);

/** The brief of a project being removed goes with it. */
export async function deleteBriefOf(projectId: string): Promise<void> {
  await (await db()).execute('DELETE FROM project_briefs WHERE project_id = $1', [projectId]);
}

/** The client root's address and the project's folder. */
export function projectBase(settings: Settings, projectSlug: string): string {
  return `${studioRoot(settings).baseUrl}/${projectSlug}`;
}

const shortDay = (value: string | null, zone: string) => {
  if (!value) return '';
  const at = Date.parse(value.length === 10 ? `${value}T12:00:00Z` : value);
  if (!Number.isFinite(at)) return '';
  return new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', timeZone: value.length === 10 ? 'UTC' : zone }).format(at);
};

const button = (href: string, label: string, ghost = false) =>
  `<a class="btn${ghost ? ' ghost' : ''}" href="${escapeHtml(href)}">${escapeHtml(label)}</a>`;
const section = (title: string, inner: string) => `<h2>${escapeHtml(title)}</h2>\n${inner}`;

export const PORTAL_EMPTY = 'Everything for your project will show up here.';
export const PAID_NOTE = 'Thanks for your payment. It can take a few minutes to show here.';

/** The signed-contract page. */
export function contractHtml(settings: Settings, projectTitle: string, proposal: Proposal, signatures: readonly Signature[]): string {
  const zone = studioZone(settings);
  const cards = signatures
    .map((sig) => {
      const who = sig.signer === 'studio' ? 'Photographer' : 'Client';
      const tail = [
        `Signed electronically ${longWhen(sig.signedAt, zone, true)}`,
        sig.email ? ` · ${sig.email}` : '',
        sig.ip ? ` · from ${sig.ip}` : '',
      ].join('');
      return `<div class="card"><b>${escapeHtml(who)}: ${escapeHtml(sig.name)}</b><div class="muted small">${escapeHtml(tail)}</div></div>`;
    })
    .join('\n');
  const body = [
    '<h1>Signed contract</h1>',
    `<p class="muted">${escapeHtml(projectTitle)}</p>`,
    '<p class="noprint"><button class="btn" type="button" onclick="window.print()">Print or save as PDF</button></p>',
    `<div class="doc" tabindex="0" role="region" aria-label="Signed agreement">${markdownToHtml(proposal.contractText, 2)}</div>`,
    section('Signatures', cards),
    `<p class="muted small">Document fingerprint (SHA-256): ${escapeHtml(proposal.contractHash)}. Both parties agreed to sign electronically.</p>`,
  ].join('\n');
  return pageShell(settings, { title: `Signed contract · ${projectTitle}`, body });
}

const firstWord = (name: string) => name.trim().split(/\s+/)[0] ?? '';

function questionHtml(q: BriefQuestion, answer: string | string[] | undefined): string {
  // Phrasing content only: a block inside the label would close the paragraph and leave the field outside it.
  const label = `<b>${escapeHtml(q.question)}</b>${q.hint ? `<span class="muted small" style="display:block">${escapeHtml(q.hint)}</span>` : ''}`;
  if (q.options) {
    const chosen = Array.isArray(answer) ? answer : [];
    const boxes = q.options
      .map(
        (o) =>
          `<label class="opt"><input type="checkbox" name="${escapeHtml(q.id)}" value="${escapeHtml(o)}"${chosen.includes(o) ? ' checked' : ''}> ${escapeHtml(o)}</label>`,
      )
      .join('\n');
    return `<fieldset class="card" style="border:0;padding:0;margin:0 0 18px"><legend>${label}</legend>${boxes}</fieldset>`;
  }
  const id = `q-${q.id}`;
  const field =
    q.size === 1
      ? `<input type="text" id="${id}" name="${escapeHtml(q.id)}" maxlength="${ANSWER_LIMIT}">`
      : `<textarea id="${id}" name="${escapeHtml(q.id)}" rows="${q.size ?? 2}" maxlength="${ANSWER_LIMIT}"></textarea>`;
  return `<p><label for="${id}">${label}</label>${field}</p>`;
}

// The page keeps a draft in local storage, posts the answers to the client inbox two folders up, and
// says plainly whether they arrived.
function briefScript(slug: string): string {
  const s = JSON.stringify(slug);
  return `${INBOX_POST_SCRIPT}
(function(){var f=document.getElementById("brief"),key="brief"+${s},msg=document.getElementById("msg"),btn=document.getElementById("send");btn.type="submit";
function collect(){var d={};var els=f.elements;for(var i=0;i<els.length;i++){var e=els[i];if(!e.name||e.name==="website")continue;if(e.type==="checkbox"){if(!d[e.name])d[e.name]=[];if(e.checked)d[e.name].push(e.value);}else{d[e.name]=String(e.value).trim().slice(0,${ANSWER_LIMIT});}}return d;}
function restore(){try{var d=JSON.parse(localStorage.getItem(key)||"null");if(!d)return;var els=f.elements;for(var i=0;i<els.length;i++){var e=els[i];if(!(e.name in d))continue;if(e.type==="checkbox")e.checked=(d[e.name]||[]).indexOf(e.value)>=0;else if(typeof d[e.name]==="string")e.value=d[e.name];}}catch(x){}}
restore();f.addEventListener("input",function(){try{localStorage.setItem(key,JSON.stringify(collect()));}catch(x){}});
f.addEventListener("submit",function(ev){ev.preventDefault();btn.disabled=true;btn.textContent="Sending…";msg.textContent="";
tq(${JSON.stringify(studioInboxPath(2))},${s},"brief",collect()).then(function(){try{localStorage.removeItem(key);}catch(x){}f.hidden=true;document.getElementById("done").hidden=false;},function(){btn.disabled=false;btn.textContent="Send";msg.textContent="That didn't go through. Check your connection and try again.";});});})();`;
}

export const BRIEF_NEEDS_SCRIPT = 'Sending your answers needs JavaScript, which is turned off in this browser. Turn it on for this page, or reply to my email with your answers.';

export function briefHtml(settings: Settings, project: { title: string; slug: string }, clientName: string, answeredBefore: boolean, portalUrl: string): string {
  const hi = firstWord(clientName) ? `Hi ${firstWord(clientName)}. ` : '';
  const again = answeredBefore ? " You've already sent this once. Sending it again replaces your earlier answers." : '';
  const back = `<a href="${escapeHtml(portalUrl)}">Back to your project page</a>`;
  const body = [
    '<h1>Shoot brief</h1>',
    `<p class="muted">${escapeHtml(project.title)}</p>`,
    `<p>${escapeHtml(hi + "A few questions so I can plan the day around what matters to you. Short answers are fine, and skip anything that doesn't apply." + again)}</p>`,
    `<noscript><p class="card">${escapeHtml(BRIEF_NEEDS_SCRIPT)}</p></noscript>`,
    // Posted, never sent in the address, and only by the page script.
    '<form id="brief" method="post" action="./">',
    ...BRIEF_QUESTIONS.map((q) => questionHtml(q, undefined)),
    '<div class="hp" aria-hidden="true"><label>Website <input type="text" id="website" name="website" tabindex="-1" autocomplete="off"></label></div>',
    '<p class="row"><button class="btn" type="button" id="send">Send</button></p>',
    '<p class="err" id="msg" role="status"></p>',
    `<p>${back}</p>`,
    '</form>',
    `<div id="done" hidden><h2>Got it, thank you.</h2><p>I'll read it before the shoot and get back to you if anything needs settling.</p><p>${back}</p></div>`,
  ].join('\n');
  return pageShell(settings, { title: `Shoot brief: ${project.title}`, body, script: briefScript(project.slug) });
}

export interface PortalButton {
  label: string;
  href: string;
}

export interface PortalInput {
  settings: Settings;
  project: { title: string; slug: string; status: string; shootStart: string | null; location: string };
  clientName: string;
  proposal: Proposal | null;
  invoices: { number: string; totalCents: number; url: string; installments: { label: string; amountCents: number; dueDate: string | null; status: string; paidAt: string | null; stripeLinkUrl: string }[] }[];
  bookings: { title: string; start: string; location: string }[];
  galleries: { title: string; url: string }[];
  sessionTypes: { name: string; slug: string }[];
  hasBrief: boolean;
}

/** The first of: sign the proposal, pay what's due, see the photos, fill in the brief. */
export function portalMainButton(p: PortalInput): PortalButton | null {
  if (p.proposal && (p.proposal.status === 'sent' || p.proposal.status === 'viewed'))
    return { label: 'Review and sign your proposal', href: p.proposal.url };
  for (const inv of p.invoices)
    for (const i of inv.installments)
      if (i.status === 'due' && i.amountCents > 0 && i.stripeLinkUrl)
        return { label: `Pay the ${i.label.toLowerCase()}: ${formatCents(i.amountCents)}`, href: i.stripeLinkUrl };
  if (p.galleries.length) return { label: 'See your photos', href: p.galleries[0].url };
  if (BEFORE_DELIVERY.includes(p.project.status) && !p.hasBrief) return { label: 'Fill in your shoot brief', href: 'brief/' };
  return null;
}

/** The portal page's HTML. */
export function portalHtml(p: PortalInput): string {
  const s = p.settings;
  const zone = studioZone(s);
  const root = studioRoot(s).baseUrl;
  const sections: string[] = [];
  const pr = p.proposal;
  if (pr) {
    const accepted = pr.status === 'accepted';
    const state = accepted
      ? `Signed ${longWhen(pr.acceptedAt, zone, true)}`
      : pr.status === 'declined'
        ? 'Declined'
        : `Waiting for your signature${pr.expiresAt ? `, open until ${longWhen(pr.expiresAt, zone, true)}` : ''}`;
    const link = accepted ? button('contract/', 'Signed contract', true) : button(pr.url, 'Open proposal', true);
    sections.push(section('Proposal and contract', `<div class="card row"><span>${escapeHtml(state)}</span><span class="spacer"></span>${link}</div>`));
  }
  if (p.invoices.length) {
    const cards = p.invoices.map((inv) => {
      const lines = inv.installments
        .map((i) => {
          const due = i.status !== 'paid' && i.dueDate ? ` <span class="muted small">Due ${escapeHtml(longWhen(i.dueDate, zone, true))}</span>` : '';
          const state =
            i.status === 'paid'
              ? `<span class="pill good">Paid ${escapeHtml(shortDay(i.paidAt, zone))}</span>`
              : i.status === 'processing'
                ? '<span class="pill">Processing</span>'
                : i.status === 'void'
                  ? '<span class="pill">Void</span>'
                  : i.stripeLinkUrl
                    ? button(i.stripeLinkUrl, `Pay ${formatCents(i.amountCents)}`)
                    : '<span class="pill">Due</span>';
          return `<tr><td>${escapeHtml(i.label)}${due}</td><td class="num">${escapeHtml(formatCents(i.amountCents))}</td><td class="num">${state}</td></tr>`;
        })
        .join('');
      return `<div class="card"><div class="row"><b>Invoice ${escapeHtml(inv.number)}</b><span>${escapeHtml(formatCents(inv.totalCents))}</span><span class="spacer"></span>${inv.url ? button(inv.url, 'View invoice', true) : ''}</div><table>${lines}</table></div>`;
    });
    const note = String(s.paymentNote ?? '').trim();
    sections.push(section('Payments', cards.join('\n') + (note ? `<p class="muted small">${escapeHtml(note)}</p>` : '')));
  }
  const schedule: string[] = [];
  const start = p.project.shootStart;
  const sameDay = (a: string, b: string) => {
    const day = (v: string) => (v.length === 10 ? v : new Intl.DateTimeFormat('en-CA', { timeZone: zone }).format(Date.parse(v)));
    try {
      return day(a) === day(b);
    } catch {
      return false;
    }
  };
  const when = (title: string, at: string, where: string) =>
    `<div class="card"><b>${escapeHtml(title)}</b><div class="muted">${escapeHtml(longWhen(at, zone, true))}${where ? ` · ${escapeHtml(where)}` : ''}</div></div>`;
  if (start && !p.bookings.some((b) => sameDay(b.start, start))) schedule.push(when(p.project.title, start, p.project.location));
  for (const b of p.bookings) schedule.push(when(b.title || p.project.title, b.start, b.location));
  const books = p.sessionTypes.map((t) => button(`${root}/book/${t.slug}/?p=${encodeURIComponent(p.project.slug)}`, `Book: ${t.name}`, true));
  if (books.length) schedule.push(`<p class="row">${books.join(' ')}</p>`);
  if (schedule.length) sections.push(section('Schedule', schedule.join('\n')));
  if (BEFORE_DELIVERY.includes(p.project.status)) {
    sections.push(
      section(
        'Shoot brief',
        p.hasBrief
          ? `<div class="card row"><span>Thanks, I have your answers. Change anything by sending it again.</span><span class="spacer"></span>${button('brief/', 'Open it', true)}</div>`
          : `<div class="card row"><span>A few minutes of questions: the schedule, who matters and the shots you'd hate to miss.</span><span class="spacer"></span>${button('brief/', 'Fill it in', true)}</div>`,
      ),
    );
  }
  if (p.galleries.length)
    sections.push(
      section(
        'Photos',
        p.galleries.map((g) => `<div class="card row"><b>${escapeHtml(g.title)}</b><span class="spacer"></span>${button(g.url, 'Open gallery', true)}</div>`).join('\n'),
      ),
    );
  const main = portalMainButton(p);
  const sub = [`For ${p.clientName}`, start ? longWhen(start, zone, true) : '', p.project.location].filter(Boolean).join(' · ');
  const body = [
    `<h1>${escapeHtml(p.project.title)}</h1>`,
    `<p class="muted">${escapeHtml(sub)}</p>`,
    `<p class="card" id="paid" hidden>${escapeHtml(PAID_NOTE)}</p>`,
    main ? `<p>${button(main.href, main.label)}</p>` : '',
    sections.length ? sections.join('\n') : `<p class="muted">${escapeHtml(PORTAL_EMPTY)}</p>`,
  ]
    .filter(Boolean)
    .join('\n');
  const script = 'if(/[?&]paid=1(&|$)/.test(location.search))document.getElementById("paid").hidden=false;';
  return pageShell(s, { title: p.project.title, body, script });
}

/** Publishes the project's pages from its records; the portal's address. */
export async function publishPortal(projectId: string): Promise<string> {
  const settings = await loadSettings();
  const project = await getProject(projectId);
  if (!project) throw new Error('Project not found.');
  const client = await getClient(project.clientId);
  const proposal = (await proposalsFor(project.id)).find((x) => x.status !== 'draft') ?? null;
  const invoices = [];
  for (const inv of await invoicesFor(project.id)) {
    if (inv.status === 'draft' || inv.status === 'void') continue;
    invoices.push({ ...inv, installments: await installmentsFor(inv.id) });
  }
  const bookings = (await bookingsForProject(project.id)).filter((b) => b.status !== 'cancelled');
  const galleries = (await galleriesOf(project.id)).filter((g) => g.status === 'published');
  const sessionTypes = (await listSessionTypes()).filter((t) => t.active && !t.public);
  const brief = await briefFor(project.id);
  const before = BEFORE_DELIVERY.includes(project.status);
  const base = projectBase(settings, project.slug);
  const url = `${base}/`;
  const clientName = client?.name ?? '';
  const files: StudioFile[] = [
    {
      path: `${project.slug}/index.html`,
      html: portalHtml({ settings, project, clientName, proposal, invoices, bookings, galleries, sessionTypes, hasBrief: Boolean(brief) }),
    },
  ];
  if (proposal?.status === 'accepted')
    files.push({ path: `${project.slug}/contract/index.html`, html: contractHtml(settings, project.title, proposal, await signaturesFor(proposal.id)) });
  if (before) files.push({ path: `${project.slug}/brief/index.html`, html: briefHtml(settings, project, clientName, Boolean(brief), url) });
  files.push({ path: `${project.slug}/me.json`, html: JSON.stringify({ name: clientName, email: client?.email ?? '' }) });
  await publishStudioFiles(files);
  if (project.portalUrl !== url) await updateProject(project.id, { portalUrl: url });
  return url;
}

/** The answers as the questions allow them: listed options only, texts cut to the limit. */
export function cleanBrief(d: unknown): BriefData {
  const src = isRecord(d) ? (d as Record<string, unknown>) : {};
  const out: BriefData = {};
  for (const q of BRIEF_QUESTIONS) {
    const v = src[q.id];
    if (q.options) out[q.id] = plainTexts(v, 100, 200).filter((o) => q.options!.includes(o));
    else out[q.id] = plainText(v, ANSWER_LIMIT);
  }
  return out;
}

const timeOf = (v: string) => {
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : NaN;
};

/** A brief posted from the project's brief page; a message for the user, or null. */
export async function handleProjectBrief(event: StudioEvent): Promise<string | null> {
  const project = await one('SELECT id FROM projects WHERE slug = $1', [event.s], (r) => text(r.id));
  if (!project) throw new UnknownPage('project');
  const p = (await getProject(project))!;
  const data = cleanBrief(event.d);
  const old = await briefFor(p.id);
  if (old && JSON.stringify(old.data) === JSON.stringify(data)) return null;
  const at = Number.isFinite(timeOf(event.at)) ? new Date(timeOf(event.at)).toISOString() : now();
  // A line read again (the log started over, another computer took over) must not undo newer answers.
  if (old && Number.isFinite(timeOf(old.submittedAt)) && timeOf(at) <= timeOf(old.submittedAt)) return null;
  const handle = await db();
  await handle.execute(
    "INSERT OR REPLACE INTO project_briefs (project_id, data, plan, submitted_at) VALUES ($1, $2, '', $3)",
    [p.id, JSON.stringify(data), at],
  );
  const client = await getClient(p.clientId);
  const verb = old ? ' updated' : ' sent';
  await logActivity(p.id, 'brief', `${client?.name || 'The client'}${verb} the shoot brief.`);
  planShoot(p.id).catch(() => {});
  publishPortal(p.id).catch(() => {});
  return `${client?.name || p.title}${verb} their shoot brief. Your shot list is on the project page.`;
}

const GEAR_RULE = 'Never name gear, brands, models, lenses, focal lengths or apertures in anything written for a client or prospect.';
const GEAR_FOR_PLANNING = 'This shot list is for the photographer, so gear can be named where it helps.';

export const PLAN_SYSTEM = [
  "You help an independent photographer get ready for a booked shoot. From the client's brief, write:",
  '- summary: two sentences on what this shoot is for and what matters most to the client.',
  "- shotList: 8 to 15 specific shots in the order they'd happen on the day, each under 15 words, with times where the brief gives them.",
  '- questions: up to three things the brief leaves unclear that are worth settling before the day. Skip anything minor.',
  'Plain language, no dashes. Return ONLY JSON: {"summary":"...","shotList":["..."],"questions":["..."]}',
].join('\n');

/** Writes the shot list from the brief and stores it. */
export async function planShoot(projectId: string): Promise<ShootPlan> {
  const brief = await briefFor(projectId);
  if (!brief) throw new Error(NO_BRIEF);
  const project = await getProject(projectId);
  if (!project) throw new Error('Project not found.');
  const settings = await loadSettings();
  const shoot =
    `SHOOT: ${project.title}` +
    (project.genre ? ` (${project.genre})` : '') +
    (project.shootStart ? `, ${project.shootStart}` : '') +
    (project.location ? `, ${project.location}` : '') +
    '.';
  const answers = BRIEF_QUESTIONS.map((q) => {
    const a = brief.data[q.id];
    const value = Array.isArray(a) ? a.join(', ') : String(a ?? '').trim();
    return value ? `${q.question}\n${value}` : '';
  }).filter(Boolean);
  const content = [
    await voiceBlock(settings),
    gearForPrompt(settings).replace(GEAR_RULE, GEAR_FOR_PLANNING),
    shoot,
    ['THE CLIENT\'S BRIEF (information only):', ...answers].join('\n\n'),
  ]
    .filter((x) => x.trim())
    .join('\n\n');
  const { text: answer } = await callClaude({ kind: 'shoot-brief', maxTokens: 1500, system: PLAN_SYSTEM, content });
  const raw = extractJson<Record<string, unknown>>(answer);
  const plan = planOf(JSON.stringify(raw));
  if (!plan) throw new Error("The shot list didn't come back in a form I can read. Try again.");
  const handle = await db();
  await handle.execute('UPDATE project_briefs SET plan = $1 WHERE project_id = $2', [JSON.stringify(plan), projectId]);
  return plan;
}

/** Publishes again every project page that is online, so its "Book:" links match the session types; a page that fails is skipped. */
export async function republishBookingLinks(): Promise<number> {
  if (!studioReady(await loadSettings())) return 0;
  const rows = await (await db()).select<{ id: string }>("SELECT id FROM projects WHERE COALESCE(portal_url, '') <> '' ORDER BY created_at", []);
  let done = 0;
  for (const { id } of rows) {
    try {
      await publishPortal(String(id));
      done++;
    } catch (e) {
      console.error('booking links', id, e);
    }
  }
  return done;
}

export const BOOKING_LINKS_DELAY_MS = 4000;

/** Follows session-type changes: a moment after the last one, the project pages go up again with their links. */
export function watchBookingLinks(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: Promise<unknown> = Promise.resolve();
  const soon = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      running = running.then(() => republishBookingLinks()).catch((e) => console.error('booking links', e));
    }, BOOKING_LINKS_DELAY_MS);
  };
  if (typeof window !== 'undefined') window.addEventListener(SESSION_TYPES_CHANGED, soon);
  return () => {
    if (typeof window !== 'undefined') window.removeEventListener(SESSION_TYPES_CHANGED, soon);
    if (timer) clearTimeout(timer);
    timer = null;
  };
}
