// The Leads page: every saved lead with search, filters, grouping and sorting, venue rows, a map view,
// bulk actions and the export to spreadsheets.

import { lazy, Suspense } from 'preact/compat';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ConfirmButton, PageFrame, ProgressBar, ReadFailed, errorText, plural, useDraft, useRead, useSettings, useToast } from '../kit';
import { upsertVenueLead, venueGroups, type VenueGroup } from '../leads/venues';
import type { Go } from '../shell/nav';
import { AddLeadPanel } from '../leads/AddLeadPanel';
import { collectBatchAudits, leadsInOpenBatches, listOpenBatches, queueBatchAudits, type OpenBatch } from '../leads/audit';
import { runBulk, type BulkKind, type BulkProgress } from '../leads/bulk';
import { draftPitch } from '../mail';
import { exportAll } from '../leads/csv';
import { LeadRow, VenueRow } from '../leads/LeadRows';
import { removeSnapshots } from '../leads/later';
import { nextSort, readViewPrefs, writeViewPrefs, type Grouping, type ListRow, type SortKey, type ViewPrefs } from '../leads/list';
import {
  allShownIn,
  countsReader,
  listChosen,
  listMapLeads,
  listShownIds,
  listVenueLeads,
  listWindow,
  shownGroups,
  venueLayout,
  type ListSpec,
  type Listed,
  type MapLead,
} from '../leads/listQuery';
import { LEAD_STATUSES, deleteLead, statusLabel, updateLead } from '../leads/store';
import type { Lead } from '../leads/types';

// The map brings Leaflet with it; it loads when a map is first shown, off the start path.
const NO_IDS = new Set<string>();

const LeadMap = lazy(() => import('../leads/LeadMap').then((m) => ({ default: m.LeadMap })));

const GROUP_CHOICES: readonly { id: Grouping; label: string }[] = [
  { id: 'when', label: 'Event date' },
  { id: 'status', label: 'Status' },
  { id: 'kind', label: 'Kind of work' },
  { id: 'town', label: 'Town' },
  { id: 'none', label: 'Nothing' },
];

const COLUMNS: readonly { key: SortKey | null; label: string }[] = [
  { key: 'score', label: 'Score' },
  { key: 'name', label: 'Business' },
  { key: 'when', label: 'When' },
  { key: 'distance', label: 'Distance' },
  { key: null, label: 'Tags' },
  { key: 'status', label: 'Status' },
];

const hourMinute = (iso: string) => new Date(iso).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });

type Item = { kind: 'head'; key: string; label: string; count: number; open: boolean } | { kind: 'row'; row: ListRow };

// Only the rows in and near the window are put in the page; the rest are spacer height.
const OVERSCAN = 20;
const ALWAYS_RENDER = 200;
// Rows read from the database at a time; more as the list is scrolled to its end.
const PAGE_ROWS = 200;

function useVisibleRange(count: number, table: { current: HTMLElement | null }): { from: number; to: number; rowHeight: number } {
  const [range, setRange] = useState({ from: 0, to: Math.min(count, ALWAYS_RENDER), rowHeight: 61 });
  useLayoutEffect(() => {
    const el = table.current;
    const scroller = el?.closest('.main') as HTMLElement | null;
    const measure = () => {
      if (!el || !scroller || count <= ALWAYS_RENDER || !scroller.clientHeight) {
        setRange((r) => (r.from === 0 && r.to === count ? r : { ...r, from: 0, to: count }));
        return;
      }
      const body = el.querySelector('tbody tr.click') as HTMLElement | null;
      const rowHeight = body?.offsetHeight || 61;
      const top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const first = Math.max(0, Math.floor((scroller.scrollTop - top) / rowHeight) - OVERSCAN);
      const to = Math.min(count, first + Math.ceil(scroller.clientHeight / rowHeight) + 2 * OVERSCAN);
      setRange((r) => (r.from === first && r.to === to && r.rowHeight === rowHeight ? r : { from: first, to, rowHeight }));
    };
    measure();
    scroller?.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    return () => {
      scroller?.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
    };
  }, [count, table]);
  return range;
}

export function LeadsPage({ go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const toast = useToast();
  const [settings] = useSettings();
  // The leads venue rows are made of (few) and the open batches; the list itself is read in SQL, a window at a time.
  const base = useRead(async () => {
    const [venue, ids, open] = await Promise.all([listVenueLeads(), leadsInOpenBatches(), listOpenBatches()]);
    return { venue, ids, open };
  }, []);
  const venueLeads: Lead[] | null = base.data?.venue ?? null;
  const inBatch: Set<string> = base.data?.ids ?? NO_IDS;
  const batches: OpenBatch[] = base.data?.open ?? [];
  const load = base.reload;
  const [listed, setListed] = useState<Listed | null>(null);
  // The last window read's failure: said where the rows would be, never "No leads match".
  const [listFailed, setListFailed] = useState('');
  // The filter and order the shown rows were read for: the table is busy until they are the chosen ones.
  const [shownSpec, setShownSpec] = useState<ListSpec | null>(null);
  const [prefs, setPrefsState] = useState<ViewPrefs>(readViewPrefs);
  const [status, setStatus] = useState('');
  const [minScore, setMinScore] = useState(0);
  const [search, setSearch] = useState('');
  const [showPast, setShowPast] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [allShownSelected, setAllShownSelected] = useState(false);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [openVenues, setOpenVenues] = useState<Set<string>>(new Set());
  // An Add a lead panel left open comes back open, with what was typed in it.
  const [adding, setAdding] = useDraft('add-lead:open', false);
  const [bulk, setBulk] = useState<BulkProgress | null>(null);
  const [working, setWorking] = useState(false);
  const [errors, setErrors] = useState<string[]>([]);
  const [checking, setChecking] = useState(false);
  const [exporting, setExporting] = useState(false);
  const table = useRef<HTMLTableElement>(null);
  const open = (id: string) => go?.({ page: 'lead', id });

  const setPrefs = (patch: Partial<ViewPrefs>) =>
    setPrefsState((p) => {
      const next = { ...p, ...patch };
      writeViewPrefs(next);
      return next;
    });

  const spec = useMemo<ListSpec>(
    () => ({ filter: { status, minScore, search, showPast }, sort: prefs.sort, dir: prefs.dir, group: prefs.group }),
    [status, minScore, search, showPast, prefs.sort, prefs.dir, prefs.group],
  );
  const groups = useMemo(() => (venueLeads ? venueGroups(venueLeads) : []), [venueLeads]);
  const venues = useMemo(() => venueLayout(venueLeads ?? [], groups, spec), [venueLeads, groups, spec]);

  // One read at a time; a change made meanwhile is read when it ends, and only the newest answer shows.
  // A new filter or order starts from the top; a reload keeps as many rows as were read.
  const wanted = useRef({ spec, venues: venues.sql, folded, keep: 0 });
  const listedRef = useRef<Listed | null>(null);
  if (wanted.current.spec !== spec) wanted.current.keep = 0;
  wanted.current = { ...wanted.current, spec, venues: venues.sql, folded };
  const reading = useRef<Promise<void> | null>(null);
  const counter = useMemo(countsReader, []);
  const again = useRef(false);
  const read = useCallback(
    (more: boolean) => {
      if (reading.current) {
        again.current = true;
        return reading.current;
      }
      // The run lets go of `reading` in the same step as its last look at `again`: a call that came after
      // that look starts a read of its own instead of waiting on one that has already ended.
      let ended = false;
      const run = async () => {
        try {
          for (let next = more; ; next = false) {
            again.current = false;
            const w = wanted.current;
            const before = next ? listedRef.current : null;
            const limit = next ? PAGE_ROWS : Math.max(PAGE_ROWS, w.keep);
            try {
              // The counts first: they tell the window which groups it spans.
              const counts = before ? before.counts : await counter(w.spec, w.venues);
              const rows = await listWindow(w.spec, w.venues, w.folded, before?.rows.length ?? 0, limit, counts.groups);
              if (!again.current) {
                const done = { counts, rows: before ? [...before.rows, ...rows] : rows, ended: rows.length < limit };
                listedRef.current = done;
                wanted.current.keep = done.rows.length;
                setListed(done);
                setShownSpec(w.spec);
                setListFailed('');
              }
            } catch (e) {
              if (!again.current) setListFailed(errorText(e) || 'The read failed.');
            }
            if (!again.current) return;
          }
        } finally {
          ended = true;
          reading.current = null;
        }
      };
      const job = run();
      if (!ended) reading.current = job;
      return job;
    },
    [],
  );
  // Each answer of the base read (a new object) reads the window again.
  useEffect(() => {
    if (base.data) read(false);
  }, [base.data, spec, venues, folded, read]);

  const shownCount = listed ? listed.counts.groups.reduce((n, g) => n + g.rows, 0) + venues.sql.hidden.size : 0;
  const items = useMemo<{ items: Item[]; more: boolean }>(() => {
    if (!listed) return { items: [], more: false };
    const shown = shownGroups(listed, venues, openVenues, folded);
    const out: Item[] = [];
    for (const g of shown.groups) {
      if (prefs.group !== 'none') out.push({ kind: 'head', key: g.key, label: g.label, count: g.count, open: g.open });
      for (const row of g.rows) out.push({ kind: 'row', row });
    }
    return { items: out, more: shown.more };
  }, [listed, venues, openVenues, folded, prefs.group]);
  const range = useVisibleRange(items.items.length, table);
  const showMore = useCallback(() => {
    if (!reading.current) read(true);
  }, [read]);
  useEffect(() => {
    if (items.more && range.to >= items.items.length - OVERSCAN) showMore();
  }, [items, range.to, showMore]);

  // "Select all shown" is on when the selection holds every lead the filter shows.
  useEffect(() => {
    let live = true;
    if (!selected.size || selected.size < shownCount) setAllShownSelected(false);
    else allShownIn(spec, selected).then((all) => live && setAllShownSelected(all), () => live && setAllShownSelected(false));
    return () => {
      live = false;
    };
  }, [selected, spec, shownCount, listed]);

  const onMap = prefs.view === 'map';
  const mapRead = useRead(async () => (onMap ? listMapLeads(spec) : null), [onMap, spec, base.data]);
  const mapLeads: MapLead[] | null = mapRead.data ?? null;
  const listFailure = base.failed || listFailed;
  const retryList = () => void (base.failed ? base.reload() : read(false));

  const chosen = () => listChosen(selected);

  async function runAction(action: () => Promise<void>) {
    setWorking(true);
    setErrors([]);
    try {
      await action();
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setWorking(false);
      setBulk(null);
      setSelected(new Set());
      await load();
    }
  }

  const bulkRun = (kind: BulkKind) =>
    runAction(async () => {
      const r = await runBulk(await chosen(), kind, setBulk, kind === 'draft' ? (lead) => draftPitch(lead.id) : undefined);
      const text = `${kind === 'audit' ? 'Audited' : 'Drafted'} ${r.ok}${r.failed ? `, ${r.failed} failed` : ''}.`;
      toast(text, r.failed ? 'error' : undefined);
      setErrors(r.errors.slice(0, 6));
    });

  const halfPrice = () =>
    runAction(async () => {
      const leadsToQueue = (await chosen()).filter((l) => !inBatch.has(l.id));
      const r = await queueBatchAudits(leadsToQueue, (p) => setBulk({ ...p, failed: 0 }));
      toast(r.queued > 0 ? `${r.queued} queued at half price. Results usually arrive within an hour.` : `Finished ${r.finished} without needing Claude.`);
      setErrors(r.errors.slice(0, 6));
    });

  const closeSelected = () =>
    runAction(async () => {
      const failures: string[] = [];
      for (const l of await chosen()) {
        try {
          await updateLead(l.id, { status: 'closed' });
        } catch (e) {
          failures.push(`${l.name}: ${errorText(e)}`);
        }
      }
      setErrors(failures.slice(0, 6));
      if (failures.length) toast(`${failures.length} couldn't be closed.`, 'error');
    });

  const deleteSelected = () =>
    runAction(async () => {
      const failures: string[] = [];
      const slugs: string[] = [];
      let deleted = 0;
      for (const l of await chosen()) {
        try {
          await deleteLead(l.id);
          deleted += 1;
          if (l.snapshotSlug) slugs.push(l.snapshotSlug);
        } catch (e) {
          failures.push(`${l.name}: ${errorText(e)}`);
        }
      }
      if (slugs.length) await removeSnapshots(slugs).catch(() => {});
      setErrors(failures.slice(0, 6));
      toast(`Deleted ${plural(deleted, 'lead')}.`, failures.length ? 'error' : undefined);
    });

  async function checkBatches() {
    setChecking(true);
    try {
      const r = await collectBatchAudits();
      toast(
        r.finished || r.failed
          ? `${r.finished} audits finished${r.failed ? `, ${r.failed} need a normal audit` : ''}.`
          : 'Still working on them.',
      );
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setChecking(false);
      await load();
    }
  }

  async function pitchVenue(group: VenueGroup) {
    try {
      open(await upsertVenueLead(group));
    } catch (e) {
      toast(errorText(e), 'error');
    }
  }

  // A second click while the files are written would only start a second folder.
  async function doExport() {
    setExporting(true);
    try {
      await exportAll();
      toast('Exported to your Downloads folder.');
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setExporting(false);
    }
  }

  const toggle = (set: Set<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };
  const select = (id: string, on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const noBulk = selected.size === 0 || working;
  const audits = batches.reduce((n, b) => n + b.total, 0);
  const pastCount = listed?.counts.past ?? 0;

  const rowView = (row: ListRow) =>
    row.kind === 'venue' ? (
      <VenueRow
        key={`v:${row.group.key}`}
        group={row.group}
        events={row.events}
        open={row.open}
        onToggle={() => setOpenVenues((s) => toggle(s, row.group.key))}
        onOpenVenue={open}
        onPitchVenue={pitchVenue}
      />
    ) : (
      <LeadRow
        key={`${row.sub ? 's' : 'l'}:${row.lead.id}`}
        lead={row.lead}
        sub={row.sub}
        selected={selected.has(row.lead.id)}
        onSelect={(on) => select(row.lead.id, on)}
        onOpen={open}
        inBatch={inBatch.has(row.lead.id)}
      />
    );

  const visible = items.items.slice(range.from, range.to);
  return (
    <PageFrame
      title="Leads"
      sub={`${listed ? `${listed.counts.total} saved.` : listFailure ? '' : 'Loading…'} Click a column to sort by it. Leads that never reply are cleared after 3 months without a send, reply or note, unless a draft, a follow-up or their event is still ahead.`}
      actions={
        <>
          <button type="button" class="btn" title="Leads, sends, replies and your do-not-contact list as spreadsheets in Downloads" disabled={exporting} onClick={doExport}>
            {exporting ? 'Exporting…' : 'Export'}
          </button>
          <button type="button" class="btn" onClick={() => setAdding((a) => !a)}>
            Add a lead
          </button>
          <button type="button" class="btn primary" onClick={() => go?.({ page: 'discover' })}>
            Find more
          </button>
        </>
      }
    >
      {adding && go && (
        <AddLeadPanel
          go={go}
          onClose={() => {
            setAdding(false);
            load();
          }}
        />
      )}
      <div class="card row leads-toolbar">
        <input type="search" placeholder="Search name, area, industry or tag" value={search} onInput={(e) => setSearch((e.target as HTMLInputElement).value)} style={{ flex: '1 1 220px' }} />
        <select aria-label="Status" value={status} onChange={(e) => setStatus((e.target as HTMLSelectElement).value)} style={{ width: 'auto' }}>
          <option value="">All statuses</option>
          {LEAD_STATUSES.map((s) => (
            <option key={s} value={s}>
              {statusLabel(s)}
            </option>
          ))}
        </select>
        <label class="row small" style={{ gap: '6px' }}>
          Min score
          <input
            type="number"
            min={0}
            max={100}
            value={minScore}
            style={{ width: '72px' }}
            onInput={(e) => setMinScore(Math.max(0, Math.min(100, Number((e.target as HTMLInputElement).value) || 0)))}
          />
        </label>
        {pastCount > 0 && (
          <label class="check">
            <input type="checkbox" checked={showPast} onChange={(e) => setShowPast((e.target as HTMLInputElement).checked)} />
            Show past events ({pastCount})
          </label>
        )}
        <label class="row small" style={{ gap: '6px' }}>
          Group by
          <select
            aria-label="Group by"
            value={prefs.group}
            style={{ width: 'auto' }}
            onChange={(e) => {
              setFolded(new Set());
              setPrefs({ group: (e.target as HTMLSelectElement).value as Grouping });
            }}
          >
            {GROUP_CHOICES.map((g) => (
              <option key={g.id} value={g.id}>
                {g.label}
              </option>
            ))}
          </select>
        </label>
        <span class="muted small">{selected.size} selected</span>
        <div class="row" style={{ gap: '6px' }}>
          <button type="button" class="btn sm" disabled={noBulk} onClick={() => bulkRun('audit')}>
            Audit now
          </button>
          <button type="button" class="btn sm" disabled={noBulk} title="Half the Claude cost; results usually within an hour" onClick={halfPrice}>
            Audit at half price
          </button>
          <button type="button" class="btn sm" disabled={noBulk} onClick={() => bulkRun('draft')}>
            Draft pitches
          </button>
          <button type="button" class="btn sm" disabled={noBulk} onClick={closeSelected}>
            Close
          </button>
          <ConfirmButton className="btn sm danger" disabled={noBulk} label="Delete" confirmLabel={`Click to delete ${selected.size}`} onConfirm={deleteSelected} />
        </div>
      </div>
      {errors.length > 0 && (
        <div class="notice error">
          {errors.map((e) => (
            <div key={e}>{e}</div>
          ))}
        </div>
      )}
      {batches.length > 0 && (
        <div class="notice row">
          <span>
            {audits} {audits === 1 ? 'audit' : 'audits'} running at half price, sent {hourMinute(batches[0].createdAt)}. Most finish within an hour.
          </span>
          <button type="button" class="btn sm" disabled={checking} onClick={checkBatches}>
            Check now
          </button>
        </div>
      )}
      {bulk && (
        <div class="card stack">
          <span>Working on {bulk.current}…</span>
          <ProgressBar value={bulk.total ? (bulk.done / bulk.total) * 100 : 0} />
        </div>
      )}
      <div class="seg" role="group" aria-label="View" style={{ alignSelf: 'flex-start' }}>
        {(['list', 'map'] as const).map((v) => (
          <button type="button" key={v} class={prefs.view === v ? 'on' : ''} aria-pressed={prefs.view === v} onClick={() => setPrefs({ view: v })}>
            {v === 'list' ? 'List' : 'Map'}
          </button>
        ))}
      </div>
      {prefs.view === 'map' ? (
        <div class="card stack">
          {mapRead.failed && <ReadFailed what="the leads' places" failed={mapRead.failed} onRetry={() => void mapRead.reload()} />}
          <span class="muted small">
            {mapLeads ? mapLeads.length : '…'} of {shownCount} shown leads have a location. Filters above apply here too.
          </span>
          <Suspense fallback={<p class="muted">Loading map…</p>}>
            <LeadMap
              leads={mapLeads ?? []}
              home={settings && typeof settings.homeLat === 'number' && typeof settings.homeLng === 'number' ? { lat: settings.homeLat, lng: settings.homeLng } : null}
              radiusKm={Number(settings?.radiusKm) || 40}
              onOpen={open}
            />
          </Suspense>
        </div>
      ) : (
        <div class="card">
          {listFailure && <ReadFailed what="the leads" failed={listFailure} onRetry={retryList} />}
          <table class="list" ref={table} aria-busy={shownSpec !== spec}>
            <thead>
              <tr>
                <th>
                  <input
                    type="checkbox"
                    aria-label="Select all shown leads"
                    checked={allShownSelected}
                    onChange={(e) => {
                      if (!(e.target as HTMLInputElement).checked) return setSelected(new Set());
                      listShownIds(spec).then((ids) => setSelected(new Set(ids)), (err) => toast(errorText(err), 'error'));
                    }}
                  />
                </th>
                {COLUMNS.map((c) =>
                  c.key ? (
                    <th
                      key={c.label}
                      class={prefs.sort === c.key ? 'sortable on' : 'sortable'}
                      title={`Sort by ${c.label.toLowerCase()}`}
                      onClick={() => setPrefs(nextSort(prefs, c.key!))}
                    >
                      {c.label}
                      {prefs.sort === c.key ? (prefs.dir === 1 ? ' ↑' : ' ↓') : ''}
                    </th>
                  ) : (
                    <th key={c.label}>{c.label}</th>
                  ),
                )}
              </tr>
            </thead>
            <tbody>
              {range.from > 0 && <tr style={{ height: `${range.from * range.rowHeight}px` }} aria-hidden="true" />}
              {visible.map((item) =>
                item.kind === 'head' ? (
                  <tr class="group-row click" key={`g:${item.key}`} onClick={() => setFolded((s) => toggle(s, item.key))}>
                    <td colSpan={7}>
                      {item.open ? '▾' : '▸'} {item.label} · {item.count}
                    </td>
                  </tr>
                ) : (
                  rowView(item.row)
                ),
              )}
              {range.to < items.items.length && <tr style={{ height: `${(items.items.length - range.to) * range.rowHeight}px` }} aria-hidden="true" />}
              {items.more && (
                <tr class="more-row">
                  <td colSpan={7}>
                    <button type="button" class="btn sm" onClick={showMore}>
                      Show more
                    </button>
                  </td>
                </tr>
              )}
            </tbody>
          </table>
          {items.items.length === 0 && !listFailure && <p class="empty muted">{listed ? 'No leads match. Try another filter, or run a search.' : 'Loading leads…'}</p>}
        </div>
      )}
    </PageFrame>
  );
}
