// The page of one project.

import { useRef, useState } from 'preact/hooks';
import { createGallery, galleriesOf } from '../../galleries/index';
import { Notice, PageFrame, ReadFailed, RowLink, Section, errorText, useBusy, useRead, useToast } from '../../kit';
import { studioReady } from '../../publish';
import { loadSettings } from '../../store/settings';
import { formatCents, projectMoney } from '../../clients/business';
import { InvoicesSection } from '../../clients/invoicesSection';
import { ProposalSection, SessionsSection } from '../../clients/projectSections';
import { briefFor, publishPortal } from '../../clients/portal';
import { PROJECT_STATUSES, activityFor, getClient, getProject, updateProject } from '../../clients/records';
import { CopyLink, StatusBadge } from '../../kit/components';
import { Figure, OutboxQueue } from '../../clients/ui';
import { formatWhen, studioZone } from '../../kit/when';
import { statusLabel, useCountsReload, type PageProps } from './shared';
import { BriefCard, Details, History, type ProjectData } from './projectCards';

export const HOSTING_NOTICE = 'Client pages publish to your web host. Fill in Settings → Hosting first, then come back.';

async function loadProject(id: string): Promise<ProjectData | null> {
  const project = await getProject(id);
  if (!project) return null;
  const [client, money, activity, galleries, brief, settings] = await Promise.all([
    getClient(project.clientId),
    projectMoney(id),
    activityFor(id),
    galleriesOf(id),
    briefFor(id),
    loadSettings(),
  ]);
  return { project, client, money, activity, galleries, brief, settings };
}

export function ProjectPage({ go, id }: PageProps) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const [editing, setEditing] = useState(false);
  const shown = useRef<string>('');
  const editingRef = useRef(false);
  editingRef.current = editing;
  const read = useRead(async () => {
    const d = id ? await loadProject(id) : null;
    shown.current = d?.activity[0]?.id ?? '';
    return d;
  }, [id]);
  const data: ProjectData | null | undefined = read.data;
  const load = read.reload;
  useCountsReload(async () => {
    if (!id || editingRef.current) return;
    const newest = (await activityFor(id).catch(() => []))[0]?.id ?? '';
    if (newest !== shown.current) load();
  });

  const back = (
    <div>
      <button type="button" class="linkish" onClick={() => go?.({ page: 'clients' })}>
        ← Clients
      </button>
    </div>
  );
  const failed = read.failed && <ReadFailed what="the project" failed={read.failed} onRetry={() => void load()} />;
  if (data === undefined)
    return (
      <PageFrame title="Project">
        {back}
        {failed}
      </PageFrame>
    );
  if (data === null)
    return (
      <PageFrame title="Project">
        {back}
        <p class="empty">This project is gone.</p>
      </PageFrame>
    );
  const { project, client, money, settings } = data;
  const zone = studioZone(settings);
  const ready = studioReady(settings);
  const line = [client?.name, client?.email, formatWhen(project.shootStart, zone), project.location].filter(Boolean).join(' · ');
  const newGallery = async () => {
    const n = data.galleries.length;
    const galleryId = await run('gallery', () => createGallery(project.id, n ? `${project.title} (${n + 1})` : project.title));
    if (galleryId) go?.({ page: 'gallery', id: galleryId });
  };
  return (
    <div class="page project-page">
      {back}
      <div class="page-head">
        <div>
          <h1>{project.title}</h1>
          <p>{line}</p>
        </div>
        <div class="row">
          <select
            aria-label="Stage"
            style={{ width: 'auto' }}
            value={project.status}
            onChange={(e) =>
              updateProject(project.id, { status: (e.target as HTMLSelectElement).value }).then(load, (err) => toast(errorText(err), 'error'))
            }
          >
            {PROJECT_STATUSES.map((s) => (
              <option key={s} value={s}>
                {statusLabel(s)}
              </option>
            ))}
          </select>
          <button type="button" class="btn" onClick={() => setEditing(!editing)}>
            {editing ? 'Cancel' : 'Edit details'}
          </button>
        </div>
      </div>
      {editing && (
        <Details
          data={data}
          onSaved={() => {
            setEditing(false);
            load();
          }}
          onDeleted={() => go?.({ page: 'clients' })}
        />
      )}
      {failed}
      {!ready && <Notice kind="warn">{HOSTING_NOTICE}</Notice>}
      <div class="grid4">
        <Figure label="Booked value">{formatCents(money.total)}</Figure>
        <Figure label="Paid">{formatCents(money.paid)}</Figure>
        <Figure label="Still due">{formatCents(money.due)}</Figure>
        <div class="card stat">
          <span class="muted small">Project page</span>
          {project.portalUrl ? <CopyLink url={project.portalUrl} label="Copy" /> : <span class="muted">Not published yet</span>}
          <button
            type="button"
            class="btn small"
            disabled={!ready || busy !== null}
            onClick={() => run('Publishing…', () => publishPortal(project.id), 'Project page updated.').then(load)}
          >
            {busy === 'Publishing…' ? busy : project.portalUrl ? 'Update' : 'Publish'}
          </button>
        </div>
      </div>
      <OutboxQueue projectId={project.id} onChange={load} />
      <ProposalSection project={project} onChange={load} />
      <InvoicesSection project={project} onChange={load} />
      <SessionsSection project={project} onChange={load} />
      <Section
        title="Galleries"
        actions={
          <button type="button" class="btn" disabled={busy !== null} onClick={newGallery}>
            New gallery
          </button>
        }
      >
        {data.galleries.length ? (
          <table class="list galleries">
            <tbody>
              {data.galleries.map((g) => (
                <tr key={g.id} class="click" onClick={() => go?.({ page: 'gallery', id: g.id })}>
                  <td>
                    <RowLink onOpen={() => go?.({ page: 'gallery', id: g.id })}>{g.title}</RowLink>
                  </td>
                  <td>
                    <StatusBadge s={g.status} />
                  </td>
                  <td class="muted small">{g.publishedAt ? `delivered ${formatWhen(g.publishedAt, zone, false)}` : ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p class="muted">When the photos are ready, make a gallery and the client gets a page to view, favorite and download them.</p>
        )}
      </Section>
      <BriefCard data={data} onChange={load} />
      {project.notes.trim() && (
        <Section title="Notes">
          <p class="pre">{project.notes}</p>
        </Section>
      )}
      <History data={data} onChange={load} />
    </div>
  );
}
