// Writes a signing page with a long agreement and a client gallery of six photos, as the program publishes
// them, into a folder for a visitor's browser.
//
//   cd ui && npx vite-node ../tests/e2e/client_a11y_pages.ts <folder>

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { proposalHtml } from '../../ui/src/clients/proposals';
import { galleryHtml } from '../../ui/src/galleries/page';
import { CLIENT_PAGE_SETTINGS } from './client_settings';
import type { Proposal } from '../../ui/src/clients/business';
import type { Gallery, GalleryPhoto } from '../../ui/src/galleries/records';

const [folder] = process.argv.slice(2);
if (!folder) throw new Error('usage: client_a11y_pages.ts <folder>');

const settings = CLIENT_PAGE_SETTINGS;

const clauses = Array.from({ length: 40 }, (_, i) => `## ${i + 1}. Clause ${i + 1}\n\nThe photographer and the client agree to term ${i + 1} of this agreement.`);
const agreement = `# Photography agreement\n\n${clauses.join('\n\n')}\n\nThe last line of the agreement.`;
const proposal: Proposal = {
  id: 'pr1', projectId: 'p1', slug: 'pr1slug', status: 'sent', intro: 'Here is what we talked about.',
  offer: { packages: [{ id: 'k1', name: 'Half day', priceCents: 150000 }], addons: [] } as never,
  contractTemplateId: null, depositPct: 30, balanceDaysBefore: 14, taxRate: 0, expiresAt: null, accepted: null,
  contractText: '', contractHash: '', url: '', createdAt: '2026-11-01', sentAt: '2026-11-01', viewedAt: null, acceptedAt: null,
};
const gallery: Gallery = {
  id: 'G', projectId: 'P', slug: 'slug1', title: 'Spring gala', status: 'published', downloads: 'full', message: '',
  expiresAt: null, url: '', sourceFolder: '', createdAt: '', publishedAt: null, unlockPending: false, lock: 'auto',
  variant: 'clean:abc:p1600t1200', zip: '',
};
const photos: GalleryPhoto[] = ['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) => ({
  id, galleryId: 'G', fileName: `${id}.jpg`, localPath: `/x/${id}.jpg`, width: 1600, height: i % 2 ? 1067 : 1600, uploaded: true, favorites: 0, sort: i, srcSig: '1:2',
}));

const pages = [
  { path: 'sign/index.html', html: proposalHtml({ settings, proposal, project: { title: 'Spring gala', slug: 'spring-gala' }, client: { name: 'Ada Lovelace', email: 'ada@example.org' }, base: agreement }) },
  { path: 'gallery/index.html', html: galleryHtml(settings, gallery, photos, '../', { locked: false, dueCents: 0 }) },
];
for (const p of pages) {
  mkdirSync(join(folder, p.path, '..'), { recursive: true });
  writeFileSync(join(folder, p.path), p.html);
}
