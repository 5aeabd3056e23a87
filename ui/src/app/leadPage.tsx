// One lead's page: who it is and how to reach it, its score, audit and findings, pitches and replies,
// people and calls, and the actions that move it forward. Everything is read again after each action.

import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { ConfirmButton, Field, Notice, PageFrame, RowLink, ScoreBadge, Section, errorText, plural, useBusy, useSettings, useToast } from '../kit';
import type { Settings } from '../store';
import { openExternal } from '../shell/links';
import type { Go } from '../shell/nav';
import { todayInZone } from '../leads/area';
import { onRetry } from '../ai/retry';
import { auditLead, screenshotCache, type PhotoFacts, type StoredFacts } from '../leads/audit';
import { NO_MOVE_DATE, moveEvent, normEventChange } from '../leads/eventMove';
import { LeadBadges, milesText } from '../leads/LeadRows';
import { NotesSection } from './NotesSection';
import { PeopleSection } from '../leads/PeopleSection';
import { AUDIT_CHECKS, scorePatch } from '../leads/score';
import { SOCIAL_LABELS, SOCIAL_PLATFORMS, normalizeSocialUrl, type SocialPlatform } from '../leads/socials';
import { LEAD_STATUSES, deleteLead, draftsFor, getLead, readEventDate, statusLabel, updateLead } from '../leads/store';
import { suppress } from '../leads/suppression';
import { normName } from '../leads/keys';
import type { AuditFinding, Draft, Lead, Show, Tag } from '../leads/types';
import { upsertVenueLead, venueGroupFor, type VenueGroup } from '../leads';
import { removeSnapshots } from '../leads/later';
import { draftFollowUp, draftPitch, findRepliesFor, followUpRecipient, listReplies, readAudience, sendFollowUp, type AudienceRead, type Reply } from '../mail';
import { ReplyCard } from '../mail/pages';
import { briefAnswersFor, briefLink, formatSeconds, publishLeadBrief, rereadBriefAnswers, snapshotHtml, snapshotViewsFor, type BriefAnswers, type SnapshotViews } from '../publish';
import { listProjects, startProjectFromLead, type Project } from '../clients';

// ---- words ----

const SHORT_DAY: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };

/** "Sat, Jun 14"; an unreadable text comes back as it is. */
export function shortDate(value: string): string {
  const d = readEventDate(value);
  return d ? d.toLocaleDateString('en-US', SHORT_DAY) : value;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const list = (v: unknown) => (Array.isArray(v) ? v.map(String).filter((x) => x.trim()) : []);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** One line of what the audit found about the photos. */
export function photoFactsLine(photos: Partial<PhotoFacts> | null | undefined): string {
  if (!photos) return '';
  const parts: string[] = [];
  const count = num(photos.imageCount);
  if (count !== null) parts.push(`${plural(count, 'photo')} on the homepage`);
  const measured = num(photos.measuredCount);
  if (measured) {
    const max = num(photos.maxLongSide);
    parts.push(`${num(photos.lowResCount) ?? 0} of ${measured} measured under 1000 px${max ? ` (largest ${max} px)` : ''}`);
  }
  const stock = list(photos.stockSources);
  if (stock.length) parts.push(`stock from ${stock.join(', ')}`);
  const camera = num(photos.cameraFileNames);
  if (camera) parts.push(`${camera} straight off a phone or camera`);
  if (photos.hasGallery === true) parts.push('gallery page linked');
  const listing = num(photos.listingPhotoCount);
  if (listing !== null) parts.push(`${listing >= 10 ? '10+' : listing} listing photos, ${num(photos.listingOwnerPhotoCount) ?? 0} from the owner`);
  return parts.length ? `${parts.join(' · ')}.` : '';
}

const LONG_DAY: Intl.DateTimeFormatOptions = { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' };
const WHEN: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
const when = (iso: string | null | undefined) => {
  const d = iso ? new Date(iso) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleString('en-US', WHEN) : '';
};

function sourceLabel(lead: Lead): string {
  if (lead.placeId?.startsWith('uspto:')) return 'USPTO record';
  if (lead.placeId?.startsWith('web:')) return 'Source';
  return lead.event ? 'Event listing' : 'Listing';
}

const REPLY_STATUSES = ['sent', 'replied', 'ostrel', 'call', 'client'];

// ---- the page's data ----

interface PageData {
  lead: Lead;
  drafts: Draft[];
  replies: Reply[];
  views: SnapshotViews | undefined;
  group: VenueGroup | null;
  projects: Project[];
  briefs: BriefAnswers[];
}

async function loadPage(id: string): Promise<PageData | null> {
  const lead = await getLead(id);
  if (!lead) return null;
  const [drafts, replies, views, group, projects, briefs] = await Promise.all([
    draftsFor(id),
    listReplies(id).catch(() => []),
    snapshotViewsFor(lead.snapshotSlug).catch(() => undefined),
    venueGroupFor(lead).catch(() => null),
    listProjects().then((all) => all.filter((p) => p.leadId === id)),
    briefAnswersFor(id).catch(() => []),
  ]);
  return { lead, drafts, replies, views, group, projects, briefs };
}

/** While the AI company is busy and a request waits for its next try, what the wait is; else null. */
export function useRetryText(): string | null {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => onRetry(setText), []);
  return text;
}

export function LeadPage({ id, go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const toast = useToast();
  const [settings] = useSettings();
  const [data, setData] = useState<PageData | null | undefined>(undefined);
  const [changing, setChanging] = useState(false);
  const [preview, setPreview] = useState(false);
  const { busy, run } = useBusy();
  const retrying = useRetryText();
  const leadId = id ?? '';

  const reload = useCallback(async () => {
    try {
      setData(await loadPage(leadId));
    } catch (e) {
      toast(errorText(e), 'error');
    }
  }, [leadId, toast]);
  useEffect(() => {
    reload();
  }, [reload]);

  const back = (
    <button type="button" class="btn ghost" onClick={() => go?.({ page: 'leads' })}>
      ← Leads
    </button>
  );
  if (data === undefined || !settings) return <PageFrame title="Lead" actions={back} />;
  if (data === null)
    return (
      <PageFrame title="Lead" actions={back}>
        <p class="muted">This lead isn't here any more.</p>
      </PageFrame>
    );

  const { lead, drafts } = data;
  const pending = drafts.find((d) => d.status === 'pending');
  const audited = !!lead.audit;
  const act = <T,>(label: string, action: () => Promise<T>, success?: string | ((r: T) => string)) =>
    run(label, async () => {
      const r = await action();
      await reload();
      return r;
    }, success);

  const openProject = () =>
    run('Opening…', async () => {
      const newest = [...data.projects].sort((a, b) => b.createdAt.localeCompare(a.createdAt))[0];
      const project = newest ?? (await startProjectFromLead(lead.id));
      go?.({ page: 'project', id: project.id });
    });

  const ev = lead.event;
  const eventDay = ev ? readEventDate(ev.start) : null;
  const head = (
    <>
      {ev && (
        <>
          {eventDay && <b>{eventDay.toLocaleDateString('en-US', LONG_DAY)}</b>}
          {ev.organizer ? ` · run by ${ev.organizer}` : ''}
          {ev.recurring ? ' · has run before' : ''}
          <br />
        </>
      )}
      {lead.address}
      {lead.distanceKm !== null ? ` · ${milesText(lead.distanceKm)} from home` : ''}
    </>
  );

  const actions = (
    <>
      {back}
      <button type="button" class="btn" title="Make this lead a client project with proposals, invoices and scheduling" disabled={!!busy} onClick={openProject}>
        {lead.status === 'client' ? 'Open project' : 'Start project'}
      </button>
      {audited && <ScoreBadge value={lead.score} />}
      <select
        aria-label="Status"
        style={{ width: 'auto' }}
        value={lead.status}
        onChange={(e) => {
          const status = (e.target as HTMLSelectElement).value;
          act('Saving…', () => updateLead(lead.id, { status }));
        }}
      >
        {LEAD_STATUSES.map((s) => (
          <option key={s} value={s}>
            {statusLabel(s)}
          </option>
        ))}
      </select>
    </>
  );

  return (
    <PageFrame title={lead.name} sub={head} actions={actions}>
      <div class="stack lead-page">
        <VenueNotice lead={lead} group={data.group} go={go} />
        <Shows lead={lead} group={data.group} zone={settings.timezone} go={go} />
        <WhyMe lead={lead} onSaved={reload} />

        <div class="row">
          <button type="button" class="btn primary" disabled={!!busy} onClick={() => act('Auditing… (about 30 seconds)', () => auditLead(lead.id, { respectMin: false }), 'Audit finished.')}>
            {busy === 'Auditing… (about 30 seconds)' ? busy : audited ? 'Re-audit' : 'Run audit'}
          </button>
          <button
            type="button"
            class="btn"
            disabled={!!busy || !audited}
            onClick={() => act('Writing…', async () => draftPitch(lead.id), 'Draft ready in the approval queue.')}
          >
            {busy === 'Writing…' ? 'Writing…' : pending ? 'Rewrite pitch' : 'Draft pitch'}
          </button>
          {busy && retrying && (
            <span class="muted small" role="status">
              {retrying}
            </span>
          )}
          {pending && (
            <button type="button" class="btn" onClick={() => go?.({ page: 'queue', leadId: lead.id })}>
              Open in queue
            </button>
          )}
          <button type="button" class="btn" disabled={!audited} onClick={() => setPreview(!preview)}>
            {preview ? 'Hide Snapshot preview' : 'Preview Snapshot'}
          </button>
          {lead.snapshotUrl && (
            <button type="button" class="btn" title="Opens without counting as a view" onClick={() => openExternal(`${lead.snapshotUrl}?me=1`)}>
              Open live Snapshot
            </button>
          )}
          {lead.website && (
            <button type="button" class="btn ghost" onClick={() => openExternal(lead.website)}>
              Website
            </button>
          )}
          {ev && (
            <button type="button" class="btn ghost" title="The date, time or venue changed" onClick={() => setChanging(!changing)}>
              Change the event
            </button>
          )}
          {(ev ? ev.url : lead.mapsUrl) && (
            <button type="button" class="btn ghost" onClick={() => openExternal(ev ? ev.url : lead.mapsUrl)}>
              {sourceLabel(lead)}
            </button>
          )}
          {ev?.pastPhotosUrl && (
            <button type="button" class="btn ghost" onClick={() => openExternal(ev.pastPhotosUrl!)}>
              Past photos
            </button>
          )}
        </div>

        {lead.snapshotUrl && <ViewsLine views={data.views} />}
        {changing && ev && <ChangeEvent lead={lead} onClose={() => setChanging(false)} onMoved={reload} />}
        {preview && audited && <SnapshotPreview lead={lead} settings={settings} />}

        <div class="grid2 lead-columns" style={{ alignItems: 'start' }}>
          <div class="stack">
            <ContactSection lead={lead} onSaved={reload} go={go} />
            <TagsSection lead={lead} settings={settings} onSaved={reload} />
            <PeopleSection leadId={lead.id} leadEmail={lead.email} />
            <NotesSection leadId={lead.id} go={go} onChange={reload} />
            <BriefSection lead={lead} briefs={data.briefs} settings={settings} onChange={reload} />
            {(data.replies.length > 0 || REPLY_STATUSES.includes(lead.status)) && <RepliesSection lead={lead} replies={data.replies} go={go} onChange={reload} />}
            <PitchHistory drafts={drafts} />
            <div class="row">
              <ConfirmButton
                className="btn ghost danger"
                label="Delete lead"
                confirmLabel="Click again to delete"
                onConfirm={() =>
                  run('Deleting…', async () => {
                    await deleteLead(lead.id);
                    if (lead.snapshotSlug) {
                      try {
                        await removeSnapshots([lead.snapshotSlug]);
                      } catch {
                        // The page on the host is cleaned up by the orphan sweep.
                      }
                    }
                    go?.({ page: 'leads' });
                  })
                }
              />
            </div>
          </div>
          <div class="stack">{audited ? <AuditColumn lead={lead} onChange={reload} /> : <NoAudit />}</div>
        </div>
      </div>
    </PageFrame>
  );
}

// ---- head notices ----

function VenueNotice({ lead, group, go }: { lead: Lead; group: VenueGroup | null; go?: Go }) {
  const { busy, run } = useBusy();
  if (!lead.event || !group) return null;
  const venueLead = group.venueLead;
  if (venueLead?.sentAt) {
    return (
      <Notice>
        You pitched {group.venue} itself on {shortDate(venueLead.sentAt.slice(0, 10))}, with this date in the email. Pitch this event too only if someone
        else runs it.
      </Notice>
    );
  }
  const others = group.events.filter((e) => e.id !== lead.id).length;
  return (
    <Notice>
      <div class="row">
        <span>
          {group.venue} has {plural(others, 'other event')} in your leads. Pitch this one to its organizer here, or pitch the venue for all of them.
        </span>
        {venueLead ? (
          <button type="button" class="btn sm" onClick={() => go?.({ page: 'lead', id: venueLead.id })}>
            Open venue lead
          </button>
        ) : (
          <button
            type="button"
            class="btn sm"
            disabled={!!busy}
            onClick={() => run('Making…', async () => go?.({ page: 'lead', id: await upsertVenueLead(group) }))}
          >
            Pitch the venue instead
          </button>
        )}
      </div>
    </Notice>
  );
}

function Shows({ lead, group, zone, go }: { lead: Lead; group: VenueGroup | null; zone: unknown; go?: Go }) {
  if (lead.event) return null;
  const today = todayInZone(zone);
  const rows: { id: string; start: string; name: string; state: string }[] = group?.events.length
    ? group.events.map((e) => ({ id: e.id, start: e.event?.start ?? '', name: e.name, state: e.sentAt ? 'organizer pitched' : statusLabel(e.status) }))
    : lead.shows
        .filter((s: Show) => String(s.start).slice(0, 10) >= today)
        .sort((a, b) => a.start.localeCompare(b.start))
        .map((s) => ({ id: s.leadId, start: s.start, name: s.name, state: '' }));
  if (!rows.length) return null;
  return (
    <Section title={`Upcoming shows at ${lead.name}`}>
      <table class="list">
        <tbody>
          {rows.map((r) => (
            <tr class="click" key={r.id} onClick={() => go?.({ page: 'lead', id: r.id })}>
              <td class="nowrap">{shortDate(r.start)}</td>
              <td>
                <RowLink onOpen={() => go?.({ page: 'lead', id: r.id })}>{r.name}</RowLink>
              </td>
              <td class="muted">{r.state}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="muted small">The pitch to the venue names the next few of these. Each one is still its own lead if you'd rather pitch a single night's organizer.</p>
    </Section>
  );
}

function WhyMe({ lead, onSaved }: { lead: Lead; onSaved: () => void }) {
  const toast = useToast();
  const [value, setValue] = useState(lead.whyMe);
  useEffect(() => setValue(lead.whyMe), [lead.whyMe]);
  const save = async () => {
    const v = value.trim();
    if (v === lead.whyMe.trim()) return;
    try {
      await updateLead(lead.id, { whyMe: v });
      onSaved();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  return (
    <Field label="Why you want this one" hint="optional, in your own words; the pitch works it in">
      <textarea
        rows={2}
        value={value}
        placeholder={lead.event ? 'Been to this night twice, love how dark that room gets' : 'I eat here every week and the food deserves better photos'}
        onInput={(e) => setValue((e.target as HTMLTextAreaElement).value)}
        onBlur={save}
      />
    </Field>
  );
}

function ViewsLine({ views }: { views: SnapshotViews | undefined }) {
  const format = formatSeconds;
  if (!views || !views.opens) return <p class="muted">Snapshot not viewed yet.</p>;
  return (
    <p class="muted">
      Snapshot viewed {plural(views.opens, 'time')}
      {views.seconds && format ? `, about ${format(views.seconds)} in total` : ''}. Last view {when(views.lastAt)}.
    </p>
  );
}

// ---- change the event ----

function ChangeEvent({ lead, onClose, onMoved }: { lead: Lead; onClose: () => void; onMoved: () => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const ev = lead.event!;
  const [form, setForm] = useState({
    date: ev.start.slice(0, 10),
    start: ev.start.slice(11, 16),
    end: (ev.end ?? '').slice(11, 16),
    venue: ev.venue ?? '',
    address: lead.address,
  });
  const set = (key: keyof typeof form) => (e: Event) => setForm((f) => ({ ...f, [key]: (e.target as HTMLInputElement).value }));
  const save = () =>
    run('Saving…', async () => {
      const change = normEventChange(form);
      if (!change?.date) throw new Error(NO_MOVE_DATE);
      const moved = await moveEvent(lead.id, change);
      onClose();
      toast(
        moved.note +
          (moved.republished ? ' The coverage page is updated.' : '') +
          (moved.clashes.length ? ` Heads up, that day you already have: ${moved.clashes.join(', ')}.` : ''),
      );
      onMoved();
    });
  return (
    <Section title="Change the event">
      <div class="grid3">
        <Field label="Date">
          <input type="date" value={form.date} onInput={set('date')} />
        </Field>
        <Field label="Starts" hint="optional">
          <input type="time" value={form.start} onInput={set('start')} />
        </Field>
        <Field label="Ends" hint="optional">
          <input type="time" value={form.end} onInput={set('end')} />
        </Field>
      </div>
      <div class="grid2">
        <Field label="Venue">
          <input type="text" value={form.venue} onInput={set('venue')} />
        </Field>
        <Field label="Address">
          <input type="text" value={form.address} onInput={set('address')} />
        </Field>
      </div>
      <p class="muted">Saving moves any project made from this lead, puts a live coverage page back up with the new details, and checks what else you have that day.</p>
      <div class="row">
        <button type="button" class="btn primary" disabled={!!busy || !form.date} onClick={save}>
          {busy ? 'Saving…' : 'Save the change'}
        </button>
        <button type="button" class="btn ghost" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Section>
  );
}

// ---- the Snapshot preview ----

function SnapshotPreview({ lead, settings }: { lead: Lead; settings: Settings }) {
  const [html, setHtml] = useState('');
  useEffect(() => {
    const shots = screenshotCache.get(lead.id);
    let page = snapshotHtml({ ...lead, snapshotSlug: lead.snapshotSlug || 'preview' }, settings, undefined, false, '#book-a-call');
    if (shots?.desktop) page = page.split('desktop.jpg').join(shots.desktop);
    if (shots?.mobile) page = page.split('mobile.jpg').join(shots.mobile);
    setHtml(page);
  }, [lead, settings]);
  // The page is built from web pages and AI answers: it runs no script and gets no origin of the app's.
  return <iframe class="mail-frame snapshot-preview" title="Snapshot preview" sandbox="" srcdoc={html} style={{ height: '640px' }} />;
}

// ---- contact, tags ----

function ContactSection({ lead, onSaved, go }: { lead: Lead; onSaved: () => void; go?: Go }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const [email, setEmail] = useState(lead.email);
  const [name, setName] = useState(lead.contactName);
  const [notes, setNotes] = useState(lead.notes);
  const [platform, setPlatform] = useState<SocialPlatform>('instagram');
  const [link, setLink] = useState('');
  useEffect(() => {
    setEmail(lead.email);
    setName(lead.contactName);
    setNotes(lead.notes);
  }, [lead.email, lead.contactName, lead.notes]);

  const save = () =>
    run(
      'Saving…',
      async () => {
        const e = email.trim().toLowerCase();
        await updateLead(lead.id, {
          email: e,
          contactName: name.trim(),
          notes,
          ...(e !== lead.email ? { contactSource: 'Added by hand' } : {}),
        });
        onSaved();
      },
      'Saved.',
    );

  const addSocial = () =>
    run(
      'Adding…',
      async () => {
        const url = normalizeSocialUrl(platform, link);
        if (!url) throw new Error(`That doesn't look like a ${SOCIAL_LABELS[platform]} profile.`);
        await updateLead(lead.id, { socials: { ...lead.socials, [platform]: url } });
        setLink('');
        onSaved();
      },
      'Link added.',
    );

  const removeSocial = (p: string) =>
    run('Removing…', async () => {
      const next = { ...lead.socials };
      delete next[p];
      await updateLead(lead.id, { socials: next });
      onSaved();
    });

  const unsubscribe = () =>
    run(
      'Saving…',
      async () => {
        if (lead.email) await suppress(lead.email, 'email', 'Unsubscribed');
        if (lead.domain) await suppress(lead.domain, 'domain', 'Unsubscribed');
        const n = normName(lead.name);
        if (n) await suppress(n, 'name', 'Unsubscribed');
        if (await getLead(lead.id)) {
          await updateLead(lead.id, { status: 'closed' });
          onSaved();
        } else {
          go?.({ page: 'leads' });
        }
      },
      "Added to do-not-contact. They won't be contacted or added again.",
    );

  const facts = [
    lead.phone || 'No phone',
    lead.reviewCount !== null ? `${lead.reviewCount} reviews` : '',
    lead.rating !== null ? `${lead.rating}★` : '',
    lead.priceLevel ? lead.priceLevel.replace(/^PRICE_LEVEL_/, '').toLowerCase() : '',
  ].filter(Boolean);
  const linked = SOCIAL_PLATFORMS.filter((p) => lead.socials[p]);

  return (
    <Section title="Contact">
      <div class="stack" style={{ gap: '8px' }}>
        <Field label="Email" hint={lead.contactSource || 'not found yet'}>
          <input type="email" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Name">
          <input type="text" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </Field>
        <div class="muted">{facts.join(' · ')}</div>
        <Field label="Social" hint={linked.length ? 'found on their site, listing or a web search' : 'none found yet'}>
          <div class="stack" style={{ gap: '6px' }}>
            {linked.length > 0 && (
              <div class="row">
                {linked.map((p) => (
                  <span class="badge social" key={p}>
                    <button type="button" onClick={() => openExternal(lead.socials[p])}>
                      {SOCIAL_LABELS[p]} ↗
                    </button>
                    <button type="button" aria-label={`Remove ${SOCIAL_LABELS[p]}`} onClick={() => removeSocial(p)}>
                      ×
                    </button>
                  </span>
                ))}
              </div>
            )}
            <div class="row" style={{ flexWrap: 'nowrap' }}>
              <select aria-label="Platform" value={platform} onChange={(e) => setPlatform((e.target as HTMLSelectElement).value as SocialPlatform)}>
                {SOCIAL_PLATFORMS.map((p) => (
                  <option key={p} value={p}>
                    {SOCIAL_LABELS[p]}
                  </option>
                ))}
              </select>
              <input type="text" value={link} placeholder="@handle or link" onInput={(e) => setLink((e.target as HTMLInputElement).value)} />
              <button type="button" class="btn" disabled={!!busy || !link.trim()} onClick={addSocial}>
                Add
              </button>
            </div>
          </div>
        </Field>
        <Field label="Notes">
          <textarea rows={4} value={notes} onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)} />
        </Field>
        <div class="row">
          <button type="button" class="btn primary" disabled={!!busy} onClick={save}>
            Save
          </button>
          <button type="button" class="btn ghost danger" disabled={!!busy} onClick={unsubscribe}>
            Mark unsubscribed
          </button>
        </div>
      </div>
    </Section>
  );
}

function TagsSection({ lead, settings, onSaved }: { lead: Lead; settings: Settings; onSaved: () => void }) {
  const { busy, run } = useBusy();
  const [tag, setTag] = useState('');
  const custom = lead.tags.filter((t) => t.group === 'custom');
  const write = (tags: Tag[]) => run('Saving…', async () => (await updateLead(lead.id, { tags }), onSaved()));
  const add = () => {
    const value = tag.trim();
    if (!value || custom.some((t) => t.value === value)) return setTag('');
    setTag('');
    write([...lead.tags, { group: 'custom', value }]);
  };
  return (
    <Section title="Tags">
      <div class="stack" style={{ gap: '8px' }}>
        <div class="row">
          <LeadBadges lead={lead} max={9} />
          {custom.map((t) => (
            <span class="badge custom" key={t.value}>
              {t.value}
              <button type="button" aria-label={`Remove ${t.value}`} onClick={() => write(lead.tags.filter((x) => x !== t))}>
                ×
              </button>
            </span>
          ))}
        </div>
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <input
            type="text"
            value={tag}
            placeholder="Add a custom tag"
            onInput={(e) => setTag((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === 'Enter' && add()}
          />
          <button type="button" class="btn" disabled={!!busy || !tag.trim()} onClick={add}>
            Add
          </button>
        </div>
        {lead.audit && (
          <div class="row">
            <button
              type="button"
              class="btn ghost"
              disabled={!!busy}
              onClick={() => run('Scoring…', async () => (await updateLead(lead.id, scorePatch(lead, settings)), onSaved()))}
            >
              Re-score with current weights
            </button>
          </div>
        )}
      </div>
    </Section>
  );
}

// ---- replies, pitches, brief ----

function RepliesSection({ lead, replies, go, onChange }: { lead: Lead; replies: Reply[]; go?: Go; onChange: () => void }) {
  const { busy, run } = useBusy();
  const find = () =>
    run(
      'Searching your inbox…',
      async () => {
        const found = await findRepliesFor(lead.id);
        onChange();
        return found;
      },
      (found) => {
        const who = found.addresses.length === 1 ? found.addresses[0] : `${found.addresses.length} addresses`;
        return found.added ? `Found ${plural(found.added, 'new email')} from ${who}.` : `Nothing new from ${found.addresses.join(', ')}.`;
      },
    );
  return (
    <Section
      title="Replies"
      actions={
        <button type="button" class="btn ghost" disabled={!!busy} title="Searches your inbox for every email from the people on this lead, in any thread" onClick={find}>
          {busy ? 'Searching your inbox…' : 'Find their emails'}
        </button>
      }
    >
      {replies.length ? (
        <div class="stack" style={{ gap: '10px' }}>{replies.map((r) => <ReplyCard key={r.id} r={r} go={go} onChange={onChange} showLead={false} />)}</div>
      ) : (
        <p class="muted">No replies yet. If they wrote from another address or started a new thread, Find their emails searches for it.</p>
      )}
    </Section>
  );
}

function PitchHistory({ drafts }: { drafts: Draft[] }) {
  return (
    <Section title="Pitch history">
      {drafts.length ? (
        <div class="stack" style={{ gap: '8px' }}>
          {drafts.map((d) => (
            <div key={d.id} class="stack" style={{ gap: '2px' }}>
              <div class="row">
                <strong>{d.subject}</strong>
                <span class="badge">{d.status}</span>
                <span class="muted">{when(d.sentAt ?? d.createdAt)}</span>
              </div>
              {d.error && <div class="muted">{d.error}</div>}
            </div>
          ))}
        </div>
      ) : (
        <p class="muted">No pitches yet.</p>
      )}
    </Section>
  );
}

const READ_LISTS: readonly [string, string][] = [
  ['strengths', 'Must-have shots'],
  ['weaknesses', 'Constraints'],
  ['opportunities', 'Where they’ll be used'],
  ['threats', 'Risks to the shoot'],
  ['contradictions', 'Mismatches'],
  ['callQuestions', 'Ask on the call'],
];

function BriefSection({ lead, briefs, settings, onChange }: { lead: Lead; briefs: BriefAnswers[]; settings: Settings; onChange: () => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const [link, setLink] = useState('');
  const [raw, setRaw] = useState(false);
  const [composer, setComposer] = useState<{ to: string; subject: string; body: string; first: string } | null>(null);
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (briefs.length) return;
    setLink(briefLink(lead, settings));
  }, [lead, settings, briefs.length]);

  if (!briefs.length) {
    if (!link) return null;
    const copy = async () => {
      try {
        await navigator.clipboard.writeText(link);
        toast('Link copied.');
      } catch {
        toast(link);
      }
    };
    return (
      <Section title="Shoot brief">
        <p class="muted">Not answered yet. This is the shoot brief link your replies use for {lead.name}.</p>
        <div class="row">
          <button type="button" class="btn sm" onClick={() => openExternal(link)}>
            Open it
          </button>
          <button type="button" class="btn sm" onClick={copy}>
            Copy link
          </button>
          {!String(settings.ostrelUrl ?? '').trim() && (
            <button
              type="button"
              class="btn sm ghost"
              title="Republish with the latest audit and wording"
              disabled={!!busy}
              onClick={() => run('Publishing…', async () => (await publishLeadBrief(lead), onChange()), 'Shoot brief republished.')}
            >
              Refresh page
            </button>
          )}
        </div>
      </Section>
    );
  }

  const send = () =>
    run('Sending…', async () => {
      if (!composer) return;
      await sendFollowUp(lead, composer.to, composer.subject, composer.body, composer.first);
      setComposer(null);
      onChange();
    }, 'Sent.');

  return (
    <Section title="Shoot brief answers">
      {briefs.map((b) => {
        const d = b.data;
        const r = b.read;
        return (
          <div class="stack brief" key={b.id} style={{ gap: '6px', marginBottom: '10px' }}>
            <div class="muted">
              Answered {when(b.submittedAt)}
              {str(d.name) ? ` by ${str(d.name)}` : ''}
              {str(d.email) ? ` · ${str(d.email)}` : ''}
              {str(d.phone) ? ` · ${str(d.phone)}` : ''}
            </div>
            {r ? (
              <>
                {str(r.summary) && <div>{str(r.summary)}</div>}
                {str(r.wants) && (
                  <div>
                    <b>What they want:</b> {str(r.wants)}
                  </div>
                )}
                {READ_LISTS.map(([key, title]) =>
                  list(r[key]).length ? (
                    <div key={key}>
                      <b>{title}</b>
                      <ul class="tight">
                        {list(r[key]).map((x) => (
                          <li key={x}>{x}</li>
                        ))}
                      </ul>
                    </div>
                  ) : null,
                )}
              </>
            ) : (
              <div class="row">
                <span class="muted">Not read yet.</span>
                <button type="button" class="btn sm" disabled={!!busy} onClick={() => run('Reading…', async () => (await rereadBriefAnswers(b), onChange()), 'Read.')}>
                  {busy === 'Reading…' ? 'Reading…' : 'Read them now'}
                </button>
              </div>
            )}
            <div class="row">
              <button type="button" class="btn sm ghost" onClick={() => setRaw(!raw)}>
                {raw ? 'Hide their answers' : 'See their answers'}
              </button>
              <button
                type="button"
                class="btn sm"
                disabled={!!busy}
                onClick={() =>
                  run('Writing…', async () => {
                    const draft = await draftFollowUp(lead, b);
                    setComposer({ to: followUpRecipient(lead, b), subject: draft.subject, body: draft.body, first: draft.body });
                  })
                }
              >
                {busy === 'Writing…' ? 'Writing…' : 'Draft a call invite'}
              </button>
            </div>
            {raw && <RawAnswers data={d} />}
          </div>
        );
      })}
      {composer && (
        <div class="stack composer" style={{ gap: '6px' }}>
          <div class="muted">To {composer.to}</div>
          <input type="text" value={composer.subject} onInput={(e) => setComposer({ ...composer, subject: (e.target as HTMLInputElement).value })} />
          <textarea rows={8} value={composer.body} onInput={(e) => setComposer({ ...composer, body: (e.target as HTMLTextAreaElement).value })} />
          <div class="row">
            <button
              type="button"
              class="btn primary"
              disabled={!!busy || !composer.body.trim() || !composer.to}
              onClick={() => {
                if (!armed) return setArmed(true);
                setArmed(false);
                send();
              }}
            >
              {armed ? 'Click again to send' : 'Send'}
            </button>
            <button type="button" class="btn ghost" onClick={() => setComposer(null)}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </Section>
  );
}

function RawAnswers({ data }: { data: Record<string, unknown> }) {
  const skipped = (v: unknown) => (Array.isArray(v) ? list(v).join(', ') : str(v).trim()) || 'skipped';
  const findings = Array.isArray(data.findings) ? (data.findings as Record<string, unknown>[]) : [];
  const answers = Array.isArray(data.answers) ? (data.answers as Record<string, unknown>[]) : [];
  return (
    <div class="stack small" style={{ gap: '4px' }}>
      <div>Open: {skipped(data.age)}</div>
      <div>In the photos: {skipped(data.team)}</div>
      <div>Photos they admire: {skipped(data.competitors)}</div>
      {findings.map((f, i) => (
        <div key={i}>
          {str(f.observation)} → {str(f.reaction) || 'no answer'}
          {str(f.note) ? `: ${str(f.note)}` : ''}
        </div>
      ))}
      {answers.map((a, i) => (
        <div key={`q${i}`}>
          {str(a.q)} {str(a.a) || '(skipped)'}
        </div>
      ))}
      <div>Photos of: {skipped(data.help)}</div>
      <div>Timing: {skipped(data.timing)}</div>
      <div>Budget: {skipped(data.budget)}</div>
    </div>
  );
}

// ---- the audit ----

function NoAudit() {
  return (
    <Section title="Audit">
      <p class="muted">Not audited yet. Run the audit to check all nine areas.</p>
    </Section>
  );
}

function AuditColumn({ lead, onChange }: { lead: Lead; onChange: () => void }) {
  const { busy, run } = useBusy();
  const audit = lead.audit as Record<string, unknown>;
  const findings = (Array.isArray(audit.findings) ? audit.findings : []) as AuditFinding[];
  const facts = (audit.facts ?? null) as Partial<StoredFacts> | null;
  const shots = screenshotCache.get(lead.id);
  const speed = num(facts?.mobileScore);
  const desktopSpeed = num(facts?.desktopScore);
  const audience = (audit.audience ?? null) as Record<string, unknown> | null;
  const shotIdeas = list(audit.shotIdeas);
  const factsLine = photoFactsLine(facts?.photos);
  const platform = str(facts?.platform);
  const footerYear = num(facts?.copyrightYear);
  const auditedAt = str(audit.auditedAt);

  const flip = (i: number) =>
    run('Saving…', async () => {
      const next = findings.map((f, j) => (j === i ? { ...f, pitchable: !f.pitchable } : f));
      await updateLead(lead.id, { audit: { ...lead.audit, findings: next } });
      onChange();
    });

  return (
    <>
      <Section title="Audit">
        <div class="stack" style={{ gap: '8px' }}>
          {str(audit.summary) && <p>{str(audit.summary)}</p>}
          {shots?.desktop && <img class="shot" src={shots.desktop} alt="Homepage on desktop" />}
          {!shots?.desktop && lead.website && speed !== null && <p class="muted">Screenshots reload when you re-audit or publish.</p>}
          {lead.website && speed === null && desktopSpeed === null && (
            <Notice kind="error">
              This audit ran without screenshots or speed scores (Google PageSpeed didn't answer). Add a free PageSpeed key in Settings → Integrations, then
              re-audit.
            </Notice>
          )}
          {str(audit.quickWin) && (
            <p>
              <b>Quick win:</b> {str(audit.quickWin)}
            </p>
          )}
          {str(audit.shootIdea) && (
            <p>
              <b>Shoot to propose:</b> {str(audit.shootIdea)}
            </p>
          )}
          {shotIdeas.length > 0 && (
            <div>
              <b>Shot ideas for the pitch:</b>
              <ul class="tight">
                {shotIdeas.map((s) => (
                  <li key={s}>{s}</li>
                ))}
              </ul>
            </div>
          )}
          {audience && (
            <div>
              <b>Who the pitch is written for{(num(audience.confidence) ?? 1) < 0.6 ? ' (a rough read)' : ''}</b>
              <ul class="tight">
                {str(audience.reader) && <li>Reading it: {str(audience.reader)}</li>}
                {str(audience.readerCares) && <li>They care about: {str(audience.readerCares)}</li>}
                {str(audience.crowd) && <li>Who comes: {str(audience.crowd)}</li>}
                {str(audience.crowdValues) && <li>What the crowd values: {str(audience.crowdValues)}</li>}
                {str(audience.tone) && <li>Tone: {str(audience.tone)}</li>}
              </ul>
            </div>
          )}
          {factsLine && <p class="muted">{factsLine}</p>}
          <p class="muted small">
            {platform ? `Built on ${platform}. ` : ''}
            {speed !== null ? `Mobile speed ${speed}/100. ` : ''}
            {footerYear ? `Footer year ${footerYear}. ` : ''}
            Audited {auditedAt ? new Date(auditedAt).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' }) : ''}.
          </p>
        </div>
      </Section>
      <AudienceSection lead={lead} onChange={onChange} />
      <Section title="Findings" actions={<span class="muted small">Only checked findings can appear in a pitch</span>}>
        <div class="stack" style={{ gap: '10px' }}>
          {findings.map((f, i) => {
            const none = f.severity === 'none';
            const confidence = Number(f.confidence ?? 0);
            return (
              <div class="finding" key={`${f.check}-${i}`}>
                <div class="row">
                  <strong>{AUDIT_CHECKS.find((c) => c.id === f.check)?.label ?? f.check}</strong>
                  <span class={`badge ${none ? 'good' : f.severity}`}>{none ? 'fine' : f.severity}</span>
                  <span class="muted small">confidence {Math.round(confidence * 100)}%</span>
                  <span class="spacer" />
                  <label class="check">
                    <input type="checkbox" checked={!none && !!f.pitchable} disabled={none || !!busy} onChange={() => flip(i)} />
                    usable in pitch
                  </label>
                </div>
                {f.observation && <div>{f.observation}</div>}
                {f.evidence && <div class="muted small">Evidence: {f.evidence}</div>}
                {!none && f.pitchable && confidence < 0.8 && <div class="warn small">Below 80% confidence, so drafts will skip it.</div>}
              </div>
            );
          })}
        </div>
      </Section>
    </>
  );
}

function AudienceSection({ lead, onChange }: { lead: Lead; onChange: () => void }) {
  const { busy, run } = useBusy();
  const read = useMemo(() => (lead.audienceRead && typeof lead.audienceRead === 'object' ? (lead.audienceRead as AudienceRead) : null), [lead.audienceRead]);
  const work = () =>
    run('Working…', async () => (await readAudience(lead), onChange()), 'Audience read updated.');
  if (!read) {
    return (
      <Section
        title="Demographics and psychographics"
        actions={
          <button type="button" class="btn ghost" disabled={!!busy} title="Works it out again from the audit, the listing and the site" onClick={work}>
            {busy ? 'Working…' : 'Work it out'}
          </button>
        }
      >
        <p class="muted">
          Worked out from this audit the first time you draft a pitch, or now with the button. It shapes who the pitch is written for and stays here in
          the app, never on the Snapshot page.
        </p>
      </Section>
    );
  }
  const at = read.at ? new Date(read.at) : null;
  return (
    <>
      <Section
        title="Demographics"
        actions={
          <button type="button" class="btn ghost" disabled={!!busy} title="Works it out again from the audit, the listing and the site" onClick={work}>
            {busy ? 'Working…' : 'Refresh'}
          </button>
        }
      >
        <p>
          Reading the pitch: {read.reader}
          {read.readerCares ? ` · cares about ${read.readerCares}` : ''}
          {read.confidence < 0.6 ? ' · a rough read, the material was thin' : ''}
        </p>
        <ul class="tight">
          {list(read.demographics).map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
      </Section>
      <Section title="Psychographics">
        <ul class="tight">
          {list(read.psychographics).map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
        <p class="muted small">
          Pitches to them should sound: {read.tone}. Worked out {at && !Number.isNaN(at.getTime()) ? at.toLocaleDateString('en-US', { month: 'short', day: 'numeric' }) : ''} from the
          audit; not shown on the Snapshot.
        </p>
      </Section>
    </>
  );
}
