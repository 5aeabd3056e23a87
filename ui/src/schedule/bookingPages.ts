// The booking pages on the client site: one per active session type, each with a slots.json beside it
// holding the open times (calls and meetings) or the days already booked (shoots).

import { EMPTY_INDEX, INBOX_POST_SCRIPT, escapeHtml, markdownToHtml, pageShell, publishStudioFiles, studioInboxPath, studioReady } from '../publish/index';
import { loadSettings, now, onSettings, saveSettings, type Settings } from '../store';
import { WAY_NAMES, callWays, callWaysLabel } from './calls';
import { listSessionTypes, type SessionType } from './sessionTypes';
import { busyForSlots, openSlots } from './slots';
import { addDays, zonedDate } from '../kit/zones';

const DAY_MS = 86_400_000;
const NOT_READY = 'Set up hosting first (Settings → Hosting).';

/** "Open times refreshed for 2 session types." and the like. */
export const refreshedText = (verb: string) => (n: number) => `Open times ${verb} for ${n} session type${n === 1 ? '' : 's'}.`;

/** The call ways as one key, to tell when the pages need them again. */
export function callWaysKey(s: Settings): string {
  return `2:${callWays(s).join(',')}`;
}

const ymd = (d: { year: number; month: number; day: number }) =>
  `${d.year}-${String(d.month).padStart(2, '0')}-${String(d.day).padStart(2, '0')}`;

/** The days in the zone that busy intervals touch, from today on, sorted, each once. */
export function busyDays(busy: readonly { start: unknown; end: unknown }[], zone: string, at: number = Date.now()): string[] {
  const today = ymd(zonedDate(at, zone));
  const days = new Set<string>();
  for (const b of busy) {
    const s = typeof b?.start === 'string' ? Date.parse(b.start) : NaN;
    const e = typeof b?.end === 'string' ? Date.parse(b.end) : NaN;
    if (!Number.isFinite(s) || !Number.isFinite(e)) continue;
    // Walked by calendar date, not in steps of 24 hours, so a short day at a clock change is never skipped.
    const last = ymd(zonedDate(Math.max(s, e - 1), zone));
    let d = zonedDate(s, zone);
    for (let n = 0; n < 400 && ymd(d) <= last; n++) {
      days.add(ymd(d));
      d = addDays(d, 1);
    }
  }
  return [...days].filter((d) => d >= today).sort();
}

// A public page is meant to be shared; a private one keeps the client pages' usual note.
const publicNote = (type: SessionType) => (type.public ? '' : undefined);

const pageJson = (data: unknown) => JSON.stringify(data).replace(/</g, '\\u003c');

export const BOOKING_NEEDS_SCRIPT = 'The open times need JavaScript, which is turned off in this browser. Turn it on for this page, or reply to my email and we\'ll find a time.';
export const SHOOT_NEEDS_SCRIPT = 'Sending a request needs JavaScript, which is turned off in this browser. Turn it on for this page, or reply to my email with the date and times.';

const CONTACT_FIELDS = [
  '<p><label>Your name<br><input type="text" id="name" name="name" maxlength="120" autocomplete="name"></label></p>',
  '<p><label>Email<br><input type="email" id="email" name="email" maxlength="160" autocomplete="email"></label></p>',
];

const HONEYPOT =
  '<div class="hp" aria-hidden="true"><label>Website <input type="text" id="website" name="website" tabindex="-1" autocomplete="off"></label></div>';

// Shared by both page scripts: the project's name and e-mail from its page, two folders up.
const PREFILL = `function prefill(p){if(!p)return;fetch("../../"+p+"/me.json?v="+Date.now()).then(function(r){if(!r.ok)throw 0;return r.json();}).then(function(m){var n=$("name"),e=$("email");if(n&&!n.value&&m&&m.name)n.value=m.name;if(e&&!e.value&&m&&m.email)e.value=m.email;},function(){});}
function $(id){return document.getElementById(id);}
function okEmail(v){var a=v.split("@");return !/\\s/.test(v)&&a.length===2&&a[0].length>0&&a[1].indexOf(".")>=0;}
var Q=new URLSearchParams(location.search);var P=Q.get("p")||"";if(!/^[A-Za-z0-9]{8,40}$/.test(P))P="";
`;

const BOOKING_SCRIPT = `(function(){var D=JSON.parse($("data").textContent);
var L=Q.get("l")||"",R=Q.get("r")||"",K=Q.get("k")||"";
if(R)$("pick").textContent="Pick a new time";
prefill(P);
var times=$("times");times.innerHTML='<p class="muted">Loading open times\u2026</p>';
if(D.mustHaveProject&&!P&&!R){times.textContent="Use the booking link on your project page to pick a time.";return;}
var key="b"+D.slug,asked=[];try{asked=JSON.parse(localStorage.getItem(key)||"[]")||[];}catch(x){asked=[];}
var zone="";try{zone=Intl.DateTimeFormat().resolvedOptions().timeZone||"";}catch(x){}
var dayF=new Intl.DateTimeFormat("en-US",{weekday:"short",month:"short",day:"numeric"});
var longF=new Intl.DateTimeFormat("en-US",{weekday:"long",month:"long",day:"numeric"});
var timeF=new Intl.DateTimeFormat("en-US",{hour:"numeric",minute:"2-digit"});
var chosen=null,chosenText="";var SMALL="padding:6px 12px;font-size:14px";
function wayOf(){if(D.ways.length===1)return D.ways[0];var c=document.querySelector("input[name=way]:checked");return c?c.value:"";}
function showPhone(){var b=$("phonebox");if(b)b.hidden=wayOf()!=="phone";}
Array.prototype.forEach.call(document.querySelectorAll("input[name=way]"),function(i){i.addEventListener("change",showPhone);});
showPhone();
fetch("slots.json?v="+Date.now()).then(function(r){if(!r.ok)throw 0;return r.json();}).then(function(j){
var t=Date.now()+D.notice*36e5;var list=(j&&j.slots||[]).filter(function(s){return asked.indexOf(s)<0&&Date.parse(s)>=t;});
if(!list.length){times.textContent="No open times right now. Reply to my email and we'll find one.";return;}
var days=[],by={};list.forEach(function(s){var d=dayF.format(new Date(s));if(!by[d]){by[d]=[];days.push(d);}by[d].push(s);});
times.textContent="";
var note=document.createElement("p");note.className="muted small";note.textContent="Times are shown in your time zone ("+zone.replace(/_/g," ")+").";times.appendChild(note);
var dayRow=document.createElement("div");dayRow.className="row days";times.appendChild(dayRow);
var slotRow=document.createElement("div");slotRow.className="row slots";slotRow.style.marginTop="12px";times.appendChild(slotRow);
function pickDay(d){Array.prototype.forEach.call(dayRow.children,function(b){b.className=b.textContent===d?"btn":"btn ghost";});slotRow.textContent="";
by[d].forEach(function(s){var b=document.createElement("button");b.type="button";b.className="btn ghost";b.style.cssText=SMALL;b.textContent=timeF.format(new Date(s));
b.onclick=function(){chosen=s;chosenText=longF.format(new Date(s))+" at "+timeF.format(new Date(s));$("when").textContent=chosenText;$("f").hidden=false;
Array.prototype.forEach.call(slotRow.children,function(x){x.className=x===b?"btn":"btn ghost";});};slotRow.appendChild(b);});}
days.forEach(function(d){var b=document.createElement("button");b.type="button";b.className="btn ghost";b.style.cssText=SMALL;b.textContent=d;b.onclick=function(){pickDay(d);};dayRow.appendChild(b);});
pickDay(days[0]);
},function(){times.textContent="Couldn't load open times. Refresh to try again.";});
$("f").addEventListener("submit",function(ev){ev.preventDefault();var msg=$("msg");msg.textContent="";
var name=$("name").value.trim(),email=$("email").value.trim();
if(!chosen||!name||!okEmail(email)){msg.textContent="Pick a time and add your name and email.";return;}
var way=D.ways.length?wayOf():"";if(D.ways.length&&!way){msg.textContent="Pick how you'd like to talk.";return;}
var phone=$("phone")?$("phone").value.trim().slice(0,40):"";
if(way==="phone"&&phone.replace(/\\D/g,"").length<7){msg.textContent="Add the number I should call.";return;}
var btn=$("send");btn.disabled=true;btn.textContent="Booking…";
tq(D.inbox,D.slug,"book",{start:chosen,name:name,email:email,notes:$("notes").value.trim().slice(0,1500),p:P,l:L,r:R,k:K,tz:zone,way:way,phone:way==="phone"?phone:""}).then(function(){
try{asked.push(chosen);localStorage.setItem(key,JSON.stringify(asked));}catch(x){}
var box=$("booking");box.textContent="";var h=document.createElement("h2");h.textContent="Request sent for "+chosenText+".";var p=document.createElement("p");
p.textContent="You'll get a confirmation email with a calendar invite once it's locked in, usually within a few minutes.";box.appendChild(h);box.appendChild(p);
},function(){btn.disabled=false;btn.textContent="Book this time";msg.textContent="That didn't go through. Check your connection and try again.";});});
})();`;

function wayPicker(ways: readonly string[]): string {
  const phone =
    '<p id="phonebox"><label>Number I should call<br><input type="tel" id="phone" name="phone" maxlength="40" autocomplete="tel"></label></p>';
  if (!ways.length) return '';
  if (ways.length === 1) return `<p>This is a phone call.</p>\n${phone}`;
  const radios = ways
    .map((w) => `<label class="opt"><input type="radio" name="way" value="${escapeHtml(w)}"> ${escapeHtml(WAY_NAMES[w as keyof typeof WAY_NAMES] ?? w)}</label>`)
    .join('\n');
  const facetime = ways.includes('facetime') ? '<p class="muted small">FaceTime works in a browser on Android and Windows too.</p>' : '';
  return [`<p>How should we talk?</p>`, radios, facetime, ways.includes('phone') ? phone : ''].filter(Boolean).join('\n');
}

/** The booking page of a call or meeting type. */
export function bookingPage(settings: Settings, type: SessionType): string {
  const all = callWays(settings);
  const ways = all.length > 1 || (all.length === 1 && all[0] === 'phone') ? all : [];
  const data = {
    slug: type.slug,
    inbox: studioInboxPath(2),
    tz: settings.timezone,
    mustHaveProject: !type.public,
    dur: type.durationMin,
    ways,
    // The times were open when published: those that have come inside the notice since are left out.
    notice: Number(settings.bookingNoticeHours) || 0,
  };
  const line = `${type.durationMin} minutes` + (all.length ? callWaysLabel(all) : type.location ? ` · ${type.location}` : '');
  const body = [
    `<h1>${escapeHtml(type.name)}</h1>`,
    `<p class="muted">${escapeHtml(line)}</p>`,
    type.description ? markdownToHtml(type.description, 2) : '',
    '<div id="booking">',
    '<h2 id="pick">Pick a time</h2>',
    `<div id="times"><noscript><p class="card">${escapeHtml(BOOKING_NEEDS_SCRIPT)}</p></noscript></div>`,
    // Posted, never sent in the address, and only by the page script.
    '<form id="f" class="card" hidden style="margin-top:24px" method="post" action="./">',
    '<h3 id="when"></h3>',
    ...CONTACT_FIELDS,
    wayPicker(ways),
    '<p><label>Anything I should know? (optional)<br><textarea id="notes" name="notes" rows="3" maxlength="1500"></textarea></label></p>',
    HONEYPOT,
    '<p class="row"><button class="btn" type="submit" id="send">Book this time</button></p>',
    '<p class="err" id="msg" role="status"></p>',
    '</form>',
    '</div>',
    `<script type="application/json" id="data">${pageJson(data)}</script>`,
  ]
    .filter(Boolean)
    .join('\n');
  return pageShell(settings, { title: type.name, body, footerNote: publicNote(type), script: INBOX_POST_SCRIPT + PREFILL + BOOKING_SCRIPT });
}

/** "Mountain Standard Time", or the zone id with spaces when the engine has no name for it. */
export function zoneLongName(zone: string, at: number = Date.now()): string {
  try {
    const part = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'long' })
      .formatToParts(at)
      .find((p) => p.type === 'timeZoneName')?.value;
    if (part && !/^GMT[+-]?/.test(part)) return part;
  } catch {
    // An unknown zone falls back to its id.
  }
  return zone.replace(/_/g, ' ');
}

const SHOOT_SCRIPT = `(function(){var D=JSON.parse($("data").textContent);
$("send").type="submit";prefill(P);
if(D.mustHaveProject&&!P){$("shoot").textContent="Use the booking link on your project page to request a date.";return;}
var parts=new Intl.DateTimeFormat("en-US",{timeZone:D.tz,hourCycle:"h23",year:"numeric",month:"numeric",day:"numeric",hour:"numeric",minute:"numeric",second:"numeric"});
function wall(t){var o={};parts.formatToParts(t).forEach(function(p){if(p.type!=="literal")o[p.type]=Number(p.value);});return o;}
function off(t){var w=Math.floor(t/1000)*1000,c=wall(w);return Date.UTC(c.year,c.month-1,c.day,c.hour%24,c.minute,c.second)-w;}
// The first of two times the clocks go back over; a time they skip with the offset before the change.
function at(date,time){var d=date.split("-").map(Number),h=time.split(":").map(Number);var c=Date.UTC(d[0],d[1]-1,d[2],h[0],h[1]);var b=off(c-864e5),a=off(c+864e5);if(off(c-b)===b)return c-b;if(off(c-a)===a)return c-a;return c-b;}
function ymd(t){var c=wall(t);return c.year+"-"+("0"+c.month).slice(-2)+"-"+("0"+c.day).slice(-2);}
function nextDay(s){var d=new Date(Date.parse(s+"T12:00:00Z")+864e5);return d.toISOString().slice(0,10);}
var dayF=new Intl.DateTimeFormat("en-US",{timeZone:D.tz,weekday:"short",month:"short",day:"numeric"});
var timeF=new Intl.DateTimeFormat("en-US",{timeZone:D.tz,hour:"numeric",minute:"2-digit"});
var shortF=new Intl.DateTimeFormat("en-US",{timeZone:"UTC",weekday:"short",month:"short",day:"numeric"});
function short(s){return shortF.format(new Date(Date.parse(s+"T12:00:00Z")));}
var earliest=Date.now()+D.notice*36e5,minDay=ymd(earliest);$("date").min=minDay;$("last").min=minDay;
var busy=[];
fetch("slots.json?v="+Date.now()).then(function(r){if(!r.ok)throw 0;return r.json();}).then(function(j){busy=(j&&j.busyDays)||[];
if(busy.length){$("booked").textContent="Dates I'm already booked: "+busy.slice(0,24).map(short).join(" · ")+(busy.length>24?" and more":"")+".";}update();},function(){});
$("multi").addEventListener("change",function(){$("lastbox").hidden=!$("multi").checked;update();});
function span(){var date=$("date").value,s=$("starts").value,e=$("ends").value,multi=$("multi").checked,last=$("last").value;
if(!date||!s||!e||(multi&&!last))return null;var start=at(date,s),endDay=multi?last:date,end=at(endDay,e),night=false;
if(!multi&&end<=start){endDay=nextDay(date);end=at(endDay,e);night=true;}
var days=[];for(var d=date,n=0;d<=endDay&&n<400;d=nextDay(d),n++)days.push(d);
return{start:start,end:end,night:night,multi:multi&&endDay!==date,days:days};}
function summary(x){var t=dayF.format(x.start)+", "+timeF.format(x.start)+" to ";
if(dayF.format(x.end)!==dayF.format(x.start)&&!x.night)t+=dayF.format(x.end)+", ";t+=timeF.format(x.end);if(x.night)t+=" (after midnight)";
t+=x.multi?" · "+x.days.length+" days":" · "+Math.round((x.end-x.start)/36e5*10)/10+" hours";return t;}
function update(){var x=span();$("sum").textContent=x?summary(x):"";var hit=x?x.days.filter(function(d){return busy.indexOf(d)>=0;})[0]:null;
$("warn").textContent=hit?"I may already have something on "+short(hit)+". Send it anyway and I'll let you know.":"";}
["date","starts","ends","last"].forEach(function(id){$(id).addEventListener("input",update);$(id).addEventListener("change",update);});
$("f").addEventListener("submit",function(ev){ev.preventDefault();var msg=$("msg");msg.textContent="";var x=span();
if(!x){msg.textContent="Pick a date, a start time and an end time.";return;}
if(x.end<=x.start){msg.textContent="The end has to come after the start.";return;}
if(x.end-x.start>14*864e5){msg.textContent="For anything longer than two weeks, reply to my email and we'll plan it together.";return;}
if(x.start<earliest){msg.textContent="That's too soon for me to book online. Reply to my email instead.";return;}
var name=$("name").value.trim(),email=$("email").value.trim();if(!name||!okEmail(email)){msg.textContent="Add your name and email.";return;}
var btn=$("send");btn.disabled=true;btn.textContent="Sending…";var text=summary(x);
tq(D.inbox,D.slug,"book",{start:new Date(x.start).toISOString(),end:new Date(x.end).toISOString(),name:name,email:email,notes:$("notes").value.trim().slice(0,1500),p:P,tz:D.tz}).then(function(){
var box=$("shoot");box.textContent="";var h=document.createElement("h2");h.textContent="Request sent for "+text+".";var p=document.createElement("p");
p.textContent="I'll check my calendar and confirm by email with a calendar invite.";box.appendChild(h);box.appendChild(p);
},function(){btn.disabled=false;btn.textContent="Request this time";msg.textContent="That didn't go through. Check your connection and try again.";});});
})();`;

/** The request page of a shoot type: any date and time, confirmed by hand. */
export function shootPage(settings: Settings, type: SessionType): string {
  const data = {
    slug: type.slug,
    inbox: studioInboxPath(2),
    tz: settings.timezone,
    mustHaveProject: !type.public,
    dur: type.durationMin,
    notice: Number(settings.bookingNoticeHours) || 0,
  };
  const body = [
    `<h1>${escapeHtml(type.name)}</h1>`,
    `<p class="muted">${escapeHtml((type.location || 'On location') + ' · late nights and multi-day events are fine')}</p>`,
    type.description ? markdownToHtml(type.description, 2) : '',
    '<div id="shoot">',
    `<noscript><p class="card">${escapeHtml(SHOOT_NEEDS_SCRIPT)}</p></noscript>`,
    '<form id="f" class="card" method="post" action="./">',
    '<h2>When is it?</h2>',
    `<p class="muted small">${escapeHtml(`Times are in ${zoneLongName(settings.timezone)}, where the event is.`)}</p>`,
    '<p><label>Date<br><input type="date" id="date" name="date"></label></p>',
    '<div class="row when">',
    '<label>Starts<br><input type="time" id="starts" name="starts"></label>',
    '<label id="lastbox" hidden>Last day<br><input type="date" id="last" name="last"></label>',
    '<label>Ends<br><input type="time" id="ends" name="ends"></label>',
    '</div>',
    '<p><label><input type="checkbox" id="multi"> It runs more than one day</label></p>',
    '<p class="muted small">Going past midnight? Just pick the end time; it counts as the next morning.</p>',
    '<p id="sum"></p>',
    '<p class="muted small" id="booked"></p>',
    '<p class="err" id="warn"></p>',
    ...CONTACT_FIELDS,
    "<p><label>What's the event, and anything I should know? (optional)<br><textarea id=\"notes\" name=\"notes\" rows=\"4\" maxlength=\"1500\"></textarea></label></p>",
    HONEYPOT,
    '<p class="row"><button class="btn" type="button" id="send">Request this time</button></p>',
    '<p class="err" id="msg" role="status"></p>',
    '</form>',
    '</div>',
    `<script type="application/json" id="data">${pageJson(data)}</script>`,
  ]
    .filter(Boolean)
    .join('\n');
  return pageShell(settings, {
    title: type.name,
    body,
    footerNote: publicNote(type),
    // The frame styles text and date fields; the time fields of this form read the same way.
    extraHead: '<style>input[type=time]{font:inherit;color:var(--ink);background:transparent;border:1px solid var(--line);border-radius:8px;padding:10px 12px;min-width:140px}.when label{display:block}.when label[hidden]{display:none}</style>',
    script: INBOX_POST_SCRIPT + PREFILL + SHOOT_SCRIPT,
  });
}

/** Publishes every active type's page and open times in one upload; the number of types published. */
export async function publishSlots(): Promise<number> {
  const settings = await loadSettings();
  if (!studioReady(settings)) throw new Error(NOT_READY);
  const types = await listSessionTypes();
  if (!types.length) return 0;
  const at = Date.now();
  const ahead = Number(settings.bookingDaysAhead);
  const days = Math.max((Number.isFinite(ahead) && ahead > 0 ? ahead : 45) + 2, types.some((t) => t.kind === 'shoot') ? 180 : 0);
  // One calendar read for every type; a failure stops the whole publishing, so no page shows stale times.
  const busy = await busyForSlots(settings, new Date(at).toISOString(), new Date(at + days * DAY_MS).toISOString());
  const generated = new Date(at).toISOString();
  const files = types.flatMap((type) => {
    const shoot = type.kind === 'shoot';
    const slots = shoot
      ? { generated, busyDays: busyDays(busy, settings.timezone, at) }
      : { generated, slots: openSlots(type, settings, busy, at) };
    return [
      { path: `book/${type.slug}/index.html`, html: shoot ? shootPage(settings, type) : bookingPage(settings, type) },
      { path: `book/${type.slug}/slots.json`, html: JSON.stringify(slots) },
    ];
  });
  // The folder above the pages has none of its own: without this a host that lists folders names every type.
  files.push({ path: 'book/index.html', html: EMPTY_INDEX });
  await publishStudioFiles(files);
  await saveSettings({ slotsPublishedAt: now(), slotsWaysKey: callWaysKey(settings) });
  return types.length;
}

/** Publishes when the pages are an hour old or the call ways changed since. */
export async function refreshSlotsIfStale(): Promise<void> {
  const s = await loadSettings();
  if (!studioReady(s)) return;
  if (!(await listSessionTypes()).length) return;
  const last = Date.parse(String(s.slotsPublishedAt ?? ''));
  const stale = !Number.isFinite(last) || Date.now() - last >= 60 * 60_000;
  if (stale || s.slotsWaysKey !== callWaysKey(s)) await publishSlots();
}

/** Publishes 1.5 s after a save that changed the call ways (a newer change restarts the wait); answers the stop. */
export function watchCallWays(): () => void {
  let key: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  loadSettings().then(
    (s) => {
      if (key === null) key = callWaysKey(s);
    },
    () => {},
  );
  const stop = onSettings((s) => {
    const next = callWaysKey(s);
    if (key === null || next === key) {
      key = next;
      return;
    }
    key = next;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (stopped) return;
      loadSettings()
        .then((latest) => (studioReady(latest) ? publishSlots() : 0))
        .catch(() => {});
    }, 1500);
  });
  return () => {
    stopped = true;
    stop();
    if (timer) clearTimeout(timer);
  };
}
