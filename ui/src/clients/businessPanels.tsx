// Settings → Business and payments (terms, numbering, Stripe, client pages, Cloudflare) and
// Settings → Services and pricing (the packages and add-ons proposals start from).

import { useEffect, useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { ConfirmButton, Field, Notice, ReadFailed, SaveRow, SecretField, Unread } from '../kit/components';
import { useSettingsForm } from '../kit/settingsHooks';
import { useRead } from '../kit/useRead';
import { useDraft } from '../kit/drafts';
import { GENRES } from '../leads/catalogs';
import { ensureStudioFiles, hostingReady, purgeCloudflare, studioRoot, testCloudflare } from '../publish';
import { listSessionTypes } from '../schedule/index';
import { typedNumber } from '../schedule/panels';
import type { SessionType } from '../schedule/index';
import type { Settings } from '../store/settings';
import { formatCents, parseMoneyToCents } from './business';
import { listContractTemplates, type ContractTemplate } from './contracts';
import { blankJob } from './pricing';
import { usePricingAssistant } from './pricingAssistant';
import { deleteService, listServices, saveService, type Service, type ServiceFields } from './records';
import { stripeMode, testStripe } from './stripe';
import { GenreSelect } from './ui';

const value = (e: Event) => (e.target as HTMLInputElement).value;


const MODE_TEXT = {
  live: 'Live key saved. Real payments are on.',
  test: 'Test key saved. Payments are pretend until you swap in the live key.',
};

export function BusinessPaymentsPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  const [mode, setMode] = useState<'live' | 'test' | null>(null);
  const reread = () => stripeMode().then(setMode, () => setMode(null));
  useEffect(() => {
    reread();
  }, []);
  if (!s) return <Unread what="your settings" read={read} />;
  const root = studioRoot(s);
  const rootReady = hostingReady(s) && root.baseUrl !== '' && root.basePath !== '';
  const num = (key: keyof Settings, fallback: number, min = -Infinity, max = Infinity, step?: string) => (
    <input type="number" step={step} value={String(s[key] ?? '')} onInput={(e) => set({ [key]: typedNumber(value(e), fallback, min, max) } as Partial<Settings>)} />
  );
  return (
    <div>
      <p class="muted">How you appear on proposals, contracts and invoices, and how clients pay you.</p>
      <div class="grid2">
        <Field label="Business name" hint="on contracts and invoices">
          <input type="text" value={s.businessName} placeholder={s.snapshotBrandName || 'Northlight Studio'} onInput={(e) => set({ businessName: value(e) })} />
        </Field>
        <Field label="Your name as signer" hint="for your countersignature">
          <input type="text" value={s.countersignName} placeholder={s.fromName} onInput={(e) => set({ countersignName: value(e) })} />
        </Field>
      </div>
      <label class="check">
        <input type="checkbox" checked={s.autoCountersign !== false} onChange={(e) => set({ autoCountersign: (e.target as HTMLInputElement).checked })} /> Countersign
        automatically when a client signs
      </label>

      <h3 class="subhead">Proposals and invoices</h3>
      <div class="grid3">
        <Field label="Retainer" hint="% at signing">{num('depositPct', 0, 0, 100)}</Field>
        <Field label="Balance due" hint="days before shoot">{num('balanceDaysBefore', 0, 0)}</Field>
        <Field label="Sales tax" hint="%">{num('taxRate', 0, 0, Infinity, '0.01')}</Field>
        <Field label="Proposals stay open" hint="days">{num('proposalDaysValid', 14, 1)}</Field>
        <Field label="Invoice number prefix">
          <input type="text" value={s.invoicePrefix} onInput={(e) => set({ invoicePrefix: value(e) })} />
        </Field>
        <Field label="Next invoice number">{num('nextInvoiceNumber', 1, 1)}</Field>
      </div>
      <Field label="Note on every invoice" hint="optional; other ways to pay, a thank-you">
        <input
          type="text"
          value={s.paymentNote}
          placeholder="Prefer Zelle or a check? Reply to my email and I'll send the details."
          onInput={(e) => set({ paymentNote: value(e) })}
        />
      </Field>
      <Notice>
        Your state for the contracts' governing-law clause comes from Settings → Home and area{s.homeState ? ` (${s.homeState})` : ''}.
      </Notice>

      <h3 class="subhead">Stripe</h3>
      <p class="muted">
        Each payment gets its own Stripe pay link (cards, Apple Pay, and bank transfer if you turn it on in Stripe). TOLVANDREKSA checks Stripe every few
        minutes while it's open and records payments for you. Use a restricted or secret key from Stripe → Developers → API keys. Start with your test key
        (sk_test_…) to try it.
      </p>
      <SecretField label="Stripe secret key" secretKey="stripe_secret_key" onSaved={reread} />
      {mode && <Notice kind={mode === 'live' ? 'success' : undefined}>{MODE_TEXT[mode]}</Notice>}

      <h3 class="subhead">Client pages</h3>
      <p class="muted">Proposals, invoices, project pages, booking pages and galleries publish to your host over the same login as Snapshots.</p>
      <div class="grid2">
        <Field label="Folder on the server" hint={`blank uses ${root.basePath || 'a clients folder next to Snapshots'}`}>
          <input type="text" value={s.studioBasePath} onInput={(e) => set({ studioBasePath: value(e) })} />
        </Field>
        <Field label="Public URL of that folder" hint={`blank uses ${root.baseUrl || '…/clients'}`}>
          <input type="text" value={s.studioBaseUrl} onInput={(e) => set({ studioBaseUrl: value(e) })} />
        </Field>
      </div>

      <h3 class="subhead">Cloudflare</h3>
      <p class="muted">
        If your site runs through Cloudflare, it may keep showing an old copy of a page after the app updates it (a proposal before it was signed, a gallery
        before it unlocked). Add an API token and the app clears just the pages it changed, each time it publishes. In Cloudflare: My Profile → API Tokens →
        Create Token → Custom token, with permissions Zone · Cache Purge · Purge and Zone · Zone · Read, limited to your domain.
      </p>
      <SecretField label="Cloudflare API token" secretKey="cloudflare_api_token" />
      <Field label="Zone ID" hint="optional; found on your domain's Overview page. Left blank, it's looked up from the token">
        <input type="text" value={s.cloudflareZoneId} onInput={(e) => set({ cloudflareZoneId: value(e).trim() })} />
      </Field>
      <div class="row">
        <button
          type="button"
          class="btn"
          disabled={busy !== null || !root.baseUrl}
          onClick={() => run('cf', async () => (await save(), await testCloudflare(root.baseUrl)), (t) => t)}
        >
          {busy === 'cf' ? 'Testing…' : 'Test Cloudflare'}
        </button>
        <button
          type="button"
          class="btn"
          title="Clears every client page from Cloudflare's cache"
          disabled={busy !== null || !root.baseUrl}
          onClick={() =>
            run('purge', () => purgeCloudflare([`${root.baseUrl}/`]), (n) => (n ? "Cleared all client pages from Cloudflare's cache." : 'Add a Cloudflare token first.'))
          }
        >
          Clear all client pages
        </button>
      </div>

      <SaveRow dirty={dirty} onSave={() => save()}>
        <button type="button" class="btn" disabled={busy !== null || !mode} onClick={() => run('stripe', testStripe, (t) => t)}>
          {busy === 'stripe' ? 'Testing…' : 'Test Stripe'}
        </button>
        <button
          type="button"
          class="btn"
          disabled={busy !== null || !rootReady}
          onClick={() => run('setup', async () => (await save(), await ensureStudioFiles(undefined, { force: true })), 'Client pages are set up on your host.')}
        >
          Set up client pages
        </button>
      </SaveRow>
    </div>
  );
}

// ---- services ----

const genreName = (id: string) => GENRES.find((g) => g.id === id)?.label ?? 'Any shoot';
const dollarsOf = (cents: number) => (cents ? (cents / 100).toFixed(2) : '');

export interface PricingRequest {
  name: string;
  kind: string;
  genre: string;
  description: string;
  deliverables: string;
  hours: number;
  serviceId: string | null;
}

type Draft = ServiceFields & { price: string };

function ServiceEditor({ draft, onDone, pricing }: { draft: Draft; onDone: (saved: boolean) => void; pricing?: (req: PricingRequest, fill: (cents: number) => void) => void }) {
  const { busy, run } = useBusy();
  // Kept as typed, per service, until saved or cancelled.
  const [d, setD, dropD] = useDraft<Draft>(`service:${draft.id ?? 'new'}`, draft);
  const done = (saved: boolean) => {
    dropD();
    onDone(saved);
  };
  // The choices of calendar type and contract; a failed read says so, never that there are none to pick.
  const choices = useRead(async () => {
    const [types, contracts] = await Promise.all([listSessionTypes(true), listContractTemplates()]);
    return { types, contracts };
  }, []);
  const types: SessionType[] = choices.data?.types ?? [];
  const contracts: ContractTemplate[] = choices.data?.contracts ?? [];
  const [error, setError] = useState('');
  const put = (p: Partial<Draft>) => setD((cur) => ({ ...cur, ...p }));
  const pkg = d.kind !== 'addon';
  const submit = () => {
    const name = String(d.name ?? '').trim();
    if (!name) return setError('Give it a name.');
    setError('');
    run(
      'save',
      async () => {
        const { price, ...fields } = d;
        await saveService({ ...fields, name, priceCents: parseMoneyToCents(price) });
        done(true);
      },
      'Saved.',
    );
  };
  return (
    <div class="card">
      <div class="grid2">
        <Field label="Kind">
          <select value={pkg ? 'package' : 'addon'} onChange={(e) => put({ kind: (e.target as HTMLSelectElement).value })}>
            <option value="package">Package</option>
            <option value="addon">Add-on</option>
          </select>
        </Field>
        <Field label="Name">
          <input type="text" value={d.name ?? ''} placeholder="Half-day coverage" onInput={(e) => put({ name: value(e) })} />
        </Field>
        <Field label="Price">
          <input type="text" value={d.price} placeholder="1250" onInput={(e) => put({ price: value(e) })} />
        </Field>
        <Field label="For">
          <GenreSelect value={d.genre ?? ''} none="Any shoot" onPick={(genre) => put({ genre })} />
        </Field>
      </div>
      <Field label="Short description">
        <input type="text" value={d.description ?? ''} onInput={(e) => put({ description: value(e) })} />
      </Field>
      {pkg && (
        <>
          {choices.failed && <ReadFailed what="the calendar types and contracts" failed={choices.failed} onRetry={() => void choices.reload()} />}
          <Field label="What's included" hint="shown under the price">
            <input type="text" value={d.deliverables ?? ''} placeholder="4 hours · 150+ edited photos · online gallery" onInput={(e) => put({ deliverables: value(e) })} />
          </Field>
          <div class="grid3">
            <Field label="Hours">
              <input type="number" step="0.5" min="0" value={d.hours ?? ''} onInput={(e) => put({ hours: value(e).trim() === '' ? null : typedNumber(value(e), 0, 0) })} />
            </Field>
            <Field label="Calendar type" hint="when signed, the shoot goes on your calendar this way">
              <select value={d.sessionTypeId ?? ''} onChange={(e) => put({ sessionTypeId: (e.target as HTMLSelectElement).value || null })}>
                <option value="">None (hours only)</option>
                {types.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.name}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Contract" hint="optional; overrides the default for the kind of shoot">
              <select value={d.contractId ?? ''} onChange={(e) => put({ contractId: (e.target as HTMLSelectElement).value || null })}>
                <option value="">Default</option>
                {contracts.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </Field>
          </div>
        </>
      )}
      {error && <Notice kind="error">{error}</Notice>}
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={submit}>
          Save
        </button>
        <button type="button" class="btn" onClick={() => done(false)}>
          Cancel
        </button>
        {pricing && (
          <button
            type="button"
            class="btn"
            onClick={() =>
              pricing(
                {
                  name: String(d.name ?? '').trim() || 'New package',
                  kind: pkg ? 'package' : 'addon',
                  genre: d.genre ?? '',
                  description: d.description ?? '',
                  deliverables: d.deliverables ?? '',
                  hours: d.hours ? Number(d.hours) : pkg ? 2 : 1,
                  serviceId: d.id ?? null,
                },
                (cents) => put({ price: (cents / 100).toFixed(2) }),
              )
            }
          >
            Help me price this
          </button>
        )}
      </div>
    </div>
  );
}

export function ServicesPricingPanel() {
  const list = useRead(listServices, []);
  const services: Service[] | null = list.data ?? null;
  const [editing, setEditing] = useDraft<Draft | null>('service:editing', null);
  const assistant = usePricingAssistant();
  const { run } = useBusy();
  const reload = list.reload;
  const blank = (kind: string): Draft => ({ kind, name: '', priceCents: 0, hours: null, genre: '', contractId: null, sessionTypeId: null, price: '' });
  return (
    <div>
      <p class="muted">Packages and add-ons you offer. A new proposal starts with the ones that match the project's kind of shoot; you can change prices per proposal.</p>
      {editing ? (
        <>
          <ServiceEditor
            draft={editing}
            onDone={(saved) => {
              setEditing(null);
              assistant.close();
              if (saved) reload();
            }}
            pricing={(req, fill) =>
              assistant.open(
                blankJob({
                  name: req.name,
                  kind: req.kind,
                  genre: req.genre,
                  description: req.description,
                  deliverables: req.deliverables,
                  shootHours: req.hours,
                  serviceId: req.serviceId,
                }),
                fill,
              )
            }
          />
          {assistant.view}
        </>
      ) : (
        <>
          <div class="row">
            <button type="button" class="btn" onClick={() => setEditing(blank('package'))}>
              New package
            </button>
            <button type="button" class="btn" onClick={() => setEditing(blank('addon'))}>
              New add-on
            </button>
          </div>
          {list.failed && <ReadFailed what="your packages and add-ons" failed={list.failed} onRetry={() => void reload()} />}
          {services && services.length > 0 && (
            <table class="list">
              <tbody>
                {services.map((sv) => (
                  <tr key={sv.id}>
                    <td>
                      <b>{sv.name}</b>
                      {sv.deliverables && <div class="muted">{sv.deliverables}</div>}
                    </td>
                    <td>
                      <span class="badge">{sv.kind === 'addon' ? 'add-on' : 'package'}</span>
                    </td>
                    <td>{genreName(sv.genre)}</td>
                    <td>{formatCents(sv.priceCents)}</td>
                    <td class="row">
                      <button type="button" class="btn" onClick={() => setEditing({ ...sv, price: dollarsOf(sv.priceCents) })}>
                        Edit
                      </button>
                      <ConfirmButton label="Delete" confirmLabel="Click again" onConfirm={() => run('delete', async () => (await deleteService(sv.id), await reload()))} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
    </div>
  );
}
