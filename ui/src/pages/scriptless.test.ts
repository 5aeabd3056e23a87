// The client pages read as a browser without scripts reads them: w3m for the words a visitor sees, and
// html5lib (Python) for the forms, so that what a page says and what its forms can send are judged by
// readers that share nothing with the code that wrote them.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { fill, fillKnown, tokens, STARTER_CONTRACTS, type Offer } from '../clients/contracts';
import { proposalHtml, PAGE_NEEDS_SCRIPT, type ProposalPageInput } from '../clients/proposals';
import { briefHtml, BRIEF_NEEDS_SCRIPT } from '../clients/portal';
import { inquiryPageHtml, INQUIRY_NEEDS_SCRIPT } from '../clients/inquiry';
import { bookingPage, shootPage, BOOKING_NEEDS_SCRIPT, SHOOT_NEEDS_SCRIPT } from '../schedule/bookingPages';
import { galleryHtml, GALLERY_NEEDS_SCRIPT } from '../galleries/page';
import { DEFAULTS, type Settings } from '../store/settings';
import type { Proposal } from '../clients/business';
import type { SessionType } from '../schedule/sessionTypes';
import type { Gallery, GalleryPhoto } from '../galleries/records';

const settings = { ...DEFAULTS, businessName: 'Field Photo', fromName: 'Sam Field', timezone: 'America/Denver', snapshotBaseUrl: 'https://example.com/pr' } as Settings;

/** What w3m shows of the page, its white space made single. */
const seen = (html: string) => execFileSync('w3m', ['-dump', '-T', 'text/html', '-cols', '200', '-O', 'UTF-8'], { input: html, encoding: 'utf8' }).replace(/\s+/g, ' ');

interface FormFacts {
  method: string;
  action: string | null;
  fields: string[];
  nativeSubmit: boolean;
}

// Each form as an HTML parser without scripting builds it: its method, action, named fields, and whether
// any control submits it natively (a button with no type or type submit, an input of type submit or image).
const FORMS_PY = `
import sys, json, html5lib
doc = html5lib.parse(sys.stdin.read(), namespaceHTMLElements=False)
out = []
for f in doc.iter('form'):
    fields = [e.get('name') for e in f.iter() if e.tag in ('input', 'textarea', 'select') and e.get('name')]
    native = any((e.tag == 'button' and (e.get('type') or 'submit').lower() == 'submit') or (e.tag == 'input' and (e.get('type') or '').lower() in ('submit', 'image')) for e in f.iter())
    out.append({'method': (f.get('method') or 'get').lower(), 'action': f.get('action'), 'fields': fields, 'nativeSubmit': native})
print(json.dumps(out))
`;
const formsOf = (html: string): FormFacts[] => JSON.parse(execFileSync('/usr/bin/python3', ['-c', FORMS_PY], { input: html, encoding: 'utf8' }));

const offer: Offer = {
  packages: [
    { id: 'k1', name: 'Evening coverage', description: 'Four hours from doors.', deliverables: '250 edited photos', hours: 4, priceCents: 120000 },
    { id: 'k2', name: 'Full night', description: 'Doors to close.', deliverables: '400 edited photos', hours: 7, priceCents: 190000 },
  ],
  addons: [{ id: 'a1', name: 'Same-night selects', description: '20 photos by midnight.', priceCents: 15000 }],
};
const base = fillKnown(STARTER_CONTRACTS[0].body, {
  business: 'Field Photo', client_name: 'Ada Lovelace', client_company_line: '', project: 'Spring Gala',
  shoot_date: 'Friday, June 12, 2026', location: 'the Lark Lounge', balance_due: 'June 5, 2026', state: 'Arizona',
});
const proposal = {
  id: 'p1', projectId: 'P', slug: 'propslug0000000000001', status: 'sent', intro: 'Thanks for the call.', offer, contractTemplateId: 'builtin-event',
  depositPct: 30, balanceDaysBefore: 7, taxRate: 8, expiresAt: '2099-01-01T00:00:00.000Z', accepted: null, contractText: base, contractHash: '',
  url: '', createdAt: '', sentAt: null, viewedAt: null, acceptedAt: null,
} as Proposal;
const proposalPage = (more: Partial<ProposalPageInput> = {}) =>
  proposalHtml({ settings, proposal, project: { title: 'Spring Gala', slug: 'springgala01' }, client: { name: 'Ada Lovelace', email: 'ada@example.org' }, base, ...more });

const callType: SessionType = { id: 't', name: 'Discovery call', slug: 'discovery-call-ab12', durationMin: 30, bufferMin: 0, location: '', description: '', public: true, active: true, kind: 'meeting', createdAt: '' };
const shootType: SessionType = { ...callType, name: 'Event coverage', slug: 'event-coverage-cd34', kind: 'shoot' };
const gallery = {
  id: 'G', projectId: 'P', slug: 'galslug000000001', title: 'Spring Gala', status: 'published', downloads: 'web', message: '', expiresAt: null, url: '', sourceFolder: '',
  createdAt: '', publishedAt: null, unlockPending: false, lock: 'auto', variant: 'clean:abc:p1600t1200', zip: '',
} as Gallery;
const photos = ['a', 'b'].map((id): GalleryPhoto => ({ id, galleryId: 'G', fileName: `${id}.jpg`, localPath: '', width: 1600, height: 1067, uploaded: true, favorites: 0, sort: 0, srcSig: '1:2' }));

/** The agreement's blocks as plain words, the way a page shows them: no markdown signs left. */
const agreementBlocks = (text: string) =>
  text
    .split(/\n{2,}/)
    .flatMap((b) => b.split('\n'))
    .map((l) => l.replace(/^#{1,3}\s+|^[-•]\s+/, '').replace(/\*\*/g, '').replace(/\s+/g, ' ').trim())
    .filter(Boolean);

describe('client pages without scripts', () => {
  it('the proposal shows the whole agreement and the summary for the first package, and says signing needs the script', () => {
    const text = seen(proposalPage());
    const agreement = fill(base, tokens(offer, { packageId: 'k1', addonIds: [] }, 8, 30));
    const blocks = agreementBlocks(agreement);
    expect(blocks.length).toBeGreaterThan(20);
    for (const block of blocks) expect(text, block).toContain(block);
    // $1,200 + 8 % tax; a 30 % retainer of the total in whole dollars.
    for (const row of ['Subtotal $1,200', 'Tax (8%) $96', 'Total $1,296', 'Retainer due when you sign $389', 'Balance due later $907']) expect(text).toContain(row);
    expect(text).toContain(PAGE_NEEDS_SCRIPT);
    expect(text).not.toMatch(/\{\{\w+\}\}/);
  });

  it.each([
    ['proposal', () => proposalPage(), PAGE_NEEDS_SCRIPT, ['fullname', 'email', 'consent']],
    ['booking page', () => bookingPage(settings, callType), BOOKING_NEEDS_SCRIPT, ['name', 'email', 'notes']],
    ['shoot request page', () => shootPage(settings, shootType), SHOOT_NEEDS_SCRIPT, ['name', 'email', 'date']],
    ['shoot brief', () => briefHtml(settings, { title: 'Spring Gala', slug: 'springgala01' }, 'Ada', false, 'https://example.com/pr/clients/springgala01/'), BRIEF_NEEDS_SCRIPT, ['website']],
    ['gallery', () => galleryHtml(settings, gallery, photos, 'https://example.com/p/', { locked: false, dueCents: 0 }), GALLERY_NEEDS_SCRIPT, []],
    ['inquiry form', () => inquiryPageHtml(settings, { inbox: 'https://example.com/_studio/c.php', zone: 'America/Denver', call: '' }), INQUIRY_NEEDS_SCRIPT, ['kind', 'website']],
  ])('the %s says what needs its script, and no form of it can put what was typed into an address', (_, page, line, fields) => {
    const html = page();
    const text = seen(html);
    expect(text).toContain(line);
    // The booking page's times come only with its script: no "Loading" that never ends.
    expect(text).not.toContain('Loading open times');
    const forms = formsOf(html);
    for (const name of fields) expect(forms.flatMap((f) => f.fields)).toContain(name);
    for (const f of forms.filter((f) => f.fields.length)) {
      expect(f.method, JSON.stringify(f)).toBe('post');
      expect(f.action !== null || !f.nativeSubmit, JSON.stringify(f)).toBe(true);
    }
  });
});
