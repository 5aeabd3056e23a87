// Proposals: the offer a client picks from on a published page, the agreement that choice produces, and
// the signature that comes back through the studio log. A signature counts only when the text the page
// filled and the text filled here from the stored records hash the same.

import {
  INBOX_POST_SCRIPT,
  escapeHtml,
  markdownToHtml,
  pageShell,
  publishStudioFiles,
  studioInboxPath,
  type StudioEvent,
} from '../publish';
import { bookShootFromPackage } from '../schedule/index';
import { db, now, transaction, uid } from '../store';
import { loadSettings, saveSettings, type Settings } from '../store/settings';
import { formatCents, getProposal, proposalBySlug, type Proposal } from './business';
import { fireTrigger } from './emails';
import { CONTRACT_SCRIPT, amounts, fill, fillKnown, getContractTemplate, listContractTemplates, money, signedChoice, stateName, tokens, sha256Hex } from './contracts';
import type { Offer, OfferAddon, OfferPackage } from './contractScript.js';
import { invoiceFromProposal, publishInvoice } from './invoices';
import { projectBase, publishPortal } from './portal';
import { activityWrite, clientWrite, getClient, getProject, listServices, logActivity, patch, patchUnless, patchWrite, projectWrites, updateProject, type Client, type Project } from './records';
import { insert, insertWrite } from '../store/rows';
import { isWholeDay, longDate, splitZoned, studioZone } from '../kit/when';
import { errorText } from '../shell/redact';
import { UnknownPage, plainText, plainTexts } from '../publish/index';

export const CONSENT =
  'I agree to sign this agreement electronically. The name I typed is my signature, and it has the same effect as signing on paper.';

export const NO_PACKAGES = 'Add at least one package to offer.';
export const NO_EMAIL = "Add the client's email first.";
export const NO_CONTRACT = 'Pick a contract for this proposal.';
export const DAY_MS = 86_400_000;

const GENRE_CONTRACTS: Readonly<Record<string, string>> = {
  events: 'builtin-event',
  concerts: 'builtin-event',
  nightlife: 'builtin-event',
  sports: 'builtin-event',
  cosplay: 'builtin-event',
  portraits: 'builtin-portrait',
  influencers: 'builtin-portrait',
  boudoir: 'builtin-portrait',
  fashion: 'builtin-commercial',
  brands: 'builtin-commercial',
  food: 'builtin-commercial',
  realestate: 'builtin-commercial',
  landscape: 'builtin-commercial',
};

const fits = (projectGenre: string, serviceGenre: string) => !projectGenre || !serviceGenre || projectGenre === serviceGenre;

/** A new draft offering the active services that fit the project's genre; its id. */
export async function createProposal(projectId: string): Promise<string> {
  const settings = await loadSettings();
  const project = await getProject(projectId);
  if (!project) throw new Error('Project not found.');
  const services = (await listServices()).filter((s) => fits(project.genre, s.genre));
  const packages = services.filter((s) => s.kind !== 'addon');
  const offer: Offer = {
    packages: packages.map(
      (s): OfferPackage => ({ id: s.id, name: s.name, description: s.description, deliverables: s.deliverables, hours: s.hours, priceCents: s.priceCents }),
    ),
    addons: services
      .filter((s) => s.kind === 'addon')
      .map((s): OfferAddon => ({ id: s.id, name: s.name, description: s.description, priceCents: s.priceCents })),
  };
  let contractId = packages.find((s) => s.contractId)?.contractId ?? null;
  if (!contractId) contractId = GENRE_CONTRACTS[project.genre] ?? (project.leadId ? 'builtin-event' : null);
  if (!contractId) contractId = (await listContractTemplates())[0]?.id ?? null;
  const id = uid();
  await insert('proposals', {
    id,
    project_id: project.id,
    slug: uid(20),
    status: 'draft',
    intro: '',
    offer: JSON.stringify(offer),
    contract_template_id: contractId,
    deposit_pct: Number(settings.depositPct ?? 30),
    balance_days_before: Number(settings.balanceDaysBefore ?? 7),
    tax_rate: Number(settings.taxRate ?? 0),
    created_at: now(),
  });
  return id;
}

export type ProposalFields = Partial<Omit<Proposal, 'id' | 'projectId' | 'slug' | 'createdAt'>>;

export async function updateProposal(id: string, fields: ProposalFields): Promise<void> {
  await patch('proposals', id, fields, false);
}

export const SIGNED_WHILE_EDITING = 'The client signed this proposal while you were editing it. Nothing was changed.';

/** The user's own writes: a signed proposal is never changed, even by an editor opened before the signature. */
export async function reviseProposal(id: string, fields: ProposalFields): Promise<void> {
  if (await patchUnless('proposals', id, fields, false, "status = 'accepted'")) return;
  const proposal = await getProposal(id);
  throw new Error(proposal ? SIGNED_WHILE_EDITING : 'That proposal is gone.');
}

/** Only a draft can go; anything sent stays on record. */
export async function deleteProposal(id: string): Promise<void> {
  const handle = await db();
  await handle.execute("DELETE FROM proposals WHERE id = $1 AND status = 'draft'", [id]);
}

const businessName = (s: Settings) => String(s.businessName || s.snapshotBrandName || s.fromName || '');

// Month, day and year of a calendar date, read as that date wherever the reader is.
const monthDayYear = (date: string) =>
  new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', year: 'numeric', timeZone: 'UTC' }).format(Date.parse(`${date}T12:00:00Z`));

/** The shoot's calendar day less the notice, as "June 6, 2026"; the phrase without a shoot date. */
export function balanceDueText(shootStart: string | null, daysBefore: number, zone: string): string {
  const day = shootStart ? (isWholeDay(shootStart) ? shootStart : splitZoned(shootStart, zone).date) : '';
  if (!/^\d{4}-\d{2}-\d{2}$/.test(day)) return '14 days after you sign';
  const at = Date.parse(`${day}T12:00:00Z`) - Math.round(Number(daysBefore) || 0) * DAY_MS;
  return monthDayYear(new Date(at).toISOString().slice(0, 10));
}

/** The template with everything but the money words filled; those wait for the client's choice. */
export async function contractBase(proposal: Proposal, project: Project, client: Client | null, settings: Settings): Promise<string> {
  const template = proposal.contractTemplateId ? await getContractTemplate(proposal.contractTemplateId) : null;
  if (!template) throw new Error(NO_CONTRACT);
  const zone = studioZone(settings);
  const name = client?.name.trim() ?? '';
  const company = client?.company.trim() ?? '';
  return fillKnown(template.body, {
    business: businessName(settings) || 'the photographer',
    client_name: name || 'the client',
    client_company_line: company && company !== name ? ` of ${company}` : '',
    project: project.title,
    shoot_date: longDate(project.shootStart, zone, true) || 'a date we agree in writing',
    location: project.location.trim() || 'a location we agree in writing',
    balance_due: balanceDueText(project.shootStart, proposal.balanceDaysBefore, zone),
    state: stateName(String(settings.homeState ?? '')),
  });
}

// The page's own copy of the program's markdown rules, in plain script; entities are spelled as script
// escapes, so no HTML reader turns them back into the characters.
const PAGE_MARKDOWN = `function tqEsc(t){return String(t).replace(/&/g,"\\u0026amp;").replace(/</g,"\\u0026lt;").replace(/>/g,"\\u0026gt;").replace(/"/g,"\\u0026quot;").replace(/'/g,"\\u0026#39;");}
function tqInline(t){return tqEsc(t).replace(/\\*\\*(.+?)\\*\\*/g,"<strong>$1</strong>");}
function tqMarkdown(text){var parts=String(text==null?"":text).replace(/\\r/g,"").split(/\\n{2,}/),blocks=[],out=[],i;
for(i=0;i<parts.length;i++){var ls=parts[i].split("\\n");if(/^#{1,3} /.test(ls[0])&&ls.length>1){blocks.push(ls[0]);blocks.push(ls.slice(1).join("\\n"));}else blocks.push(parts[i]);}
for(i=0;i<blocks.length;i++){var b=blocks[i].trim();if(!b)continue;var lines=b.split("\\n"),list=true,j;
for(j=0;j<lines.length;j++)if(!/^[-\\u2022]\\s/.test(lines[j]))list=false;
if(/^#{1,3}\\s/.test(b))out.push("<h3>"+tqInline(b.replace(/^#{1,3}\\s+/,""))+"</h3>");
else if(list){var li=[];for(j=0;j<lines.length;j++)li.push("<li>"+tqInline(lines[j].replace(/^[-\\u2022]\\s+/,""))+"</li>");out.push("<ul>"+li.join("")+"</ul>");}
else{var ps=[];for(j=0;j<lines.length;j++)ps.push(tqInline(lines[j]));out.push("<p>"+ps.join("<br>")+"</p>");}}
return out.join("\\n");}
`;

export const PAGE_INVALID = 'Type your full name and email, tick the box, and pick a package.';
export const PAGE_FAILED = "That didn't go through. Check your connection and try again, or reply to my email.";
export const PAGE_EXPIRED = "This proposal has expired. Reply to my email and I'll send a fresh one.";

// The signed text is the string fill() produced, hashed with the contract script's own SHA-256: an
// element's text is not that string, and plain-http pages have no crypto.subtle.
const PAGE_LOGIC = `(function(){var D=TQ_DATA,f=document.getElementById("sign"),msg=document.getElementById("msg"),btn=document.getElementById("signbtn"),current="";
function choice(){var p=document.querySelector('input[name="pkg"]:checked'),a=document.querySelectorAll('input[name="add"]:checked'),ids=[];for(var i=0;i<a.length;i++)ids.push(a[i].value);return{packageId:p?p.value:null,addonIds:ids};}
function row(l,v,b){return "<tr><td>"+(b?"<b>"+tqEsc(l)+"</b>":tqEsc(l))+"</td><td class=\\"num\\">"+(b?"<b>"+tqEsc(v)+"</b>":tqEsc(v))+"</td></tr>";}
function update(){var c=choice(),a=amounts(D.offer,c,D.tax,D.dep),h=row("Subtotal",money(a.subtotal));
if(D.tax)h+=row("Tax ("+D.tax+"%)",money(a.tax));h+=row("Total",money(a.total),true);
if(a.deposit>0&&a.balance>0){h+=row("Retainer due when you sign",money(a.deposit));h+=row("Balance due later",money(a.balance));}
document.getElementById("summary").innerHTML=h;current=fill(D.base,tokens(D.offer,c,D.tax,D.dep));document.getElementById("agreement").innerHTML=tqMarkdown(current);}
btn.type="submit";
var inputs=document.querySelectorAll('input[name="pkg"],input[name="add"]');for(var i=0;i<inputs.length;i++)inputs[i].addEventListener("change",update);update();
try{if(!sessionStorage.getItem("v"+D.slug)){sessionStorage.setItem("v"+D.slug,"1");tq(D.inbox,D.slug,"view",{t:"proposal"}).catch(function(){});}}catch(x){}
if(D.exp&&Date.now()>Date.parse(D.exp)){document.getElementById("signbox").innerHTML="<p>"+tqEsc(${JSON.stringify(PAGE_EXPIRED)})+"</p>";return;}
f.addEventListener("submit",function(ev){ev.preventDefault();var name=f.elements.fullname.value.trim(),email=f.elements.email.value.trim(),c=choice();
if(!name||!email||!f.elements.consent.checked||!c.packageId){msg.textContent=${JSON.stringify(PAGE_INVALID)};msg.hidden=false;return;}
msg.hidden=true;btn.disabled=true;btn.textContent="Signing\\u2026";update();
tq(D.inbox,D.slug,"sign",{t:"proposal",pkg:c.packageId,add:c.addonIds,name:name,email:email,hash:sha256Hex(current),consent:true}).then(function(){
document.getElementById("signbox").innerHTML="<h2>Signed. Thank you.</h2><p>A copy of the contract and your retainer invoice will be on <a href=\\""+tqEsc(D.portal)+"\\">your project page</a> shortly, and I'll email you when they're ready.</p>";window.scrollTo(0,document.body.scrollHeight);},
function(){btn.disabled=false;btn.textContent="Sign and book";msg.textContent=${JSON.stringify(PAGE_FAILED)};msg.hidden=false;});});})();`;

// The summary's rows as the page script writes them, so a reader without scripts has the same table.
function summaryRows(offer: Offer, choice: { packageId: string | null; addonIds: string[] }, tax: number, dep: number): string {
  const a = amounts(offer, choice, tax, dep);
  const row = (label: string, value: string, bold = false) =>
    `<tr><td>${bold ? `<b>${escapeHtml(label)}</b>` : escapeHtml(label)}</td><td class="num">${bold ? `<b>${escapeHtml(value)}</b>` : escapeHtml(value)}</td></tr>`;
  let html = row('Subtotal', money(a.subtotal));
  if (tax) html += row(`Tax (${tax}%)`, money(a.tax));
  html += row('Total', money(a.total), true);
  if (a.deposit > 0 && a.balance > 0) html += row('Retainer due when you sign', money(a.deposit)) + row('Balance due later', money(a.balance));
  return html;
}

export const PAGE_NEEDS_SCRIPT =
  "Choosing a package and signing need JavaScript, which is turned off in this browser. The agreement above is the one for the first package; turn JavaScript on to choose and sign, or reply to my email.";

export interface ProposalPageInput {
  settings: Settings;
  proposal: Proposal;
  project: Pick<Project, 'title' | 'slug'>;
  client: Pick<Client, 'name' | 'email'> | null;
  /** The agreement with only the money words left open. */
  base: string;
}

const openUntil = (iso: string, zone: string) =>
  new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', timeZone: zone }).format(Date.parse(iso));

/** The proposal page's HTML. */
export function proposalHtml(p: ProposalPageInput): string {
  const { settings, proposal, project } = p;
  const zone = studioZone(settings);
  const clientName = p.client?.name ?? '';
  const { packages, addons } = proposal.offer;
  const expiry = proposal.expiresAt && Number.isFinite(Date.parse(proposal.expiresAt)) ? proposal.expiresAt : null;
  // What the page shows before any choice: the first package checked, no add-ons.
  const first = { packageId: packages[0]?.id ?? null, addonIds: [] as string[] };
  const pkgHtml = packages.length
    ? packages
        .map(
          (k, i) =>
            `<label class="card opt"><input type="radio" name="pkg" value="${escapeHtml(k.id)}"${i === 0 ? ' checked' : ''}> <b>${escapeHtml(k.name)}</b> <span class="spacer"></span><b>${escapeHtml(formatCents(k.priceCents))}</b>` +
            (k.description ? `<div class="muted">${escapeHtml(k.description)}</div>` : '') +
            (k.deliverables ? `<div class="muted small">${escapeHtml(k.deliverables)}</div>` : '') +
            '</label>',
        )
        .join('\n')
    : '<p class="muted">No packages yet.</p>';
  const addHtml = addons
    .map(
      (a) =>
        `<label class="card opt"><input type="checkbox" name="add" value="${escapeHtml(a.id)}"> ${escapeHtml(a.name)} <span class="muted">+ ${escapeHtml(formatCents(a.priceCents))}</span>` +
        (a.description ? `<div class="muted small">${escapeHtml(a.description)}</div>` : '') +
        '</label>',
    )
    .join('\n');
  const body = [
    `<h1>${escapeHtml(project.title)}</h1>`,
    `<p class="muted">${escapeHtml(`Proposal for ${clientName}` + (expiry ? ` · open until ${openUntil(expiry, zone)}` : ''))}</p>`,
    proposal.intro.trim() ? `<div class="intro">${markdownToHtml(proposal.intro, 2)}</div>` : '',
    '<h2>Choose your package</h2>',
    pkgHtml,
    addons.length ? `<h2>Add-ons</h2>\n${addHtml}` : '',
    '<h2>Summary</h2>',
    `<table class="summary"><tbody id="summary">${summaryRows(proposal.offer, first, proposal.taxRate, proposal.depositPct)}</tbody></table>`,
    '<h2>Agreement</h2>',
    // A scrolling box: focusable, so the agreement can be read to its end by keyboard and screen reader.
    `<div class="doc" id="agreement" tabindex="0" role="region" aria-label="Agreement">${markdownToHtml(fill(p.base, tokens(proposal.offer, first, proposal.taxRate, proposal.depositPct)), 3)}</div>`,
    '<div id="signbox">',
    '<h2>Sign</h2>',
    `<noscript><p class="card">${escapeHtml(PAGE_NEEDS_SCRIPT)}</p></noscript>`,
    // Posted, never sent in the address; and the button submits only once the page script has taken the form.
    '<form id="sign" method="post" action="./">',
    `<p><label for="fullname">Full legal name</label><input type="text" id="fullname" name="fullname" autocomplete="name" value="${escapeHtml(clientName)}"></p>`,
    `<p><label for="email">Email</label><input type="email" id="email" name="email" autocomplete="email" value="${escapeHtml(p.client?.email ?? '')}"></p>`,
    `<p><label class="opt"><input type="checkbox" id="consent" name="consent"> ${escapeHtml(CONSENT + " I've read the agreement above.")}</label></p>`,
    '<div class="hp" aria-hidden="true"><label>Website <input type="text" id="website" name="website" tabindex="-1" autocomplete="off"></label></div>',
    '<p class="row"><button class="btn" type="button" id="signbtn">Sign and book</button></p>',
    '<p class="err" id="msg" role="status" hidden></p>',
    '</form>',
    '</div>',
  ]
    .filter(Boolean)
    .join('\n');
  const data = {
    offer: proposal.offer,
    base: p.base,
    tax: proposal.taxRate,
    dep: proposal.depositPct,
    slug: proposal.slug,
    exp: expiry,
    inbox: studioInboxPath(2),
    portal: `${projectBase(settings, project.slug)}/`,
  };
  // Nothing typed into the records can end the script element.
  const script = `${CONTRACT_SCRIPT}\n${INBOX_POST_SCRIPT}\n${PAGE_MARKDOWN}var TQ_DATA=${JSON.stringify(data).replace(/</g, '\\u003c')};\n${PAGE_LOGIC}`;
  return pageShell(settings, { title: `Proposal: ${project.title}`, body, script });
}

const folderOf = (projectSlug: string, proposalSlug: string) => `${projectSlug}/p-${proposalSlug}`;

async function publishPage(settings: Settings, proposal: Proposal, project: Project, client: Client | null, base: string): Promise<string> {
  await publishStudioFiles([{ path: `${folderOf(project.slug, proposal.slug)}/index.html`, html: proposalHtml({ settings, proposal, project, client, base }) }]);
  return `${projectBase(settings, project.slug)}/p-${proposal.slug}/`;
}

/** Saves the edits and publishes the proposal with a freshly filled agreement; the page's address. */
export async function sendProposal(id: string, edits: ProposalFields = {}): Promise<string> {
  const settings = await loadSettings();
  await reviseProposal(id, edits);
  const proposal = await getProposal(id);
  if (!proposal) throw new Error('That proposal is gone.');
  if (proposal.status === 'accepted') throw new Error(SIGNED_WHILE_EDITING);
  const project = await getProject(proposal.projectId);
  if (!project) throw new Error('Project not found.');
  const client = await getClient(project.clientId);
  if (!proposal.offer.packages.length) throw new Error(NO_PACKAGES);
  if (!client?.email.trim()) throw new Error(NO_EMAIL);
  const base = await contractBase(proposal, project, client, settings);
  const days = Number(settings.proposalDaysValid) > 0 ? Number(settings.proposalDaysValid) : 14;
  const expiresAt = proposal.expiresAt || new Date(Date.now() + days * DAY_MS).toISOString();
  await reviseProposal(id, { contractText: base, expiresAt });
  const stored = { ...proposal, contractText: base, expiresAt };
  const url = await publishPage(settings, stored, project, client, base);
  const wasDraft = proposal.status === 'draft';
  const sent = await transaction(await db(), [
    { ...patchWrite('proposals', id, { url, status: wasDraft ? 'sent' : proposal.status, sentAt: proposal.sentAt || now() }, false, "status = 'accepted'")!, guard: true },
    ...(project.status === 'inquiry' ? projectWrites(project, project.id, { status: 'proposal' }) : []),
    ...(wasDraft ? [activityWrite(project.id, 'proposal', 'Proposal sent.')] : []),
  ]);
  if (sent === null) throw new Error(SIGNED_WHILE_EDITING);
  await publishPortal(project.id);
  if (wasDraft) await fireTrigger('proposal_sent', { projectId: project.id }, { key: id });
  return url;
}

/** Publishes a sent proposal's page again in the current look, from its stored agreement. */
export async function republishProposal(id: string): Promise<void> {
  const proposal = await getProposal(id);
  if (!proposal || (proposal.status !== 'sent' && proposal.status !== 'viewed')) return;
  const project = await getProject(proposal.projectId);
  const client = project ? await getClient(project.clientId) : null;
  if (!project || !client) return;
  await publishPage(await loadSettings(), proposal, project, client, proposal.contractText);
}

/** The client opened the page: the first view is noted, later ones change nothing. */
export async function handleProposalView(event: StudioEvent): Promise<string | null> {
  const proposal = await proposalBySlug(event.s);
  if (!proposal) throw new UnknownPage('proposal');
  if (proposal.viewedAt) return null;
  await updateProposal(proposal.id, { viewedAt: event.at, status: proposal.status === 'sent' ? 'viewed' : proposal.status });
  await logActivity(proposal.projectId, 'proposal', 'The client opened the proposal.');
  return null;
}

export const WITHDRAWN_LINE =
  "A signature arrived on a proposal that was withdrawn when another proposal of this project was accepted, so it wasn't recorded.";
export const LATE_LINE = "A signature arrived after the proposal expired, so it wasn't accepted. Send a fresh proposal.";
export const MISMATCH_LINE =
  "A signature came in, but the signed text didn't match the proposal, so it wasn't recorded. Republish the proposal and ask the client to sign again.";

const cut = (v: unknown, n: number) => (typeof v === 'string' || typeof v === 'number' ? String(v).trim().slice(0, n) : '');

/** A signature posted from a proposal page: recorded only when it is in time and its fingerprint matches. */
export async function handleSignature(event: StudioEvent): Promise<string | null> {
  const proposal = await proposalBySlug(event.s);
  if (!proposal) throw new UnknownPage('proposal');
  const project = await getProject(proposal.projectId);
  if (!project) throw new UnknownPage('project');
  if (['accepted', 'draft', 'declined'].includes(proposal.status)) return null;
  // One proposal of a project is accepted: the others are withdrawn by it.
  const otherAccepted = await (await db()).select(
    "SELECT 1 FROM proposals WHERE project_id = $1 AND id <> $2 AND status = 'accepted' LIMIT 1",
    [proposal.projectId, proposal.id],
  );
  if (otherAccepted.length) {
    await logActivity(project.id, 'proposal', WITHDRAWN_LINE);
    return `${project.title}: a signature arrived on a withdrawn proposal and wasn't recorded.`;
  }
  // The log writes "+00:00" and the store "Z": compare instants, never the text.
  const at = Date.parse(String(event.at ?? ''));
  const expires = proposal.expiresAt ? Date.parse(proposal.expiresAt) : NaN;
  if (Number.isFinite(expires) && (!Number.isFinite(at) || at - expires > DAY_MS)) {
    await logActivity(project.id, 'proposal', LATE_LINE);
    return `${project.title}: a signature arrived after the proposal expired.`;
  }
  const d = (event.d && !Array.isArray(event.d) ? event.d : {}) as Record<string, unknown>;
  const offered = new Set(proposal.offer.addons.map((a) => a.id));
  const choice = {
    packageId: plainText(d.pkg, 80),
    addonIds: plainTexts(d.add, 200, 80).filter((x) => offered.has(x)),
  };
  const name = cut(d.name, 120);
  if (!proposal.offer.packages.some((p) => p.id === choice.packageId) || !name || !d.consent) return null;
  const signed = fill(proposal.contractText, tokens(proposal.offer, choice, proposal.taxRate, proposal.depositPct));
  const hash = sha256Hex(signed);
  if (hash !== plainText(d.hash, 80).toLowerCase()) {
    await logActivity(project.id, 'proposal', MISMATCH_LINE);
    return `${project.title}: a signature didn't match the proposal text and wasn't recorded.`;
  }

  const settings = await loadSettings();
  const accepted = signedChoice(proposal.offer, choice, proposal.taxRate, proposal.depositPct);
  const email = cut(d.email, 160);
  const signedAt = Number.isFinite(at) ? new Date(at).toISOString() : now();
  const client = await getClient(project.clientId);
  // What follows is noted before the signature is stored, so a stop in between still gets it done.
  await saveSettings({ afterSignature: { ...(await loadSettings()).afterSignature, [proposal.id]: [...AFTER_SIGNATURE] } });
  const acceptance = patchWrite('proposals', proposal.id, { status: 'accepted', accepted, acceptedAt: signedAt, contractText: signed, contractHash: hash }, false)!;
  const stored = await transaction(await db(), [
    // Only a proposal still open takes the signature: the same line handed in again stores nothing.
    {
      sql:
        `${acceptance.sql} AND status NOT IN ('accepted', 'draft', 'declined')` +
        " AND NOT EXISTS (SELECT 1 FROM proposals other WHERE other.project_id = proposals.project_id AND other.id <> proposals.id AND other.status = 'accepted')",
      values: acceptance.values,
      guard: true,
    },
    insertWrite('signatures', {
      id: uid(),
      proposal_id: proposal.id,
      signer: 'client',
      name,
      email,
      signed_at: signedAt,
      ip: typeof event.ip === 'string' ? event.ip : '',
      user_agent: typeof event.ua === 'string' ? event.ua : '',
      doc_hash: hash,
      consent: CONSENT,
    }),
    ...(settings.autoCountersign
      ? [
          insertWrite('signatures', {
            id: uid(),
            proposal_id: proposal.id,
            signer: 'studio',
            name: String(settings.countersignName || settings.fromName || ''),
            email: String(settings.fromEmail ?? ''),
            signed_at: now(),
            ip: '',
            user_agent: 'TOLVANDREKSA',
            doc_hash: hash,
            consent: CONSENT,
          }),
        ]
      : []),
    ...(client && !client.email.trim() && email ? [clientWrite(client.id, { email })!] : []),
    activityWrite(project.id, 'contract', `${name} signed the contract (${formatCents(accepted.totalCents)}).`),
  ]);
  if (!stored) return null;
  const failed = await finishSignature(proposal.id);
  if (failed) toldLately.set(proposal.id, failed);
  const line = `${name} signed the contract for ${project.title}.`;
  return failed ? `${line} ${failed}` : line;
}

// Each runs again until it succeeds; each finds what an earlier run already did.
const AFTER_SIGNATURE = ['invoice', 'status', 'booking', 'page', 'email'] as const;
type AfterStep = (typeof AFTER_SIGNATURE)[number];
const STEP_NAMES: Record<AfterStep, string> = {
  invoice: 'the invoice',
  status: "the project's status",
  booking: 'the shoot booking',
  page: 'the project page',
  email: 'the contract e-mail',
};

async function afterSignatureStep(step: AfterStep, proposal: Proposal, project: Project): Promise<void> {
  const accepted = proposal.accepted!;
  if (step === 'invoice') {
    const handle = await db();
    const made = await handle.select('SELECT 1 FROM invoices WHERE project_id = $1 AND created_at >= $2 LIMIT 1', [
      project.id,
      proposal.acceptedAt ?? '',
    ]);
    if (made.length) return;
    const invoiceId = await invoiceFromProposal(proposal);
    await publishInvoice(invoiceId).catch((e) => console.warn('invoice publish', e));
  } else if (step === 'status') {
    if (accepted.totalCents === 0 || !(proposal.depositPct > 0)) await updateProject(project.id, { status: 'booked' });
  } else if (step === 'booking') {
    await bookShootFromPackage(project.id);
  } else if (step === 'page') {
    await publishPortal(project.id);
  } else {
    await fireTrigger('contract_signed', { projectId: project.id }, { key: proposal.id });
  }
}

/**
 * Does what is still to be done after the proposal's signature (invoice, booking, project page, e-mail),
 * each on its own; what fails stays noted for the next round. The sentence for the user about what
 * failed, or null.
 */
async function finishSignature(proposalId: string): Promise<string | null> {
  const left = (await loadSettings()).afterSignature[proposalId] ?? [];
  const proposal = await getProposal(proposalId);
  const project = proposal ? await getProject(proposal.projectId) : null;
  const still: AfterStep[] = [];
  const problems: string[] = [];
  if (proposal?.status === 'accepted' && proposal.accepted && project) {
    for (const step of AFTER_SIGNATURE) {
      if (!left.includes(step)) continue;
      try {
        await afterSignatureStep(step, proposal, project);
      } catch (e) {
        still.push(step);
        problems.push(`${STEP_NAMES[step]} (${errorText(e)})`);
      }
    }
  }
  const { [proposalId]: _done, ...others } = (await loadSettings()).afterSignature;
  await saveSettings({ afterSignature: still.length ? { ...others, [proposalId]: still } : others });
  if (!problems.length) return null;
  return `${project!.title}: these failed after the signature and are tried again at the next check: ${problems.join('; ')}.`;
}

const toldLately = new Map<string, string>();

/** Retries what failed after earlier signatures; a sentence when a proposal's trouble is new or changed. */
export async function finishSignatures(): Promise<string[]> {
  const messages: string[] = [];
  for (const id of Object.keys((await loadSettings()).afterSignature)) {
    const failed = await finishSignature(id);
    if (failed && toldLately.get(id) !== failed) messages.push(failed);
    if (failed) toldLately.set(id, failed);
    else toldLately.delete(id);
  }
  return messages;
}
