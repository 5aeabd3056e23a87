// The booking-request form on the photographer's site (a page and an embed script), and the requests
// that come back through the studio log, from that form or from the photographer's Elementor forms.

import { GENRES } from '../leads/catalogs';
import {
  INBOX_POST_SCRIPT,
  STUDIO_FOLDER,
  THEME_DEFAULTS,
  escapeHtml,
  mainButton,
  pageShell,
  publishStudioFiles,
  studioReady,
  studioRoot,
  themeOf,
  type StudioEvent,
} from '../publish';
import { SESSION_TYPES_CHANGED, bookingUrl, busyTimes, callType, spanLabel, zoned } from '../schedule/index';
import { db, transaction } from '../store';
import { loadSettings, onSettings, saveSettings, type Settings } from '../store/settings';
import { fireTrigger } from './emails';
import { activityWrite, findClientByEmail, newClient, newProject } from './records';
import { formatWhen, studioZone, todayIn } from '../kit/when';
import { one } from '../store/rows';
import { clientTime } from '../publish/index';

export const INQUIRY_FOLDER = 'inquire';
export const DEFAULT_TITLE = 'Book a shoot';
export const DEFAULT_INTRO = "Tell me what you're planning. Late nights and multi-day events are fine. I'll get back to you within a day.";
export const DEFAULT_KINDS: readonly string[] = ['events', 'nightlife', 'concerts', 'portraits', 'fashion', 'cosplay', 'brands'];
export const INQUIRY_USES: readonly string[] = [
  'Social media',
  'Website',
  'Press and promotion',
  'Sponsors and partners',
  'Prints or an album',
  'Something else',
];
export const NO_HOSTING = 'Set up hosting first (Settings → Hosting).';
const SEEN_KEPT = 1000;
const MAX_SPAN_MS = 14 * 86_400_000;
const CLASH_HOURS = 4;

export interface InquiryRequest {
  ref: string;
  source: 'form' | 'elementor';
  formName: string;
  name: string;
  email: string;
  phone: string;
  kinds: string[];
  uses: string[];
  title: string;
  start: string | null;
  end: string | null;
  allDay: boolean;
  where: string;
  budget: string;
  heard: string;
  notes: string;
  extra: string[];
}

// ---- the page and the embed ----

export function inquiryUrl(s: Settings): string {
  return `${studioRoot(s).baseUrl}/${INQUIRY_FOLDER}/`;
}

export function inquiryEmbedCode(s: Settings): string {
  return `<div id="tq-inquiry"></div>\n<script src="${inquiryUrl(s)}embed.js"></script>`;
}

export const inquiryTitle = (s: Settings) => String(s.inquiryTitle ?? '').trim() || DEFAULT_TITLE;
const inquiryIntro = (s: Settings) => String(s.inquiryIntro ?? '').trim() || DEFAULT_INTRO;

/** The genre ids offered: the chosen ones that exist, else the default list. */
export function offeredKinds(s: Settings): string[] {
  const chosen = (Array.isArray(s.inquiryKinds) ? s.inquiryKinds : []).map(String).filter((id) => GENRES.some((g) => g.id === id));
  return chosen.length ? chosen : [...DEFAULT_KINDS];
}

const genreLabel = (id: string) => (id === 'other' ? 'Something else' : (GENRES.find((g) => g.id === id)?.label ?? id));

/** "Mountain Standard Time", or the zone id with blanks when the platform has no name for it. */
export function zoneLongName(zone: string, at = Date.now()): string {
  try {
    const name = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'long' })
      .formatToParts(at)
      .find((p) => p.type === 'timeZoneName')?.value;
    if (name && !/^GMT[+-]/.test(name)) return name;
  } catch {
    // an unknown zone falls through to its id
  }
  return zone.replace(/_/g, ' ');
}

export function inquiryFormCss(s: Settings): string {
  const theme = themeOf(s);
  const btn = mainButton(theme);
  const radius = theme.btnRadius ?? 99;
  const tok = <K extends keyof typeof THEME_DEFAULTS>(k: K) => theme[k] ?? THEME_DEFAULTS[k];
  // The page frame styles the other fields; time fields get the same look here.
  return `.tq-form input[type=time]{width:100%;font:inherit;color:var(--ink);background:${tok('fieldBg')};border:1px solid ${tok('fieldBorder')};border-radius:${tok('fieldRadius')}px;padding:${tok('fieldPadY')}px ${tok('fieldPadX')}px}
.tq-form .q{margin:0 0 22px}
.tq-form .q>b{display:block;margin:0 0 8px}
.tq-form label.l{display:block;margin:10px 0 4px;font-size:14px;color:var(--muted)}
.tq-form .chips{display:flex;flex-wrap:wrap;gap:8px}
.tq-form .chip{position:relative;display:inline-flex;align-items:center;border:1px solid var(--line);border-radius:${radius}px;padding:7px 14px;cursor:pointer;user-select:none;background:var(--card)}
.tq-form .chip input{position:absolute;opacity:0;width:1px;height:1px;margin:0}
.tq-form .chip:has(input:checked){background:${btn.bg};color:${btn.color};border-color:transparent}
.tq-form .chip:has(input:focus-visible){outline:2px solid var(--accent);outline-offset:2px}
.tq-form .check{display:flex;gap:8px;align-items:center;margin:6px 0;cursor:pointer}
.tq-form .two{display:grid;grid-template-columns:1fr 1fr;gap:12px}
.tq-form .hidden,.tq-form.hidden,#tq-done.hidden{display:none}
#tq-done h2{margin-top:0}
.tq-form .err{min-height:1.4em;margin:10px 0 0}
@media (max-width:520px){.tq-form .two{grid-template-columns:1fr}}
body.embed header.top,body.embed .tq-head,body.embed footer{display:none}
body.embed main{padding:8px 4px}
.tq-body.embed{padding:20px;border-radius:${tok('radius')}px}`;
}

function chips(name: string, items: readonly { value: string; label: string }[]): string {
  return `<div class="chips">${items
    .map((i) => `<label class="chip"><input type="checkbox" name="${name}" value="${escapeHtml(i.value)}"><span>${escapeHtml(i.label)}</span></label>`)
    .join('')}</div>`;
}

/** The form both the page and the embed show. */
export function inquiryFormHtml(s: Settings): string {
  const zone = studioZone(s);
  const kinds = offeredKinds(s).map((id) => ({ value: id, label: genreLabel(id) }));
  kinds.push({ value: 'other', label: 'Something else' });
  const budgets = (Array.isArray(s.ostrelBudgetOptions) ? s.ostrelBudgetOptions : []).map(String).filter((b) => b.trim());
  const budget = budgets.length
    ? `<div class="q"><label class="l" for="tq-budget">Budget</label><select id="tq-budget"><option value="">I'd rather not say</option>${budgets
        .map((b) => `<option>${escapeHtml(b)}</option>`)
        .join('')}<option>Not sure yet</option></select></div>`
    : '';
  return `<div class="tq-head"><h1>${escapeHtml(inquiryTitle(s))}</h1>
<p class="muted">${escapeHtml(inquiryIntro(s))}</p></div>
<div id="tq-done" class="hidden"></div>
<form class="tq-form" id="tq-form" method="post" novalidate>
<div class="q"><b>What would you like photographed?</b>${chips('kind', kinds)}</div>
<div class="q"><label class="l" for="tq-title">Event or business name</label><input type="text" id="tq-title" placeholder="Velvet Room Fridays at the Lark Lounge"></div>
<div class="q"><b>When is it?</b>
<label class="check"><input type="checkbox" id="tq-notset"> The date isn't set yet</label>
<div id="tq-when">
<p class="small muted">Times are in ${escapeHtml(zoneLongName(zone))}. Going past midnight? Just pick the end time.</p>
<div class="two"><div><label class="l" for="tq-date">Date</label><input type="date" id="tq-date"></div>
<div><label class="l" for="tq-start">Starts</label><input type="time" id="tq-start"></div></div>
<label class="check"><input type="checkbox" id="tq-multi"> It runs more than one day</label>
<div class="two"><div id="tq-lastbox" class="hidden"><label class="l" for="tq-last">Last day</label><input type="date" id="tq-last"></div>
<div><label class="l" for="tq-end">Ends</label><input type="time" id="tq-end"></div></div>
</div></div>
<div class="q"><label class="l" for="tq-where">Where</label><input type="text" id="tq-where" placeholder="Venue, address or city"></div>
<div class="q"><b>What are the photos for?</b>${chips('use', INQUIRY_USES.map((u) => ({ value: u, label: u })))}</div>
${budget}
<div class="q"><div class="two"><div><label class="l" for="tq-name">Your name</label><input type="text" id="tq-name" autocomplete="name"></div>
<div><label class="l" for="tq-email">Email</label><input type="email" id="tq-email" autocomplete="email"></div></div>
<label class="l" for="tq-phone">Phone</label><input type="tel" id="tq-phone" autocomplete="tel"></div>
<div class="q"><label class="l" for="tq-notes">Anything else I should know?</label><textarea id="tq-notes" rows="4" placeholder="The vibe, must-get moments, how many people, links to past events"></textarea></div>
<div class="q"><label class="l" for="tq-heard">How did you find me?</label><input type="text" id="tq-heard"></div>
<input type="text" id="website" name="website" class="hp" tabindex="-1" autocomplete="off" aria-hidden="true">
<button type="button" class="btn" id="tq-send">Send request</button>
<p class="err" id="tq-err" role="alert"></p>
</form>`;
}

// Runs against the page's document or the embed's shadow root; `cfg` holds the inbox address, the zone
// and the call booking address.
const FORM_SCRIPT = `function tqForm(root,cfg,embedded){
var $=function(id){return root.getElementById(id);};
var form=$("tq-form");if(!form)return;$("tq-send").type="submit";
var loaded=Date.now(),DAY=86400000;
function parts(ms){var o={};new Intl.DateTimeFormat("en-US",{timeZone:cfg.zone,hourCycle:"h23",year:"numeric",month:"2-digit",day:"2-digit",hour:"2-digit",minute:"2-digit",second:"2-digit"}).formatToParts(new Date(ms)).forEach(function(p){o[p.type]=p.value;});return o;}
function offset(ms){var w=Math.floor(ms/1000)*1000,o=parts(w);return Date.UTC(+o.year,o.month-1,+o.day,o.hour%24,+o.minute,+o.second)-w;}
function zoned(date,time){var d=date.split("-"),t=time.split(":");var c=Date.UTC(+d[0],d[1]-1,+d[2],+t[0],+t[1]);var b=offset(c-DAY),a=offset(c+DAY);if(offset(c-b)===b)return c-b;if(offset(c-a)===a)return c-a;return c-b;}
function today(){var o=parts(Date.now());return o.year+"-"+o.month+"-"+o.day;}
function nextDate(date){var d=date.split("-");return new Date(Date.UTC(+d[0],d[1]-1,+d[2]+1,12)).toISOString().slice(0,10);}
function iso(ms){return new Date(ms).toISOString();}
function val(id){var e=$(id);return e?String(e.value||"").trim():"";}
function cut(t,n){return t.slice(0,n);}
function checked(name){return Array.prototype.slice.call(root.querySelectorAll('input[name="'+name+'"]:checked')).map(function(e){return e.value;});}
var min=today();$("tq-date").min=min;$("tq-last").min=min;
function height(){if(window.parent!==window){try{window.parent.postMessage({tqHeight:document.documentElement.scrollHeight},"*");}catch(e){}}}
function sync(){var off=$("tq-notset").checked;$("tq-when").className=off?"hidden":"";$("tq-lastbox").className=$("tq-multi").checked?"":"hidden";height();}
var err=$("tq-err");
function fail(t){err.textContent=t;height();}
form.addEventListener("input",function(){err.textContent="";sync();});
form.addEventListener("change",sync);
function span(){
if($("tq-notset").checked)return{start:null,end:null,allDay:false};
var date=val("tq-date");if(!date)return null;
var st=val("tq-start"),et=val("tq-end"),multi=$("tq-multi").checked,last=val("tq-last");
var start=zoned(date,st||"12:00");
if(!st||!et)return{start:iso(start),end:null,allDay:!st};
var many=multi&&last&&last!==date;
var end=zoned(many?last:date,et);
if(!many&&end<=start)end=zoned(nextDate(date),et);
return{start:iso(start),end:iso(end),allDay:false};}
function id(){var a="abcdefghijklmnopqrstuvwxyz0123456789",out="",b=new Uint8Array(10);crypto.getRandomValues(b);for(var i=0;i<10;i++)out+=a[b[i]%36];return out;}
form.addEventListener("submit",function(ev){ev.preventDefault();
var kinds=checked("kind");if(!kinds.length)return fail("Pick what you'd like photographed.");
var when=span();if(!when)return fail("Pick a date, or tick that it isn't set yet.");
if(when.start&&when.end&&Date.parse(when.end)<=Date.parse(when.start))return fail("The end has to come after the start.");
var name=val("tq-name"),email=val("tq-email");
if(!name||!/^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$/.test(email))return fail("Add your name and email so I can get back to you.");
if(Date.now()-loaded<3000)return fail("One more second, then send it again.");
var btn=$("tq-send");btn.disabled=true;btn.textContent="Sending…";
var data={id:id(),kinds:kinds,title:cut(val("tq-title"),160),start:when.start,end:when.end,allDay:when.allDay,where:cut(val("tq-where"),240),uses:checked("use"),budget:val("tq-budget"),name:cut(name,120),email:cut(email,160),phone:cut(val("tq-phone"),40),heard:cut(val("tq-heard"),160),notes:cut(val("tq-notes"),3000),page:cut(embedded?location.href:(document.referrer||""),300)};
tq(cfg.inbox,"inquiry","inquire",data,$("website")?$("website").value:"").then(function(){
var done=$("tq-done");done.textContent="";
var h=document.createElement("h2");h.textContent="Got it, thank you.";done.appendChild(h);
var p=document.createElement("p");p.textContent="You'll hear from me soon, usually the same day. I just sent a copy to "+email.replace(/</g,"")+".";done.appendChild(p);
if(cfg.call){var c=document.createElement("p");c.appendChild(document.createTextNode("Rather talk it through? "));var a=document.createElement("a");a.href=cfg.call;a.target="_top";a.textContent="Pick a time for a quick call.";c.appendChild(a);done.appendChild(c);}
form.className="tq-form hidden";done.className="card";height();
},function(){btn.disabled=false;btn.textContent="Send request";fail("That didn't go through. Check your connection and try again, or email me directly.");});});
if(!embedded&&window.parent!==window){document.body.classList.add("embed");}
sync();window.addEventListener("load",height);window.addEventListener("resize",height);}
`;

/** JSON that is safe inside a script element. */
const scriptJson = (value: unknown) => JSON.stringify(value).replace(/</g, '\\u003c');

interface FormData {
  inbox: string;
  zone: string;
  call: string;
}

async function formData(s: Settings): Promise<FormData> {
  const type = await callType();
  return {
    inbox: `${studioRoot(s).baseUrl}/${STUDIO_FOLDER}/c.php`,
    zone: studioZone(s),
    call: type ? bookingUrl(s, type) : '',
  };
}

function footerName(s: Settings): string {
  return String(s.businessName || '').trim() || String(s.fromName || '').trim() || 'me';
}

export const INQUIRY_NEEDS_SCRIPT = 'Sending this form needs JavaScript, which is turned off in this browser. Turn it on for this page, or email me.';

export function inquiryPageHtml(s: Settings, data: FormData): string {
  return pageShell(s, {
    title: inquiryTitle(s),
    body: `<noscript><p class="card">${escapeHtml(INQUIRY_NEEDS_SCRIPT)}</p></noscript>\n${inquiryFormHtml(s)}`,
    extraHead: `<meta name="robots" content="noindex">\n<style>${inquiryFormCss(s)}</style>`,
    footerNote: `What you send here goes only to ${escapeHtml(footerName(s))}.`,
    script: `${INBOX_POST_SCRIPT}${FORM_SCRIPT}tqForm(document,${scriptJson(data)},false);`,
  });
}

/** The page frame's styles for a shadow root: every style block of an empty page, rewritten for the host. */
export function embedCss(s: Settings): string {
  const shell = pageShell(s, { title: '', body: '', extraHead: `<style>${inquiryFormCss(s)}</style>` });
  const blocks = [...shell.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]);
  const css = blocks
    .join('\n')
    .replace(/:root/g, ':host')
    .replace(/(^|[^-\w])body\.embed/g, '$1.tq-body.embed')
    .replace(/(^|[\s}])body\{/g, '$1.tq-body{');
  return `:host{display:block}\n${css}`;
}

export function inquiryEmbedJs(s: Settings, data: FormData): string {
  const font = String(s.snapshotFontCss ?? '').trim();
  return `/* ${inquiryTitle(s).replace(/\*\//g, '* /')}: booking form from TOLVANDREKSA */
(function(){
var host=document.getElementById("tq-inquiry");
if(!host||host.shadowRoot||host.childNodes.length)return;
var font=${scriptJson(font)};
if(font&&!document.querySelector("link[data-tq-font]")){var l=document.createElement("link");l.rel="stylesheet";l.href=font;l.setAttribute("data-tq-font","");document.head.appendChild(l);}
var root=host.attachShadow({mode:"open"});
root.innerHTML="<style>"+${scriptJson(embedCss(s))}+"</style><div class=\\"tq-body embed\\">"+${scriptJson(inquiryFormHtml(s))}+"</div>";
${INBOX_POST_SCRIPT}${FORM_SCRIPT}tqForm(root,${scriptJson(data)},true);
})();
`;
}

/** Length, ":" and the base-36 value of h = h × 33 + code over the text, from 5381, as unsigned 32 bits. */
export function fingerprint(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return `${text.length}:${h.toString(36)}`;
}

async function buildFiles(s: Settings) {
  const data = await formData(s);
  const page = inquiryPageHtml(s, data);
  const script = inquiryEmbedJs(s, data);
  return {
    files: [
      { path: `${INQUIRY_FOLDER}/index.html`, html: page },
      { path: `${INQUIRY_FOLDER}/embed.js`, html: script },
    ],
    print: fingerprint(page + script),
  };
}

/** Publishes the page and the embed script; the form's address. */
export async function publishInquiryForm(): Promise<string> {
  const s = await loadSettings();
  if (!studioReady(s)) throw new Error(NO_HOSTING);
  const { files, print } = await buildFiles(s);
  await publishStudioFiles(files);
  await saveSettings({ inquiryPublished: String(s.inquiryPublished || '') || new Date().toISOString(), inquiryPrint: print });
  return inquiryUrl(s);
}

/** Republishes a published form when what it shows has changed; true when it did. */
export async function refreshInquiryForm(): Promise<boolean> {
  const s = await loadSettings();
  if (!String(s.inquiryPublished || '') || !studioReady(s)) return false;
  const { files, print } = await buildFiles(s);
  if (print === s.inquiryPrint) return false;
  await publishStudioFiles(files);
  await saveSettings({ inquiryPrint: print });
  return true;
}

export const REFRESH_DELAY_MS = 4000;
let timer: ReturnType<typeof setTimeout> | null = null;
let refreshing = false;

/** Restarts the short wait after which a published form is brought up to date. */
export function refreshInquiryFormSoon(): void {
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    if (refreshing) return refreshInquiryFormSoon();
    refreshing = true;
    refreshInquiryForm()
      .catch((e) => console.error('website form refresh', e))
      .finally(() => {
        refreshing = false;
      });
  }, REFRESH_DELAY_MS);
}

/** Follows settings saves and session-type changes; answers the function that stops it. */
export function watchInquiryForm(): () => void {
  const off = onSettings(() => refreshInquiryFormSoon());
  const onTypes = () => refreshInquiryFormSoon();
  if (typeof window !== 'undefined') window.addEventListener(SESSION_TYPES_CHANGED, onTypes);
  return () => {
    off();
    if (typeof window !== 'undefined') window.removeEventListener(SESSION_TYPES_CHANGED, onTypes);
    if (timer) clearTimeout(timer);
    timer = null;
  };
}

// ---- reading requests ----

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const clip = (v: unknown, n: number) => (typeof v === 'string' || typeof v === 'number' ? String(v).trim().slice(0, n) : '');
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const isEmail = (v: string) => EMAIL.test(v);

function textOf(v: unknown): string {
  if (Array.isArray(v)) return v.map(textOf).filter(Boolean).join(', ');
  if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') return String(v).trim();
  return '';
}

/** Genre ids of a kind text: each comma-separated piece to the first genre it names, else "other". */
export function kindsOf(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(',')) {
    const piece = raw.trim().toLowerCase();
    if (!piece) continue;
    const g = GENRES.find((x) => x.label.toLowerCase().includes(piece) || piece.includes(x.id));
    const id = g ? g.id : 'other';
    if (!out.includes(id)) out.push(id);
  }
  return out;
}

/** "YYYY-MM-DD" of a date text: year-month-day, US month/day/year, else whatever the platform reads. */
export function readDate(text: string): string | null {
  const t = text.trim();
  const pad = (n: number) => String(n).padStart(2, '0');
  const valid = (y: number, m: number, d: number) => {
    const at = new Date(Date.UTC(y, m - 1, d));
    return at.getUTCFullYear() === y && at.getUTCMonth() === m - 1 && at.getUTCDate() === d ? `${y}-${pad(m)}-${pad(d)}` : null;
  };
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(t);
  if (m) return valid(+m[1], +m[2], +m[3]);
  m = /^(\d{1,2})\/(\d{1,2})\/(\d{2}|\d{4})\b/.exec(t);
  if (m) return valid(m[3].length === 2 ? 2000 + +m[3] : +m[3], +m[1], +m[2]);
  // The platform reads a written-out date as local midnight: its day is the local one, never the UTC one.
  const at = new Date(Date.parse(t));
  return Number.isFinite(at.getTime()) ? `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}` : null;
}

/** "HH:MM" of "7:30 pm", "19:30" and the like; null when there is no time in it. */
export function readTime(text: string): string | null {
  const m = /(\d{1,2}):(\d{2})\s*([ap])?/i.exec(text);
  if (!m) return null;
  let h = +m[1];
  const min = +m[2];
  const half = m[3]?.toLowerCase();
  if (half === 'p' && h < 12) h += 12;
  if (half === 'a' && h === 12) h = 0;
  if (h > 23 || min > 59) return null;
  return `${String(h).padStart(2, '0')}:${String(min).padStart(2, '0')}`;
}

const instantAt = (date: string, time: string, zone: string) => {
  const [y, m, d] = date.split('-').map(Number);
  return zoned(y, m, d, time, zone);
};
const dayAfter = (date: string) => new Date(Date.parse(`${date}T12:00:00Z`) + 86_400_000).toISOString().slice(0, 10);

interface Entry {
  key: string;
  label: string;
  value: string;
  used: boolean;
}

const SKIPPED_KEYS = new Set(['date', 'time', 'page url', 'user agent', 'remote ip', 'powered by', 'form_id', 'form_name', 'referer_title', 'queried_id']);

function elementorEntries(el: Record<string, unknown>): { entries: Entry[]; formName: string } {
  const entries: Entry[] = [];
  if (isRecord(el.fields)) {
    for (const [fieldKey, f] of Object.entries(el.fields)) {
      if (!isRecord(f)) continue;
      const title = textOf(f.title);
      const value = textOf(f.value) || textOf(f.raw_value);
      if (!value) continue;
      entries.push({ key: `${fieldKey} ${title}`.toLowerCase(), label: title || fieldKey, value, used: false });
    }
    return { entries, formName: isRecord(el.form) ? textOf(el.form.name) : '' };
  }
  for (const [key, v] of Object.entries(el)) {
    if (SKIPPED_KEYS.has(key.toLowerCase())) continue;
    const value = textOf(v);
    if (value) entries.push({ key: key.toLowerCase(), label: key, value, used: false });
  }
  return { entries, formName: textOf(el.form_name) };
}

// "tel" and "cell" only as words, so "Tell me about…" and "Hotel" stay notes and places; "Last day" is
// the end date, not a last name.
const PHONE = /phone|mobile|(?:^|[^a-z])(?:tel|cell)(?:[^a-z]|$)/;
const END_DATE = /(end|last|to)[ _-]?(date|day)/;

/** A request of an Elementor form, read by its field labels. */
export function readElementor(el: Record<string, unknown>, zone: string): InquiryRequest {
  const { entries, formName } = elementorEntries(el);
  const take = (pattern: RegExp, not?: RegExp): string => {
    const e = entries.find((x) => !x.used && pattern.test(x.key) && !(not && not.test(x.key)));
    if (!e) return '';
    e.used = true;
    return e.value;
  };
  let email = take(/e-?mail/);
  if (!email) {
    const e = entries.find((x) => !x.used && isEmail(x.value));
    if (e) (e.used = true), (email = e.value);
  }
  const first = take(/first|fname|given/);
  const last = take(/last|lname|surname|family/, END_DATE);
  const name = [first, last].filter(Boolean).join(' ') || take(/name/, /business|company|event|venue|brand|organi/);
  const phone = take(PHONE);
  const endDateText = take(END_DATE);
  const dateText = take(/date|day|when/, /update/);
  const endTimeText = take(/(end|finish|until)[ _-]?time|time[ _-]?(end|out)/);
  const startTimeText = take(/time|start/);
  const where = take(/where|location|venue|address|city/);
  const budget = take(/budget|price|spend/);
  const heard = take(/hear|found|referr|source/);
  const kindText = take(/type|kind|genre|service|shoot|photograph|category|interest/);
  const title = take(/event|business|company|brand|organi|project[ _-]?name/);
  const usesText = take(/\buses?\b|purpose|photos for/);
  const message = take(/message|note|detail|describe|tell|comment|about|project/);

  const kinds = kindsOf(kindText);
  const date = dateText ? readDate(dateText) : null;
  const startTime = startTimeText ? readTime(startTimeText) : null;
  const endTime = endTimeText ? readTime(endTimeText) : null;
  let start: string | null = null;
  let end: string | null = null;
  if (date) {
    const s = instantAt(date, startTime ?? '12:00', zone);
    start = new Date(s).toISOString();
    if (startTime && endTime) {
      const endDate = (endDateText && readDate(endDateText)) || date;
      let e = instantAt(endDate, endTime, zone);
      if (endDate === date && e <= s) e = instantAt(dayAfter(date), endTime, zone);
      end = new Date(e).toISOString();
    }
  }
  const notes = kinds.includes('other') && kindText ? `They asked about: ${kindText}${message ? `\n${message}` : ''}` : message;
  // The request's own content names it, so a webhook that posts the same form again is recognised.
  const ref = 'el' + fingerprint([email.toLowerCase(), formName, ...entries.map((e) => `${e.label}=${e.value}`)].join('\n')).replace(':', '');
  return {
    ref,
    source: 'elementor',
    formName,
    name,
    email,
    phone,
    kinds,
    uses: usesText
      .split(',')
      .map((u) => u.trim())
      .filter(Boolean),
    title,
    start,
    end,
    allDay: Boolean(date) && !startTime,
    where,
    budget,
    heard,
    notes,
    extra: entries.filter((e) => !e.used).map((e) => `${e.label}: ${e.value}`),
  };
}

const texts = (v: unknown, n: number) => (Array.isArray(v) ? v.map((x) => clip(x, 80)).filter(Boolean).slice(0, n) : []);

/** A request of the own form, each field trimmed and cut. */
export function readOwnForm(d: Record<string, unknown>, at: string): InquiryRequest {
  const kinds: string[] = [];
  for (const k of texts(d.kinds, 8)) {
    const id = GENRES.some((g) => g.id === k) ? k : 'other';
    if (!kinds.includes(id)) kinds.push(id);
  }
  return {
    ref: clip(d.id, 20) || at,
    source: 'form',
    formName: '',
    name: clip(d.name, 120),
    email: clip(d.email, 160),
    phone: clip(d.phone, 40),
    kinds,
    uses: texts(d.uses, 8),
    title: clip(d.title, 160),
    start: clip(d.start, 40) || null,
    end: clip(d.end, 40) || null,
    allDay: d.allDay === true,
    where: clip(d.where, 240),
    budget: clip(d.budget, 80),
    heard: clip(d.heard, 160),
    notes: clip(d.notes, 3000),
    extra: [],
  };
}

// ---- handling a request ----

const parsed = (v: string | null) => {
  const t = clientTime(v);
  return Number.isFinite(t) ? t : null;
};

function dayOfEvent(at: string, zone: string): string {
  const t = Date.parse(at);
  if (!Number.isFinite(t)) return '';
  return new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone: zone }).format(t);
}

/** The id of a request's activity line: the request's own reference, which the line is found by. */
const requestLineId = (ref: string) => `request:${ref}`;

async function remember(ref: string): Promise<void> {
  const s = await loadSettings();
  const seen = (Array.isArray(s.inquirySeen) ? s.inquirySeen : []).map(String).filter((r) => r !== ref);
  seen.push(ref);
  await saveSettings({ inquirySeen: seen.slice(-SEEN_KEPT) });
}

// The sentence for the user and the project's activity line, when the calendar has something then.
async function clashPart(startMs: number, endMs: number | null, allDay: boolean, zone: string): Promise<{ text: string; line: string }> {
  let from = startMs;
  let to = endMs ?? startMs + CLASH_HOURS * 3_600_000;
  if (allDay) {
    const day = todayIn(zone, startMs);
    from = instantAt(day, '00:00', zone);
    to = from + 86_400_000;
  }
  try {
    const busy = await busyTimes(new Date(from).toISOString(), new Date(to).toISOString(), undefined, { allDay });
    if (!busy.length) return { text: '', line: '' };
    const spans: string[] = [];
    for (const b of busy) {
      const text = `${formatWhen(b.start, zone)} to ${formatWhen(b.end, zone)}`;
      if (!spans.includes(text)) spans.push(text);
      if (spans.length === 3) break;
    }
    return { text: ' Your calendar already has something then.', line: `Calendar clash: you already have something ${spans.join('; ')}.` };
  } catch {
    return { text: '', line: '' };
  }
}

export const WEBHOOK_SLUG = 'elementor';
export const WEBHOOK_AGENT = 'Elementor webhook';

/** A line that w.php wrote: its fixed slug and agent, the form under its own key. */
function fromWebhook(event: StudioEvent): boolean {
  const d = event.d;
  return event.s === WEBHOOK_SLUG && event.ua === WEBHOOK_AGENT && isRecord(d) && isRecord(d.elementor);
}

/** A request posted from the form or a webhook: a new inquiry in Clients; a message for the user, or null. */
export async function handleInquiry(event: StudioEvent): Promise<string | null> {
  const s = await loadSettings();
  const zone = studioZone(s);
  const d = isRecord(event.d) ? event.d : {};
  // Only w.php, which checks its token, writes the webhook's record; a post to the open inbox in its shape
  // is read as the form it claims not to be.
  const req = fromWebhook(event) ? readElementor(d.elementor as Record<string, unknown>, zone) : readOwnForm(d, String(event.at ?? ''));
  const email = req.email.toLowerCase().slice(0, 160);
  if (!isEmail(email)) return null;
  const name = (req.name || email.slice(0, email.indexOf('@'))).slice(0, 120);

  const ref = req.ref;
  if ((Array.isArray(s.inquirySeen) ? s.inquirySeen : []).map(String).includes(ref)) return null;
  const mark = `(request ${ref})`;
  // The request's line carries its reference in its id. Lines written before that end with the mark, after
  // the visitor's name and words of the program's own.
  const known = await one(
    "SELECT id FROM activity WHERE id = $1 OR (kind = 'inquiry' AND substr(text, -length($2)) = $2) LIMIT 1",
    [requestLineId(ref), ` ${mark}`],
    (r) => String(r.id),
  );
  if (known) {
    await remember(ref);
    return null;
  }

  const startMs = parsed(req.start);
  let endMs = startMs === null ? null : parsed(req.end);
  if (startMs === null || endMs === null || endMs <= startMs || endMs - startMs > MAX_SPAN_MS) endMs = null;
  const allDay = startMs !== null && req.allDay;
  const whenLabel =
    startMs === null
      ? 'date not set'
      : endMs !== null
        ? spanLabel(new Date(startMs).toISOString(), new Date(endMs).toISOString(), zone)
        : formatWhen(new Date(startMs).toISOString(), zone, false);

  const knownClient = await findClientByEmail(email);
  const made = knownClient ? null : newClient({ name, email, phone: req.phone });
  const client = knownClient ?? made!.client;
  const sourceLabel =
    req.source === 'elementor'
      ? `your website${req.formName ? ` (${req.formName} form)` : ''}`
      : "your website's booking form";
  const kindLabels = req.kinds.map(genreLabel);
  const lines = [
    `Request from ${sourceLabel}, ${dayOfEvent(event.at, zone) || dayOfEvent(new Date().toISOString(), zone)}.`,
    kindLabels.length ? `What: ${kindLabels.join(', ')}` : '',
    startMs !== null || req.source === 'form' ? `When: ${whenLabel}${allDay ? ' (no times given)' : ''}` : '',
    req.where ? `Where: ${req.where}` : '',
    req.uses.length ? `Photos for: ${req.uses.join(', ')}` : '',
    req.budget ? `Budget: ${req.budget}` : '',
    req.phone ? `Phone: ${req.phone}` : '',
    req.heard ? `Found you through: ${req.heard}` : '',
    ...req.extra,
  ].filter(Boolean);
  const notes = lines.join('\n') + (req.notes ? `\n\n${req.notes}` : '');
  const firstKind = req.kinds[0];
  const title = (req.title || (firstKind ? `${genreLabel(firstKind)}: ${name}` : `Inquiry from ${name}`)).slice(0, 160);
  const { project, writes } = newProject({
    clientId: client.id,
    title,
    genre: req.kinds.find((k) => k !== 'other') ?? '',
    status: 'inquiry',
    shootStart: startMs === null ? null : allDay ? todayIn(zone, startMs) : new Date(startMs).toISOString(),
    shootEnd: endMs === null ? null : new Date(endMs).toISOString(),
    location: req.where,
    notes,
  });
  const { text: clash, line: clashLine } = startMs === null ? { text: '', line: '' } : await clashPart(startMs, endMs, allDay, zone);
  const forWhen = startMs !== null ? ` for ${whenLabel}` : '';
  // The client, the project and the line that marks the request handled go in together.
  await transaction(await db(), [
    ...(made?.writes ?? []),
    ...writes,
    ...(clashLine ? [activityWrite(project.id, 'clash', clashLine)] : []),
    activityWrite(project.id, 'inquiry', `${name} sent a request from ${sourceLabel}${forWhen}.${clash} ${mark}`, requestLineId(ref)),
  ]);
  await remember(ref);
  let held: string | null = null;
  try {
    held = await fireTrigger('inquiry_received', { projectId: project.id }, { publicForm: true });
  } catch {
    // the request is in; the thank-you can be sent by hand
  }
  return `New request from ${name}: ${title}${startMs !== null ? `, ${whenLabel}` : ''}.${clash}${held ? ` ${held}` : ''}`;
}
