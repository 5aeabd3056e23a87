export type PageId =
  | 'dashboard' | 'discover' | 'leads' | 'lead' | 'queue' | 'replies' | 'analytics' | 'about' | 'clients'
  | 'project' | 'calendar' | 'money' | 'galleries' | 'gallery' | 'settings' | 'setup';

export interface PageState {
  page: PageId | string;
  id?: string;
  leadId?: string;
}

export type Go = (state: PageState) => void;

export const NAV_ITEMS: readonly { page: PageId; label: string }[] = [
  { page: 'dashboard', label: 'Today' },
  { page: 'discover', label: 'Find leads' },
  { page: 'leads', label: 'Leads' },
  { page: 'queue', label: 'Approval queue' },
  { page: 'replies', label: 'Replies' },
  { page: 'analytics', label: 'Analytics' },
  { page: 'clients', label: 'Clients' },
  { page: 'calendar', label: 'Calendar' },
  { page: 'money', label: 'Money' },
  { page: 'galleries', label: 'Galleries' },
];

/** The navigation entry a page lights up: a lead under Leads, a project under Clients, a gallery under Galleries. */
export function highlightedEntry(page: string): string | null {
  const mapped = page === 'lead' ? 'leads' : page === 'project' ? 'clients' : page === 'gallery' ? 'galleries' : page;
  return NAV_ITEMS.some((n) => n.page === mapped) ? mapped : null;
}

/** "1.0.0" shows as "1.0"; other versions unchanged. */
export function versionText(v: string): string {
  return v.endsWith('.0') ? v.slice(0, -2) : v;
}

export function sideJobText(jobs: { search: { running: boolean; prog?: { done: number; total: number } | null } | null; audit: { running: boolean; prog?: { done: number; total: number } | null } | null }): string | null {
  if (jobs.search?.running) {
    const p = jobs.search.prog;
    return p && p.total ? `Searching ${p.done}/${p.total}` : 'Searching…';
  }
  if (jobs.audit?.running) {
    const p = jobs.audit.prog;
    return `Auditing ${p?.done ?? 0}/${p?.total ?? 0}`;
  }
  return null;
}
