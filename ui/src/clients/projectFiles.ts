// A project's galleries as rows and its folder on disk: what the project's pages, e-mails and contract read;
// galleries/ builds the galleries themselves on these.

import * as commands from '../shell/commands';
import { textColumn as text } from '../store/columns';
import { db } from '../store/db';
import { loadSettings, type Settings } from '../store/settings';
import { stripTrailingSlashes } from '../store/pickers';
import { getClient, getProject } from './records';

type Row = Record<string, unknown>;

export interface Gallery {
  id: string;
  projectId: string;
  slug: string;
  title: string;
  status: string;
  downloads: string;
  message: string;
  expiresAt: string | null;
  url: string;
  sourceFolder: string;
  createdAt: string;
  publishedAt: string | null;
  unlockPending: boolean;
  lock: string;
  variant: string;
  zip: string;
}

const orNull = (v: unknown) => (v === null || v === undefined || v === '' ? null : String(v));

export function rowToGallery(r: Row): Gallery {
  return {
    id: text(r.id),
    projectId: text(r.project_id),
    slug: text(r.slug),
    title: text(r.title),
    status: text(r.status) || 'draft',
    downloads: text(r.downloads) || 'web',
    message: text(r.message),
    expiresAt: orNull(r.expires_at),
    url: text(r.url),
    sourceFolder: text(r.source_folder),
    createdAt: text(r.created_at),
    publishedAt: orNull(r.published_at),
    unlockPending: Number(r.unlock_pending ?? 0) === 1,
    lock: text(r.lock) || 'auto',
    variant: text(r.variant),
    zip: text(r.zip),
  };
}

export async function galleriesOf(projectId: string): Promise<Gallery[]> {
  const rows = await (await db()).select<Row>('SELECT * FROM galleries WHERE project_id = $1 ORDER BY created_at DESC, rowid DESC', [projectId]);
  return rows.map(rowToGallery);
}

/** A name that every common file system takes as one folder. */
export function safeFolderName(name: string): string {
  const safe = name
    .replace(/[/\\:*?"<>|]+/g, '-')
    .replace(/\s+/g, ' ')
    .replace(/^[ .]+|[ .]+$/g, '')
    .slice(0, 80);
  return safe || 'Untitled';
}

export function galleriesRoot(settings: Pick<Settings, 'galleriesFolder'>): string {
  const root = settings.galleriesFolder?.trim() || '~/Pictures/TOLVANDREKSA';
  return stripTrailingSlashes(root);
}

/** Makes the folder with its parents; the full path made. */
export function makeDir(path: string): Promise<string> {
  return commands.makeDir({ path });
}

export async function projectFolder(projectId: string): Promise<string> {
  const project = await getProject(projectId);
  const client = project?.clientId ? await getClient(project.clientId) : null;
  const root = galleriesRoot(await loadSettings());
  return makeDir(`${root}/${safeFolderName(client?.name || 'Client')}/${safeFolderName(project?.title ?? '')}`);
}
