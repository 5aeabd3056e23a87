// Lays out a client root with every page the program publishes for a client or a visitor, as it publishes
// them: the portal, the signing page with a long agreement, an invoice, the signed contract, the shoot brief,
// a gallery of six photos, a locked one of proofs and a closed one, a call's booking page with its open times,
// a shoot's request page, the inquiry form, and a lead's Snapshot with its brief page; beside them the fixed
// files with the inbox.
//
//   cd ui && npx vite-node ../tests/e2e/client_a11y_pages.ts <folder>

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { proposalHtml } from '../../ui/src/clients/proposals';
import { briefHtml, contractHtml, portalHtml } from '../../ui/src/clients/portal';
import { invoiceHtml } from '../../ui/src/clients/invoices';
import { INQUIRY_FOLDER, inquiryPageHtml } from '../../ui/src/clients/inquiry';
import { closedGalleryHtml, galleryHtml } from '../../ui/src/galleries/page';
import { bookingPage, shootPage } from '../../ui/src/schedule/bookingPages';
import { briefPageHtml } from '../../ui/src/publish/brief';
import { snapshotHtml } from '../../ui/src/publish/snapshots';
import { STUDIO_FOLDER, studioFixedFiles } from '../../ui/src/publish/studio';
import { SAMPLE_LEAD } from '../../ui/src/pages/themePreview';
import { CLIENT_PAGE_SETTINGS } from './client_settings';
import type { Invoice, Installment, Proposal, Signature } from '../../ui/src/clients/business';
import type { Gallery, GalleryPhoto } from '../../ui/src/galleries/records';
import type { SessionType } from '../../ui/src/schedule/sessionTypes';

const [folder] = process.argv.slice(2);
if (!folder) throw new Error('usage: client_a11y_pages.ts <folder>');

const settings = {
  ...CLIENT_PAGE_SETTINGS,
  callPhone: '+1 303 555 0100',
  videoZoom: 'https://zoom.us/j/123',
  videoMeet: 'https://meet.google.com/abc-defg-hij',
  paymentNote: 'Cards and bank transfers are both fine.',
};

const clauses = Array.from({ length: 40 }, (_, i) => `## ${i + 1}. Clause ${i + 1}\n\nThe photographer and the client agree to term ${i + 1} of this agreement.`);
const agreement = `# Photography agreement\n\n${clauses.join('\n\n')}\n\nThe last line of the agreement.`;
const offer = {
  packages: [
    { id: 'k1', name: 'Half day', priceCents: 150000, description: 'Four hours of coverage.', deliverables: '200 edited photos' },
    { id: 'k2', name: 'Full day', priceCents: 260000, description: 'Eight hours of coverage.', deliverables: '400 edited photos' },
  ],
  addons: [{ id: 'a1', name: 'Second photographer', priceCents: 40000, description: 'For the ceremony.' }],
} as never;
const proposal: Proposal = {
  id: 'pr1', projectId: 'p1', slug: 'pr1slug', status: 'sent', intro: '# What we talked about\n\nHere is the plan for the day.',
  offer, contractTemplateId: null, depositPct: 30, balanceDaysBefore: 14, taxRate: 0, expiresAt: new Date(Date.now() + 30 * 86_400_000).toISOString(), accepted: null,
  contractText: '', contractHash: '', url: '/springgala2026/p-pr1slug/', createdAt: '2026-11-01', sentAt: '2026-11-01', viewedAt: null, acceptedAt: null,
};
const signed: Proposal = {
  ...proposal, status: 'accepted', contractText: agreement, acceptedAt: '2026-11-03T18:00:00.000Z',
  contractHash: '9f2c4e1b7a3d5f60182c4e6a8b0d2f4163a5c7e9b1d3f5a7c9e1b3d5f7a9c1e3',
};
const signatures: Signature[] = [
  { id: 's1', proposalId: 'pr1', signer: 'client', name: 'Ada Lovelace', email: 'ada@example.org', signedAt: '2026-11-03T18:00:00.000Z', ip: '203.0.113.7', userAgent: '', docHash: signed.contractHash, consent: '' },
  { id: 's2', proposalId: 'pr1', signer: 'studio', name: 'Maja Lindqvist', email: 'studio@lindqvist.test', signedAt: '2026-11-03T19:00:00.000Z', ip: '', userAgent: '', docHash: signed.contractHash, consent: '' },
];
const project = { title: 'Spring gala', slug: 'springgala2026', status: 'booked', shootStart: '2027-04-10T23:00:00.000Z', location: 'The Lark Lounge' };
const client = { name: 'Ada Lovelace', company: 'Analytical Engines', email: 'ada@example.org' };
const invoice: Invoice = {
  id: 'i1', projectId: 'p1', number: '2026-014', status: 'sent',
  items: [
    { name: 'Half day', description: 'Four hours of coverage.', qty: 1, unitCents: 150000 },
    { name: 'Second photographer', description: '', qty: 1, unitCents: 40000 },
  ],
  taxRate: 8.31, subtotalCents: 190000, taxCents: 15789, totalCents: 205789, notes: 'Thank you for booking.',
  slug: 'inv1slug', url: '/springgala2026/invoice-inv1slug/', createdAt: '2026-11-03', sentAt: '2026-11-03',
};
const installment = (id: string, label: string, amountCents: number, dueDate: string, status: string, stripeLinkUrl = ''): Installment => ({
  id, invoiceId: 'i1', label, amountCents, dueDate, status, method: '', paidAt: status === 'paid' ? '2026-11-04T10:00:00.000Z' : null,
  paidCents: status === 'paid' ? amountCents : 0, stripePriceId: '', stripeLinkId: '', stripeLinkUrl, stripeSessionId: '', sort: 0,
});
const installments = [
  installment('a1', 'Deposit', 61737, '2026-11-10', 'paid'),
  installment('a2', 'Balance', 144052, '2027-03-27', 'due', 'https://pay.example.test/b'),
];
const callType: SessionType = {
  id: 't1', name: 'Planning call', slug: 'planning-call', durationMin: 30, bufferMin: 0, location: '',
  description: 'A short call to **settle the day**.\n\n## What we cover\n\n- the timeline\n- the shot list', public: false, active: true, kind: 'call', createdAt: '2026-11-01',
};
const shootType: SessionType = {
  ...callType, id: 't2', name: 'Event coverage', slug: 'event-coverage', durationMin: 240, location: 'On location',
  description: '# How it works\n\nTell me about the event and I will confirm by email.', kind: 'shoot', public: true,
};
const gallery: Gallery = {
  id: 'G', projectId: 'P', slug: 'slug1', title: 'Spring gala', status: 'published', downloads: 'full', message: '## A note\n\nThank you for a lovely evening.',
  expiresAt: null, url: '', sourceFolder: '', createdAt: '', publishedAt: null, unlockPending: false, lock: 'auto',
  variant: 'clean:abc:p1600t1200', zip: '',
};
const photos: GalleryPhoto[] = ['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) => ({
  id, galleryId: 'G', fileName: `${id}.jpg`, localPath: `/x/${id}.jpg`, width: 1600, height: i % 2 ? 1067 : 1600, uploaded: true, favorites: 0, sort: i, srcSig: '1:2',
}));
// Open times from tomorrow on, whatever day the test runs.
const slots = Array.from({ length: 6 }, (_, i) => new Date(Date.now() + (1 + Math.floor(i / 3)) * 86_400_000 + (i % 3) * 3_600_000).toISOString());

const portal = portalHtml({
  settings, project, clientName: client.name, proposal: signed,
  invoices: [{ number: invoice.number, totalCents: invoice.totalCents, url: invoice.url, installments }],
  bookings: [{ title: 'Planning call', start: '2026-12-01T17:00:00.000Z', location: 'Zoom: https://zoom.us/j/123' }],
  galleries: [{ title: 'Spring gala photos', url: '/springgala2026/g-slug1/' }],
  sessionTypes: [{ name: callType.name, slug: callType.slug }], hasBrief: false,
});

// Where the program publishes each page on the client root, so that their links, the booking pages' open times
// and the posts to the inbox (two folders up) work as they do on the host.
const P = project.slug;
const pages = [
  ...studioFixedFiles(),
  { path: `${P}/index.html`, html: portal },
  { path: `${P}/me.json`, html: JSON.stringify({ name: client.name, email: client.email }) },
  { path: `${P}/p-${proposal.slug}/index.html`, html: proposalHtml({ settings, proposal, project, client, base: agreement }) },
  { path: `${P}/invoice-${invoice.slug}/index.html`, html: invoiceHtml(settings, invoice, installments, project, client) },
  { path: `${P}/contract/index.html`, html: contractHtml(settings, project.title, signed, signatures) },
  { path: `${P}/brief/index.html`, html: briefHtml(settings, project, client.name, false, `/${P}/`) },
  { path: `${P}/g-${gallery.slug}/index.html`, html: galleryHtml(settings, gallery, photos, `/${P}/`, { locked: false, dueCents: 0 }) },
  { path: `${P}/g-proofs/index.html`, html: galleryHtml(settings, { ...gallery, slug: 'proofs', downloads: 'none' }, photos, `/${P}/`, { locked: true, dueCents: 144052 }) },
  { path: `${P}/g-closed/index.html`, html: closedGalleryHtml(settings, gallery, `/${P}/`) },
  { path: `book/${callType.slug}/index.html`, html: bookingPage(settings, callType) },
  { path: `book/${callType.slug}/slots.json`, html: JSON.stringify({ slots }) },
  { path: `book/${shootType.slug}/index.html`, html: shootPage(settings, shootType) },
  { path: `book/${shootType.slug}/slots.json`, html: JSON.stringify({ busyDays: [] }) },
  { path: `${INQUIRY_FOLDER}/index.html`, html: inquiryPageHtml(settings, { inbox: `/${STUDIO_FOLDER}/c.php`, zone: 'America/Denver', call: `/book/${callType.slug}/` }) },
  // A lead's pages live on the Snapshot root; here beside the client pages.
  { path: 'snapshot/index.html', html: snapshotHtml(SAMPLE_LEAD, settings, {}, false, `/book/${callType.slug}/`) },
  { path: 'snapshot/brief/index.html', html: briefPageHtml(SAMPLE_LEAD, settings) },
];
for (const p of pages) {
  mkdirSync(join(folder, p.path, '..'), { recursive: true });
  writeFileSync(join(folder, p.path), p.html);
}
