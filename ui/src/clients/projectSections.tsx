// Two sections of the project page: "Proposal and contract" (make, edit, publish, decline or delete
// proposals; the signatures and the signed PDF) and "Sessions" (the project's bookings and booking links).

import { useEffect, useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { ConfirmButton, Field, ReadFailed, Section } from '../kit/components';
import { useDraft, useDraftForm } from '../kit/drafts';
import { useRead } from '../kit/useRead';
import { useToast } from '../kit/toast';
import { plural } from '../kit/text';
import { studioReady, studioRoot } from '../publish';
import {
  addBooking,
  bookingsForProject,
  cancelBooking,
  confirmRequested,
  listSessionTypes,
  spanLabel,
  type Booking,
  type SessionType,
} from '../schedule/index';
import { revealInFolder } from '../shell/system';
import { loadSettings, type Settings } from '../store/settings';
import { formatCents, parseMoneyToCents, proposalsFor, signaturesFor, type Proposal, type Signature } from './business';
import { listContractTemplates, type ContractTemplate } from './contracts';
import type { OfferAddon, OfferPackage } from './contractScript.js';
import { blankJob } from './pricing';
import { usePricingAssistant } from './pricingAssistant';
import { createProposal, deleteProposal, reviseProposal, sendProposal } from './proposals';
import { listServices, type Project, type Service } from './records';
import { MoveBooking } from '../schedule/MoveBooking';
import { CopyLink, StatusBadge } from '../kit/components';
import { formatWhen, joinZoned, nextDay, splitZoned, studioZone } from '../kit/when';

const value = (e: Event) => (e.target as HTMLInputElement).value;
const dollarsOf = (cents: number) => ((Number(cents) || 0) / 100).toFixed(2);
const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

interface ProposalRow {
  proposal: Proposal;
  signatures: Signature[];
}

function summaryOf(p: Proposal, zone: string): string {
  if (p.status === 'accepted') {
    const pkg = p.offer.packages.find((k) => k.id === p.accepted?.packageId)?.name ?? '';
    return [`Signed ${formatWhen(p.acceptedAt, zone)}`, pkg, formatCents(p.accepted?.totalCents ?? 0)].filter(Boolean).join(' · ');
  }
  if (p.status === 'draft') return `${plural(p.offer.packages.length, 'package')} · not sent`;
  return [
    p.sentAt ? `Sent ${formatWhen(p.sentAt, zone)}` : '',
    p.viewedAt ? ` · opened ${formatWhen(p.viewedAt, zone)}` : '',
    p.expiresAt && p.status !== 'declined' ? ` · open until ${formatWhen(p.expiresAt, zone, false)}` : '',
  ].join('');
}

/** "Open until" as the day's 23:59 in the studio's zone; blank is none. */
export function openUntilOf(date: string, zone: string): string | null {
  if (!date.trim()) return null;
  return joinZoned(date, '23:59', zone);
}

const customId = () => 'c' + Math.random().toString(36).slice(2, 9).padEnd(7, '0');

export interface ProposalEditorProps {
  project: Project;
  proposal: Proposal;
  services: Service[];
  contracts: ContractTemplate[];
  ready: boolean;
  busy: string | null;
  /** True once stored. */
  onSave: (p: Proposal) => Promise<boolean>;
  onSend: (p: Proposal) => Promise<boolean>;
  onDelete: () => void;
  onDecline: () => void;
}

function PriceInput({ cents, onCents }: { cents: number; onCents: (c: number) => void }) {
  const [typed, setTyped] = useState(dollarsOf(cents));
  useEffect(() => setTyped(dollarsOf(cents)), [cents]);
  return (
    <input
      type="text"
      inputMode="decimal"
      value={typed}
      onInput={(e) => setTyped(value(e))}
      onBlur={(e) => {
        const c = parseMoneyToCents(value(e));
        setTyped(dollarsOf(c));
        onCents(c);
      }}
    />
  );
}

type LineChange = { name?: string; priceCents?: number; third?: string };

// One package or add-on of the offer: its name, price and a third text field, and Remove.
function OfferRow({
  line,
  third,
  thirdValue,
  onChange,
  onPrice,
  onRemove,
}: {
  line: { name: string; priceCents: number };
  third: string;
  thirdValue: string;
  onChange: (f: LineChange) => void;
  onPrice: () => void;
  onRemove: () => void;
}) {
  return (
    <div class="grid4 offer-line">
      <Field label="Name">
        <input type="text" value={line.name} onInput={(e) => onChange({ name: value(e) })} />
      </Field>
      <Field label="Price">
        <PriceInput cents={line.priceCents} onCents={(c) => onChange({ priceCents: c })} />
      </Field>
      <Field label={third}>
        <input type="text" value={thirdValue} onInput={(e) => onChange({ third: value(e) })} />
      </Field>
      <div class="row">
        <button type="button" class="btn small" title="Price this for this client's date and location" onClick={onPrice}>
          Price it
        </button>
        <button type="button" class="btn small" onClick={onRemove}>
          Remove
        </button>
      </div>
    </div>
  );
}

/** Shoot hours for the pricing assistant: the package's own, else a number of hours in its words, else 1 or 2. */
export function lineHours(line: { name: string; hours?: number | null; deliverables?: string }, kind: 'package' | 'addon'): number {
  if (kind === 'package' && Number(line.hours) > 0) return Number(line.hours);
  const m = /(\d+(?:\.\d+)?)\s*(?:hours?|hrs?)\b/i.exec(`${line.name} ${line.deliverables ?? ''}`);
  if (m) return Number(m[1]);
  return kind === 'addon' ? 1 : 2;
}

export function ProposalEditor(props: ProposalEditorProps) {
  const { services, contracts, ready, busy } = props;
  // What was typed stays, per proposal, until it is saved or sent.
  const [d, setD, dropD] = useDraft<Proposal>(`proposal:${props.proposal.id}`, () => JSON.parse(JSON.stringify(props.proposal)) as Proposal);
  const [settingsZone, setZone] = useState('UTC');
  const [until, setUntil, dropUntil] = useDraft<string | null>(`proposal-until:${props.proposal.id}`, null);
  useEffect(() => {
    loadSettings().then((s) => {
      const z = studioZone(s);
      setZone(z);
      if (until === null) setUntil(d.expiresAt ? splitZoned(d.expiresAt, z).date : '');
    }, () => {});
  }, []);
  const stored = (ok: boolean) => {
    if (!ok) return;
    dropD();
    dropUntil();
  };
  const put = (fields: Partial<Proposal>) => setD((old) => ({ ...old, ...fields }));
  const setPkg = (i: number, f: Partial<OfferPackage>) =>
    put({ offer: { ...d.offer, packages: d.offer.packages.map((k, j) => (j === i ? { ...k, ...f } : k)) } });
  const setAdd = (i: number, f: Partial<OfferAddon>) => put({ offer: { ...d.offer, addons: d.offer.addons.map((k, j) => (j === i ? { ...k, ...f } : k)) } });
  const inOffer = new Set([...d.offer.packages.map((k) => k.id), ...d.offer.addons.map((k) => k.id)]);
  const missing = services.filter((s) => !inOffer.has(s.id));
  const addService = (id: string) => {
    const s = services.find((x) => x.id === id);
    if (!s) return;
    if (s.kind === 'addon') put({ offer: { ...d.offer, addons: [...d.offer.addons, { id: s.id, name: s.name, description: s.description, priceCents: s.priceCents }] } });
    else
      put({
        offer: {
          ...d.offer,
          packages: [...d.offer.packages, { id: s.id, name: s.name, description: s.description, deliverables: s.deliverables, hours: s.hours, priceCents: s.priceCents }],
        },
      });
  };
  const assistant = usePricingAssistant();
  const priceIt = (line: OfferPackage | OfferAddon, kind: 'package' | 'addon', apply: (cents: number) => void) =>
    assistant.open(
      blankJob({
        name: line.name,
        kind,
        genre: props.project.genre,
        description: line.description ?? '',
        deliverables: 'deliverables' in line ? (line.deliverables ?? '') : '',
        shootHours: lineHours(line, kind),
        location: props.project.location,
        date: props.project.shootStart ? splitZoned(props.project.shootStart, settingsZone).date : '',
        serviceId: line.id,
        projectId: props.project.id,
      }),
      apply,
    );
  const final = (): Proposal => ({ ...d, expiresAt: openUntilOf(until ?? '', settingsZone) });
  const num = (v: string, lo: number, hi = Infinity) => Math.min(hi, Math.max(lo, Number(v) || 0));
  const draft = d.status === 'draft';
  return (
    <div class="card proposal-editor">
      <Field label="Opening note" hint="optional; a line or two above the packages">
        <textarea rows={3} value={d.intro} onInput={(e) => put({ intro: value(e) })} />
      </Field>
      <h3 class="subhead">Packages</h3>
      {d.offer.packages.map((k, i) => (
        <OfferRow key={k.id} line={k} third="What's included" thirdValue={k.deliverables ?? ''} onChange={({ third: t, ...f }) => setPkg(i, t === undefined ? f : { ...f, deliverables: t })} onPrice={() => priceIt(k, 'package', (c) => setPkg(i, { priceCents: c }))} onRemove={() => put({ offer: { ...d.offer, packages: d.offer.packages.filter((_, j) => j !== i) } })} />
      ))}
      <h3 class="subhead">Add-ons</h3>
      {d.offer.addons.map((k, i) => (
        <OfferRow key={k.id} line={k} third="Description" thirdValue={k.description ?? ''} onChange={({ third: t, ...f }) => setAdd(i, t === undefined ? f : { ...f, description: t })} onPrice={() => priceIt(k, 'addon', (c) => setAdd(i, { priceCents: c }))} onRemove={() => put({ offer: { ...d.offer, addons: d.offer.addons.filter((_, j) => j !== i) } })} />
      ))}
      {assistant.view}
      <div class="row">
        {missing.length > 0 && (
          <select aria-label="Add from your services" value="" onChange={(e) => addService(value(e))} style={{ width: 'auto' }}>
            <option value="">Add from your services…</option>
            {missing.map((s) => (
              <option key={s.id} value={s.id}>
                {(s.kind === 'addon' ? 'Add-on: ' : '') + s.name} ({formatCents(s.priceCents)})
              </option>
            ))}
          </select>
        )}
        <button type="button" class="btn small" onClick={() => put({ offer: { ...d.offer, packages: [...d.offer.packages, { id: customId(), name: 'Custom package', priceCents: 0 }] } })}>
          Custom package
        </button>
        <button type="button" class="btn small" onClick={() => put({ offer: { ...d.offer, addons: [...d.offer.addons, { id: customId(), name: 'Add-on', priceCents: 0 }] } })}>
          Custom add-on
        </button>
      </div>
      <h3 class="subhead">Terms</h3>
      <div class="grid3">
        <Field label="Contract">
          <select value={d.contractTemplateId ?? ''} onChange={(e) => put({ contractTemplateId: value(e) || null })}>
            <option value="">Pick one…</option>
            {contracts.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Retainer" hint="% due at signing">
          <input type="number" min={0} max={100} value={String(d.depositPct)} onInput={(e) => put({ depositPct: num(value(e), 0, 100) })} />
        </Field>
        <Field label="Balance due" hint="days before the shoot">
          <input type="number" min={0} value={String(d.balanceDaysBefore)} onInput={(e) => put({ balanceDaysBefore: Math.round(num(value(e), 0)) })} />
        </Field>
        <Field label="Sales tax" hint="%">
          <input type="number" min={0} step="0.01" value={String(d.taxRate)} onInput={(e) => put({ taxRate: num(value(e), 0) })} />
        </Field>
        <Field label="Open until" hint="blank uses your default from Settings">
          <input type="date" value={until ?? ''} onInput={(e) => setUntil(value(e))} />
        </Field>
      </div>
      {!draft && <p class="muted small">Republishing updates the page at the same link. Anyone who already opened it should refresh before signing.</p>}
      <div class="row">
        <button
          type="button"
          class="btn primary"
          disabled={busy !== null || !ready || !d.offer.packages.length || !d.contractTemplateId}
          onClick={() => void props.onSend(final()).then(stored)}
        >
          {draft ? 'Publish and send' : 'Republish'}
        </button>
        <button type="button" class="btn" disabled={busy !== null} onClick={() => void props.onSave(final()).then(stored)}>
          Save draft
        </button>
        {draft ? (
          <ConfirmButton label="Delete" confirmLabel="Click again to delete" disabled={busy !== null} onConfirm={props.onDelete} />
        ) : (
          <button type="button" class="btn" disabled={busy !== null} onClick={props.onDecline}>
            Mark declined
          </button>
        )}
      </div>
    </div>
  );
}

const fieldsOf = (p: Proposal) => ({
  intro: p.intro,
  offer: p.offer,
  contractTemplateId: p.contractTemplateId,
  depositPct: p.depositPct,
  balanceDaysBefore: p.balanceDaysBefore,
  taxRate: p.taxRate,
  expiresAt: p.expiresAt,
});

export const NO_PROPOSALS =
  'A proposal lists the packages and add-ons you offer. The client picks one, reads the contract that choice produces, and signs it on the same page. Their retainer invoice follows on its own.';

export function ProposalSection({ project, onChange }: { project: Project; onChange?: () => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // The open editor comes back with the page.
  const [open, setOpen] = useDraft<string | null>(`proposal-open:${project.id}`, null);
  // A failed read says so with a retry, never that no proposal has been made.
  const read = useRead(async () => {
    const list = await proposalsFor(project.id);
    return {
      rows: await Promise.all(list.map(async (proposal) => ({ proposal, signatures: proposal.status === 'accepted' ? await signaturesFor(proposal.id) : [] }))),
      services: await listServices(),
      contracts: await listContractTemplates(),
      settings: await loadSettings(),
    };
  }, [project.id]);
  const rows: ProposalRow[] = read.data?.rows ?? [];
  const services: Service[] = read.data?.services ?? [];
  const contracts: ContractTemplate[] = read.data?.contracts ?? [];
  const settings: Settings | null = read.data?.settings ?? null;
  const changed = async () => {
    await read.reload();
    onChange?.();
  };
  const zone = settings ? studioZone(settings) : 'UTC';
  const ready = settings ? studioReady(settings) : false;
  const anyAccepted = rows.some((r) => r.proposal.status === 'accepted');
  const make = async () => {
    const id = await run('new', () => createProposal(project.id));
    if (id) {
      setOpen(id);
      await changed();
    }
  };
  const save = async (p: Proposal) => {
    const ok = (await run('save', async () => (await reviseProposal(p.id, fieldsOf(p)), true), 'Saved.')) === true;
    if (ok) await changed();
    return ok;
  };
  const send = async (p: Proposal) => {
    const wasDraft = p.status === 'draft';
    // The edits go in with the send, in one write that a signature arriving meanwhile turns away.
    const url = await run('send', () => sendProposal(p.id, fieldsOf(p)), wasDraft ? 'Proposal published and on its way to the client.' : 'Proposal updated.');
    if (url) setOpen(null);
    await changed();
    return !!url;
  };
  const savePdf = async (p: Proposal) => {
    // The PDF writer is large; it loads when first asked for.
    const path = await run('pdf', async () => (await import('./contractPdf')).saveSignedContractPdf(p.id));
    if (!path) return;
    revealInFolder(path).catch(() => {});
    toast(`Saved ${baseName(path)} in the project's folder.`);
    await changed();
  };
  const contractLink = project.portalUrl ? `${project.portalUrl.replace(/\/$/, '')}/contract/` : '';
  return (
    <Section
      title="Proposal and contract"
      actions={
        !anyAccepted && (
          <button type="button" class="btn" disabled={busy !== null} onClick={make}>
            New proposal
          </button>
        )
      }
    >
      {read.failed && <ReadFailed what="this project's proposals" failed={read.failed} onRetry={() => void read.reload()} />}
      {!rows.length && read.data && !read.failed && (
        <p class="muted">
          {NO_PROPOSALS}
          {!services.length && ' Add your packages first in Settings → Services and pricing.'}
        </p>
      )}
      {rows.map(({ proposal: p, signatures }) => (
        <div class="card proposal" key={p.id}>
          <div class="row">
            <StatusBadge s={p.status} />
            <span class="muted small">{summaryOf(p, zone)}</span>
            <span class="spacer" />
            {p.status === 'accepted' ? <CopyLink url={contractLink} label="Copy contract link" /> : <CopyLink url={p.url} />}
            {p.status === 'accepted' ? (
              <button
                type="button"
                class="btn small"
                title="Saves the signed contract, with both signatures and its fingerprint, into the client's project folder"
                disabled={busy !== null}
                onClick={() => savePdf(p)}
              >
                {busy === 'pdf' ? 'Saving…' : 'Save as PDF'}
              </button>
            ) : (
              <button type="button" class="btn small" onClick={() => setOpen(open === p.id ? null : p.id)}>
                {open === p.id ? 'Close' : p.status === 'draft' ? 'Edit' : 'Edit and resend'}
              </button>
            )}
          </div>
          {p.status === 'accepted' && signatures.length > 0 && (
            <table class="list signatures">
              <tbody>
                {signatures.map((s) => (
                  <tr key={s.id}>
                    <td>{s.signer === 'studio' ? 'You' : 'Client'}</td>
                    <td>
                      <b>{s.name}</b>
                    </td>
                    <td class="muted small">{formatWhen(s.signedAt, zone)}</td>
                    <td class="muted small" title="Fingerprint of the exact text signed">
                      {[s.ip, `${s.docHash.slice(0, 12)}…`].filter(Boolean).join(' · ')}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {open === p.id && p.status !== 'accepted' && (
            <ProposalEditor
              key={p.id}
              project={project}
              proposal={p}
              services={services}
              contracts={contracts}
              ready={ready}
              busy={busy}
              onSave={save}
              onSend={send}
              onDelete={async () => {
                await run('delete', () => deleteProposal(p.id));
                setOpen(null);
                await changed();
              }}
              onDecline={async () => {
                await run('decline', () => reviseProposal(p.id, { status: 'declined' }));
                setOpen(null);
                await changed();
              }}
            />
          )}
        </div>
      ))}
    </Section>
  );
}

// ---- sessions ----

export const NEED_START = 'Pick a date and a start time.';
export const END_BEFORE_START = 'The end has to come after the start.';

/** The session's start and end as instants, or the sentence that says what is missing. */
export function sessionSpan(
  f: { date: string; start: string; end: string; lastDay: string; lengthMin: number },
  zone: string,
): { start: string; end: string } | { error: string } {
  const start = f.date && f.start ? joinZoned(f.date, f.start, zone) : null;
  if (!start || start.length === 10) return { error: NEED_START };
  const at = Date.parse(start);
  let end = at + Math.max(0, f.lengthMin) * 60_000;
  if (f.end) {
    const day = f.lastDay || f.date;
    end = Date.parse(joinZoned(day, f.end, zone) ?? '');
    if (!f.lastDay && !(end > at)) end = Date.parse(joinZoned(nextDay(f.date), f.end, zone) ?? '');
  }
  if (!(end > at)) return { error: END_BEFORE_START };
  return { start, end: new Date(end).toISOString() };
}

/** The end field's hint for the length a blank end takes. */
export function lengthHint(minutes: number): string {
  return minutes >= 120 ? `blank = ${(Math.round(minutes / 6) / 10).toFixed(1)} hours` : `blank = ${minutes} min`;
}

function SessionForm({ project, types, zone, onAdded }: { project: Project; types: SessionType[]; zone: string; onAdded: () => void }) {
  const { busy, run } = useBusy();
  const [form, put, dropForm] = useDraftForm(`session-form:${project.id}`, () => ({ typeId: '', title: '', lengthMin: 60, date: '', start: '', end: '', lastDay: '', location: project.location, notes: '', invite: true }));
  const { typeId, title, lengthMin, date, start, end, lastDay, location, notes, invite } = form;
  const setTypeId = (v: typeof typeId) => put({ typeId: v });
  const setTitle = (v: typeof title) => put({ title: v });
  const setLength = (v: typeof lengthMin) => put({ lengthMin: v });
  const setDate = (v: typeof date) => put({ date: v });
  const setStart = (v: typeof start) => put({ start: v });
  const setEnd = (v: typeof end) => put({ end: v });
  const setLastDay = (v: typeof lastDay) => put({ lastDay: v });
  const setLocation = (v: typeof location) => put({ location: v });
  const setNotes = (v: typeof notes) => put({ notes: v });
  const setInvite = (v: typeof invite) => put({ invite: v });
  const [error, setError] = useState('');
  const pick = (id: string) => {
    setTypeId(id);
    const t = types.find((x) => x.id === id);
    if (!t) return;
    setTitle(t.name);
    setLength(t.durationMin || 60);
    if (t.location) setLocation(t.location);
  };
  const add = async () => {
    const span = sessionSpan({ date, start, end, lastDay, lengthMin }, zone);
    if ('error' in span) return setError(span.error);
    setError('');
    const id = await run(
      'add',
      () => addBooking({ projectId: project.id, sessionTypeId: typeId || null, title: title.trim() || 'Session', start: span.start, end: span.end, location, notes, notify: invite }),
      'Session added.',
    );
    if (id) {
      dropForm();
      onAdded();
    }
  };
  const endHint = end ? (lastDay ? 'on the last day' : 'past midnight is fine') : lengthHint(lengthMin);
  return (
    <div class="card session-form">
      <div class="grid3">
        <Field label="Type">
          <select value={typeId} onChange={(e) => pick(value(e))}>
            <option value="">Other</option>
            {types.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Title">
          <input type="text" value={title} placeholder="Engagement shoot" onInput={(e) => setTitle(value(e))} />
        </Field>
        <Field label="Location">
          <input type="text" value={location} onInput={(e) => setLocation(value(e))} />
        </Field>
        <Field label="Date">
          <input type="date" value={date} onInput={(e) => setDate(value(e))} />
        </Field>
        <Field label="Start">
          <input type="time" value={start} onInput={(e) => setStart(value(e))} />
        </Field>
        <Field label="Ends" hint={endHint}>
          <input type="time" value={end} onInput={(e) => setEnd(value(e))} />
        </Field>
        <Field label="Last day" hint="only for multi-day events">
          <input type="date" value={lastDay} min={date || undefined} onInput={(e) => setLastDay(value(e))} />
        </Field>
      </div>
      <Field label="Notes">
        <textarea rows={2} value={notes} onInput={(e) => setNotes(value(e))} />
      </Field>
      <label class="check">
        <input type="checkbox" checked={invite} onChange={(e) => setInvite((e.target as HTMLInputElement).checked)} /> Email the client an invite
      </label>
      {error && <p class="err">{error}</p>}
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={add}>
          Add session
        </button>
      </div>
    </div>
  );
}

export const NO_SESSIONS = 'No sessions yet. Add one yourself, or let the client pick a time from the booking links below.';

export function SessionsSection({ project, onChange }: { project: Project; onChange?: () => void }) {
  const { busy, run } = useBusy();
  const [adding, setAdding] = useState(false);
  // A failed read says so with a retry, never that no session is booked.
  const read = useRead(async () => {
    const bookings = (await bookingsForProject(project.id)).filter((b) => b.status !== 'cancelled');
    return { bookings, types: await listSessionTypes(), settings: await loadSettings() };
  }, [project.id]);
  const bookings: Booking[] = read.data?.bookings ?? [];
  const types: SessionType[] = read.data?.types ?? [];
  const settings: Settings | null = read.data?.settings ?? null;
  const changed = async () => {
    await read.reload();
    onChange?.();
  };
  const zone = settings ? studioZone(settings) : 'UTC';
  const ready = settings ? studioReady(settings) : false;
  const root = settings ? studioRoot(settings).baseUrl : '';
  return (
    <Section
      title="Sessions"
      actions={
        <button type="button" class="btn" onClick={() => setAdding(!adding)}>
          {adding ? 'Close' : 'Add a session'}
        </button>
      }
    >
      {adding && (
        <SessionForm
          project={project}
          types={types}
          zone={zone}
          onAdded={() => {
            setAdding(false);
            changed();
          }}
        />
      )}
      {read.failed && <ReadFailed what="this project's sessions" failed={read.failed} onRetry={() => void read.reload()} />}
      {bookings.length ? (
        <table class="list sessions">
          <tbody>
            {bookings.map((b) => (
              <tr key={b.id}>
                <td>
                  <b>{b.title}</b>
                  <div class="muted small">{[spanLabel(b.start, b.end, zone), b.location].filter(Boolean).join(' · ')}</div>
                </td>
                <td>
                  <StatusBadge s={b.status} />
                  {b.calendarEventId && <span class="muted small"> on your calendar</span>}
                </td>
                <td class="num">
                  <div class="row">
                    {b.status === 'requested' && (
                      <button
                        type="button"
                        class="btn small"
                        disabled={busy !== null}
                        onClick={() => run('confirm', () => confirmRequested(b.id), 'Confirmed and the client is emailed.').then(changed)}
                      >
                        Confirm
                      </button>
                    )}
                    <MoveBooking id={b.id} start={b.start} tz={zone} onDone={changed} />
                    <ConfirmButton
                      className="btn small"
                      label="Cancel"
                      confirmLabel="Click again to cancel"
                      disabled={busy !== null}
                      onConfirm={() => run('cancel', () => cancelBooking(b.id)).then(changed)}
                    />
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        read.data && !read.failed && <p class="muted">{NO_SESSIONS}</p>
      )}
      {types.length > 0 && ready && (
        <>
          <h3 class="subhead">Booking links for this client</h3>
          {project.portalUrl ? (
            <table class="list">
              <tbody>
                {types.map((t) => (
                  <tr key={t.id}>
                    <td>{t.name}</td>
                    <td class="num">
                      <CopyLink url={`${root}/book/${t.slug}/?p=${encodeURIComponent(project.slug)}`} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          ) : (
            <p class="muted small">Publish the project page first; these links carry the project so bookings land here.</p>
          )}
        </>
      )}
    </Section>
  );
}
