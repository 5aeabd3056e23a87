// The Find leads page: saved searches first, then the search form, then the progress of a running search
// and of running audits. Searches and audits run as background jobs, so the user can leave the page.

import { useEffect, useState } from 'preact/hooks';
import { ConfirmButton, Field, Notice, PageFrame, ProgressBar, ReadFailed, Section, TagInput, Unread, errorText, useDraft, useRead, useSettings, useToast } from '../kit';
import type { Go } from '../shell/nav';
import { leadsInOpenBatches, queueBatchAudits, type BatchProgress } from './audit';
import {
  CATEGORIES,
  EVENT_SOURCES,
  GENRES,
  LISTING_GROUPS,
  LISTING_SITES,
  SIGNALS,
} from './catalogs';
import { convertOlder, costLine, formOf, isOlderForm, newSearchForm, radiusKmFromMiles, radiusMiles, searchSummary, toggleGenre, type SearchForm } from './findForm';
import { clearFinishedJobs, startAuditJob, startSearchJob } from './jobs';
import { listLeadsForList } from './list';
import { Check, TypedNumber, toggled } from './panels';
import { registriesFor, registryCoverage } from './registries';
import { SCHEDULE_CHOICES, deleteSearch, listSavedSearches, runSavedSearch, saveSearch, updateSearch, type SavedSearch } from './saved';
import { resolveSearch, type SearchInput } from './search';
import { useBackgroundJobs } from './useBackgroundJobs';

const PER_QUERY = [10, 20, 40, 60];
const WEEKS = [4, 8, 12, 26];
const FORM_SIGNALS = SIGNALS.filter((s) => s.kind === 'web' || s.kind === 'uspto' || s.kind === 'registry');

const shortDay = (iso: string) => new Date(iso).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
const nextText = (iso: string) => new Date(iso).toLocaleString('en-US', { weekday: 'short', hour: 'numeric' });
const leadsWord = (n: number) => `${n} new lead${n === 1 ? '' : 's'}`;

export function RegistryCoverageNote({ area, radiusKm }: { area: string; radiusKm: number }) {
  const [settings] = useSettings();
  const { states, cities } = registryCoverage();
  const covered = `${states.join(', ')} statewide, plus ${cities.join(', ')}`;
  const home = settings && typeof settings.homeLat === 'number' && typeof settings.homeLng === 'number' ? settings : null;
  if (area.trim() || !home) {
    return <p class="muted small">Free filing feeds cover {covered}. The search uses whichever ones reach your area.</p>;
  }
  const feeds = registriesFor({ lat: home.homeLat!, lng: home.homeLng!, state: home.homeState, radiusKm });
  return (
    <p class="muted small">
      {feeds.length ? `Around home this checks: ${feeds.map((f) => f.label).join(', ')}.` : `No free feed reaches your home area yet. Covered now: ${covered}.`}
    </p>
  );
}

export function SavedSearchesList({ onLoad, version }: { onLoad: (input: SearchInput) => void; version: number }) {
  const toast = useToast();
  const read = useRead(listSavedSearches, [version]);
  const searches: SavedSearch[] = read.data ?? [];
  const [running, setRunning] = useState<string | null>(null);
  const reload = () => void read.reload();

  const change = async (id: string, patch: Parameters<typeof updateSearch>[1]) => {
    try {
      await updateSearch(id, patch);
    } catch (e) {
      toast(errorText(e), 'error');
    }
    reload();
  };
  const runNow = async (s: SavedSearch) => {
    setRunning(s.id);
    try {
      const r = await runSavedSearch(s);
      if (r.error) toast(`Failed: ${r.error}`, 'error');
      else toast(`${r.note ? `${r.note} ` : ''}${leadsWord(r.added)}${r.queued ? `, ${r.queued} sent for half-price audits` : ''}.`);
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setRunning(null);
      reload();
    }
  };

  // Saved searches that can't be read are not "none saved": the section says so.
  if (!searches.length && !read.failed) return null;
  return (
    <Section title="Saved searches" actions={<span class="muted small">scheduled ones run on their own while the app is open</span>}>
      {read.failed && <ReadFailed what="your saved searches" failed={read.failed} onRetry={reload} />}
      <div class="stack">
        {searches.map((s) => (
          <div class="card stack saved-search" key={s.id}>
            <div>
              <b>{s.name}</b>
              <div class="muted small">{searchSummary(s.input)}</div>
            </div>
            <div class="row">
              <select aria-label="Schedule" value={s.schedule} style={{ width: 'auto' }} onChange={(e) => change(s.id, { schedule: (e.target as HTMLSelectElement).value })}>
                {SCHEDULE_CHOICES.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </select>
              <Check
                label="Audit new leads at half price"
                title="New leads go through the half-price batch audit"
                checked={s.autoAudit}
                onChange={(on) => change(s.id, { autoAudit: on })}
              />
            </div>
            <span class="muted small">
              {s.lastRunAt ? `Last run ${shortDay(s.lastRunAt)}${s.lastAdded !== null ? `, ${s.lastAdded} new` : ''}` : 'Not run yet'}
              {s.schedule !== 'off' && s.nextRunAt ? ` · next ${nextText(s.nextRunAt)}` : ''}
            </span>
            {s.lastNote && <Notice kind={s.lastNote.startsWith('Failed') ? 'error' : 'warn'}>{s.lastNote}</Notice>}
            <div class="row">
              <button type="button" class="btn sm" disabled={running !== null} onClick={() => runNow(s)}>
                {running === s.id ? 'Running…' : 'Run now'}
              </button>
              <button type="button" class="btn sm" onClick={() => onLoad(s.input)}>
                Load into the form
              </button>
              <ConfirmButton
                className="btn sm ghost danger"
                label="Delete"
                confirmLabel="Click again to delete"
                onConfirm={async () => {
                  try {
                    await deleteSearch(s.id);
                  } catch (e) {
                    toast(errorText(e), 'error');
                  }
                  reload();
                }}
              />
            </div>
          </div>
        ))}
      </div>
    </Section>
  );
}

function CostChecks({ items, chosen, onChange }: { items: readonly { id: string; label: string; cost: string }[]; chosen: readonly string[]; onChange: (id: string, on: boolean) => void }) {
  return (
    <div class="stack" style={{ gap: '6px' }}>
      {items.map((s) => (
        <Check
          key={s.id}
          label={
            <>
              {s.label} <span class="muted small">· {s.cost}</span>
            </>
          }
          checked={chosen.includes(s.id)}
          onChange={(on) => onChange(s.id, on)}
        />
      ))}
    </div>
  );
}

function homeHint(homeLabel: string): string {
  const short = homeLabel.split(',').map((p) => p.trim()).filter(Boolean).slice(0, 2).join(', ');
  return `blank = home${short ? ` (${short})` : ''}`;
}

function categoryNote(id: string): string {
  const c = CATEGORIES.find((x) => x.id === id)!;
  return c.industry && c.eventKind ? 'places + events' : c.eventKind ? 'events' : 'places';
}

export function FindLeadsPage({ go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const toast = useToast();
  const [settings, , settingsRead] = useSettings();
  const jobs = useBackgroundJobs();
  // The search as set up stays for the next visit, until another is set up.
  const [form, setForm] = useDraft<SearchForm | null>('find-leads:form', null);
  const [version, setVersion] = useState(0);
  const [naming, setNaming] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState<BatchProgress | null>(null);

  useEffect(() => {
    if (settings && !form) setForm(newSearchForm(settings));
  }, [settings, form]);

  if (!settings || !form)
    return (
      <PageFrame title="Find leads" sub={settingsRead.failed ? '' : 'Loading…'}>
        <Unread what="your settings" read={settingsRead} />
      </PageFrame>
    );

  // An older saved search turns into the category form on its first edit.
  const edit = (change: (f: SearchForm) => SearchForm) => setForm((f) => (f ? change(convertOlder(f)) : f));
  const setEvents = (patch: Partial<SearchForm['events']>) => edit((f) => ({ ...f, events: { ...f.events, ...patch } }));
  const r = resolveSearch(form);
  const search = jobs.search;
  const audit = jobs.audit;
  const busy = !!search?.running || !!audit?.running || !!submitting;
  const older = isOlderForm(form);
  const chosenCats = older ? [] : (form.categories ?? []);
  const ev = form.events;

  const startSearch = () => {
    if (!startSearchJob(form)) toast("A search is already running. It'll tell you when it's done.");
  };
  const save = async () => {
    if (naming === null) return;
    try {
      await saveSearch(naming, form);
      setNaming(null);
      setVersion((v) => v + 1);
      toast('Saved. Pick a schedule for it under Saved searches.');
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const newLeads = async () => (await listLeadsForList({ statuses: ['new'] })).map((l) => ({ id: l.id, name: l.name }));
  const auditNow = async () => {
    if (audit?.running) return toast('Audits are already running.');
    const fresh = await newLeads();
    if (!fresh.length) return toast('No new leads to audit.');
    if (!startAuditJob(fresh)) toast('Audits are already running.');
  };
  const auditHalf = async () => {
    try {
      const waiting = await leadsInOpenBatches();
      const fresh = (await newLeads()).filter((l) => !waiting.has(l.id));
      if (!fresh.length) return toast('No new leads to audit.');
      setSubmitting({ done: 0, total: fresh.length, current: '' });
      const q = await queueBatchAudits(fresh, setSubmitting);
      for (const e of q.errors) toast(e, 'error');
      toast(
        q.queued > 0
          ? `${q.queued} sent to Claude at half price. Results usually arrive within an hour; the app picks them up on its own.`
          : `Finished ${q.finished} without needing Claude.`,
      );
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setSubmitting(null);
    }
  };

  const sites = LISTING_SITES;
  const searchedWord = (() => {
    const s = search ? resolveSearch(search.input) : r;
    return s.findPlaces && s.findEvents ? 'businesses and events' : s.findEvents ? 'events' : 'businesses';
  })();

  return (
    <PageFrame
      title="Find leads"
      sub={`Searches the map${settings.useGooglePlaces ? ' (OpenStreetMap and Google)' : ''} and any signals you pick around home, or an area you type. Each business is saved once; signals found later are added to it.`}
    >
      <SavedSearchesList version={version} onLoad={(input) => setForm(formOf(input))} />

      <Section title="What to look for">
        <div class="stack">
          <Field label="Photography genre" hint="ticks the clients and events below that buy this kind of work, and steers the event searches toward it">
            <div class="row">
              {GENRES.map((g) => {
                const on = (form.genres ?? []).includes(g.id);
                return (
                  <button type="button" key={g.id} class={on ? 'btn sm primary' : 'btn sm'} aria-pressed={on} onClick={() => edit((f) => toggleGenre(f, g.id, !on))}>
                    {g.label}
                  </button>
                );
              })}
            </div>
          </Field>
          <Field label="What to photograph" hint="places = businesses on the map and signals · events = upcoming event listings">
            <div class="grid2">
              {CATEGORIES.map((c) => (
                <Check
                  key={c.id}
                  label={`${c.label} · ${categoryNote(c.id)}`}
                  checked={chosenCats.includes(c.id)}
                  onChange={(on) => edit((f) => ({ ...f, categories: toggled(f.categories ?? [], c.id, on) }))}
                />
              ))}
            </div>
          </Field>
          <Field label="Look for">
            <div class="row">
              <Check label="Businesses and places" checked={r.findPlaces} onChange={(on) => edit((f) => ({ ...f, findPlaces: on }))} />
              <Check label="Upcoming events (the organizer gets the pitch)" checked={r.findEvents} onChange={(on) => edit((f) => ({ ...f, findEvents: on }))} />
            </div>
          </Field>
          {!older && r.findPlaces && chosenCats.length > 0 && r.industries.length === 0 && (
            <Notice kind="warn">Nothing picked has businesses to search; only the event listings will run.</Notice>
          )}
          {r.findEvents && r.eventTypes.length === 0 && (ev.customTypes ?? []).length === 0 && (
            <Notice kind="warn">Nothing picked has events yet. Pick one marked "events", type your own below, or paste a calendar page.</Notice>
          )}
          <div class="grid3">
            <Field label="Area" hint={form.area?.trim() ? 'searching here' : homeHint(settings.homeLabel)}>
              <input type="text" value={form.area ?? ''} onInput={(e) => edit((f) => ({ ...f, area: (e.target as HTMLInputElement).value }))} />
            </Field>
            <Field label="Radius (miles)" hint="up to 150">
              <TypedNumber min={1} max={150} shown={radiusMiles(form.radiusKm)} store={(typed) => edit((f) => ({ ...f, radiusKm: radiusKmFromMiles(typed) }))} />
            </Field>
            {r.findPlaces && (
              <Field label="Results per search term">
                <select value={String(form.perQuery ?? 20)} onChange={(e) => edit((f) => ({ ...f, perQuery: Number((e.target as HTMLSelectElement).value) }))}>
                  {PER_QUERY.map((n) => (
                    <option key={n} value={String(n)}>
                      up to {n}
                    </option>
                  ))}
                </select>
              </Field>
            )}
          </div>

          {r.findPlaces && (
            <div class="stack">
              <h3>Businesses and places</h3>
              <Field label="Other kinds of business">
                <TagInput values={form.customIndustries ?? []} onChange={(v) => edit((f) => ({ ...f, customIndustries: v }))} />
              </Field>
              <Field label="Map search">
                <div class="stack" style={{ gap: '6px' }}>
                  <Check label="Search the map" checked={form.mapSearch !== false} onChange={(on) => edit((f) => ({ ...f, mapSearch: on }))} />
                  {form.mapSearch !== false && settings.useGooglePlaces && (
                    <Check label="Only Google results with under 10 reviews" checked={!!form.onlyFewReviews} onChange={(on) => edit((f) => ({ ...f, onlyFewReviews: on }))} />
                  )}
                  {form.mapSearch !== false && (
                    <Check label="Only businesses with no website" checked={!!form.onlyNoWebsite} onChange={(on) => edit((f) => ({ ...f, onlyNoWebsite: on }))} />
                  )}
                </div>
              </Field>
              <Field label="Signals" hint="each one runs its own search and tags the businesses it finds">
                <CostChecks items={FORM_SIGNALS} chosen={form.signals ?? []} onChange={(id, on) => edit((f) => ({ ...f, signals: toggled(f.signals ?? [], id, on) }))} />
              </Field>
              {(form.signals ?? []).includes('registration') && <RegistryCoverageNote area={form.area ?? ''} radiusKm={Number(form.radiusKm) || 0} />}
              <Field label="Custom signals" hint="plain words, e.g. 'announcing a second location'">
                <TagInput values={form.customSignals ?? []} onChange={(v) => edit((f) => ({ ...f, customSignals: v }))} />
              </Field>
            </div>
          )}

          {r.findEvents && (
            <div class="stack">
              <h3>Upcoming events</h3>
              <Field label="Other kinds of events" hint="plain words, e.g. 'quinceañeras at banquet halls' or 'drag brunches'">
                <TagInput values={ev.customTypes ?? []} onChange={(v) => setEvents({ customTypes: v })} />
              </Field>
              <Field label="Where to look">
                <CostChecks items={EVENT_SOURCES} chosen={ev.sources} onChange={(id, on) => setEvents({ sources: toggled(ev.sources, id, on) })} />
              </Field>
              {ev.sources.includes('platforms') && (
                <Field label="Listing sites" hint="one focused Claude search on each, about 5¢ apiece, covering everything picked above">
                  <div class="stack" style={{ gap: '6px' }}>
                    <div class="row">
                      <button type="button" class="btn sm" onClick={() => setEvents({ platforms: sites.map((s) => s.id) })}>
                        All {sites.length}
                      </button>
                      <button type="button" class="btn sm" onClick={() => setEvents({ platforms: [] })}>
                        None
                      </button>
                    </div>
                    {LISTING_GROUPS.map((group) => (
                      <div key={group}>
                        <span class="muted small">{group}</span>
                        <div class="row">
                          {sites
                            .filter((s) => s.group === group)
                            .map((s) => (
                              <Check key={s.id} label={s.label} checked={ev.platforms.includes(s.id)} onChange={(on) => setEvents({ platforms: toggled(ev.platforms, s.id, on) })} />
                            ))}
                        </div>
                      </div>
                    ))}
                  </div>
                </Field>
              )}
              {ev.sources.includes('calendar') && (
                <Field label="Calendar pages" hint="a venue, city, promoter, Posh or Facebook page. Login-only pages fall back to a web search for what they list">
                  <TagInput values={ev.calendarUrls} onChange={(v) => setEvents({ calendarUrls: v })} />
                </Field>
              )}
              <Field label="How far ahead">
                <select value={String(ev.weeksAhead)} onChange={(e) => setEvents({ weeksAhead: Number((e.target as HTMLSelectElement).value) })}>
                  {WEEKS.map((n) => (
                    <option key={n} value={String(n)}>
                      next {n} weeks
                    </option>
                  ))}
                  <option value="52">next year</option>
                </select>
              </Field>
            </div>
          )}

          <div class="row">
            <button type="button" class="btn primary" disabled={busy} onClick={startSearch}>
              {search?.running ? 'Searching…' : 'Search'}
            </button>
            {naming === null ? (
              <button type="button" class="btn" onClick={() => setNaming(form.area?.trim() || 'Near home')}>
                Save this search
              </button>
            ) : (
              <>
                <input type="text" aria-label="Name" value={naming} placeholder="Name, e.g. Mesa new licenses" style={{ width: '260px' }} onInput={(e) => setNaming((e.target as HTMLInputElement).value)} />
                <button type="button" class="btn" onClick={save}>
                  Save
                </button>
                <button type="button" class="btn ghost" onClick={() => setNaming(null)}>
                  Cancel
                </button>
              </>
            )}
          </div>
          <p class="muted small cost-line">{costLine(form, !!settings.useGooglePlaces)}</p>
        </div>
      </Section>

      {search && (
        <Section
          title={search.running ? (search.prog?.current ? `Searching "${search.prog.current}"…` : 'Starting the search…') : search.error ? 'The search stopped' : 'Search finished'}
          actions={
            !search.running && !audit?.running ? (
              <button type="button" class="btn sm" onClick={clearFinishedJobs}>
                Clear
              </button>
            ) : undefined
          }
        >
          {search.error ? (
            <Notice kind="error">{search.error}</Notice>
          ) : (
            <div class="stack">
              <ProgressBar value={search.prog?.total ? (search.prog.done / search.prog.total) * 100 : 0} />
              {(() => {
                const found = search.result?.found ?? search.prog?.found ?? 0;
                const added = search.result?.added ?? search.prog?.added ?? 0;
                return (
                  <p class="search-tally">
                    {found} {searchedWord} matched, {added} new to your list{found > added ? ` (${found - added} were already saved)` : ''}.
                  </p>
                );
              })()}
              {search.running && <p class="muted small">You can leave this page. The search keeps going, and you'll get a notification when it's done.</p>}
              {(search.result?.notes ?? []).map((n) => (
                <p class="muted small" key={n}>
                  {n}
                </p>
              ))}
              {search.result && (
                <>
                  <div class="row">
                    <button type="button" class="btn" disabled={!!audit?.running || !!submitting} onClick={auditNow}>
                      {audit?.running ? 'Auditing…' : 'Audit new leads now'}
                    </button>
                    <button
                      type="button"
                      class="btn"
                      disabled={!!audit?.running || !!submitting}
                      title="Same audit through Claude's batch service: half the cost, results within about an hour"
                      onClick={auditHalf}
                    >
                      Audit at half price
                    </button>
                    <button type="button" class="btn" onClick={() => go?.({ page: 'leads' })}>
                      View leads
                    </button>
                  </div>
                  {submitting && <ProgressBar value={submitting.total ? (submitting.done / submitting.total) * 100 : 0} />}
                  <p class="muted small">Now: a few cents each, 20 to 40 seconds apiece. Half price: same audit, back within about an hour.</p>
                </>
              )}
            </div>
          )}
        </Section>
      )}

      {audit && (audit.running || audit.result) && (
        <Section title={audit.running ? `Auditing ${audit.prog?.current ?? ''}…` : 'Audits finished'}>
          <div class="stack">
            <ProgressBar value={audit.prog?.total ? (audit.prog.done / audit.prog.total) * 100 : 0} />
            <p>
              {audit.prog?.done ?? 0} of {audit.prog?.total ?? 0} done{audit.prog?.failed ? `, ${audit.prog.failed} failed` : ''}.
              {audit.running ? " You can leave this page; you'll get a notification when they're done." : ''}
            </p>
            {(audit.result?.errors ?? []).slice(0, 5).map((e) => (
              <p class="muted small" key={e}>
                {e}
              </p>
            ))}
          </div>
        </Section>
      )}
    </PageFrame>
  );
}
