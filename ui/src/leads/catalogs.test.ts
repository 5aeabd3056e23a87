import { describe, expect, it } from 'vitest';
import * as c from './catalogs';

describe('catalogs', () => {
  it('holds every list in its order, with unique ids', () => {
    const ids = (list: readonly { id: string }[]) => list.map((x) => x.id);
    expect(ids(c.INDUSTRIES)).toEqual(['restaurants', 'hospitality', 'venues', 'realestate', 'retail', 'products', 'wellness', 'professional', 'music', 'nightlife', 'fashion', 'portraits', 'tourism', 'views', 'publications']);
    expect(ids(c.SIGNALS)).toEqual(['few-reviews', 'no-website', 'opening', 'renovation', 'ownership', 'launch', 'listing', 'jobpost', 'trademark', 'registration']);
    expect(ids(c.CATEGORIES)).toEqual(['restaurants', 'hospitality', 'venues', 'realestate', 'retail', 'products', 'wellness', 'portraits', 'views', 'publications', 'music', 'nightlife', 'fashion', 'tourism', 'professional', 'festivals', 'galas', 'races', 'conventions', 'popups']);
    expect(ids(c.GENRES)).toEqual(['events', 'concerts', 'nightlife', 'portraits', 'fashion', 'influencers', 'cosplay', 'brands', 'food', 'realestate', 'landscape', 'sports', 'boudoir']);
    expect(ids(c.EVENT_KINDS)).toEqual(['festivals', 'music', 'nightlife', 'galas', 'conferences', 'races', 'outdoor', 'conventions', 'popups', 'fashion']);
    expect(ids(c.EVENT_SOURCES)).toEqual(['web', 'eventbrite', 'platforms', 'venues', 'calendar', 'ticketmaster', 'seatgeek', 'google', 'runsignup', 'nps', 'permits']);
    expect(ids(c.MAIL_PROVIDERS)).toEqual(['hostinger', 'google', 'microsoft', 'zoho', 'fastmail', 'godaddy', 'icloud', 'yahoo', 'custom']);
    expect(c.LISTING_SITES).toHaveLength(29);
    expect(c.LISTING_SITES.filter((s) => s.domain)).toHaveLength(28);
    expect(c.LISTING_SITES.map((s) => s.group).filter((g, i, all) => all.indexOf(g) === i)).toEqual([...c.LISTING_GROUPS]);
    for (const list of [c.INDUSTRIES, c.SIGNALS, c.CATEGORIES, c.GENRES, c.EVENT_KINDS, c.EVENT_SOURCES, c.LISTING_SITES, c.MAIL_PROVIDERS]) {
      expect(new Set(ids(list)).size).toBe(list.length);
    }
    expect(c.SEND_CAP_CHOICES).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90, 100]);
  });

  it('points every category, genre and search default at ids that exist', () => {
    for (const cat of c.CATEGORIES) {
      if (cat.industry) expect(c.industryById(cat.industry), cat.id).toBeDefined();
      if (cat.eventKind) expect(c.eventKindById(cat.eventKind), cat.id).toBeDefined();
      expect(cat.industry || cat.eventKind).toBeTruthy();
    }
    for (const g of c.GENRES) for (const cat of g.categories) expect(c.categoryById(cat), g.id).toBeDefined();
    const d = c.EVENT_SEARCH_DEFAULTS;
    for (const t of d.types) expect(c.eventKindById(t)).toBeDefined();
    for (const s of d.sources) expect(c.eventSourceById(s)).toBeDefined();
    for (const p of d.platforms) expect(c.listingSiteById(p)).toBeDefined();
    expect(d.weeksAhead).toBe(12);
    expect(c.mailProviderById(c.DEFAULT_PROVIDER_ID)?.label).toBe('Hostinger');
  });

  it.each([
    [c.industryLabel, 'professional', 'Professional services (headshots)'],
    [c.categoryLabel, 'conventions', 'Conventions: comic, anime, gaming, cosplay'],
    [c.eventKindLabel, 'conventions', 'Conventions: comic, anime, gaming and cosplay'],
    [c.signalLabel, 'jobpost', 'Hiring for social media or content'],
    [c.genreLabel, 'boudoir', 'Boudoir (partner businesses)'],
    [c.eventSourceLabel, 'ticketmaster', 'Ticketmaster (also Universe and FrontGate)'],
    [c.listingSiteLabel, 'givesmart', 'GiveSmart and OneCause'],
    [c.mailProviderLabel, 'icloud', 'iCloud Mail (custom domain)'],
    [c.eventKindLabel, 'retired-kind', 'retired-kind'],
    [c.industryLabel, 'gone', 'gone'],
    [c.genreLabel, '', ''],
  ])('%o label of %j is %j', (label, id, text) => {
    expect(label(id)).toBe(text);
  });

  it('adds only the boudoir genre extra business kinds; genres combine without repeats', () => {
    expect(c.genreChoice(['boudoir'])).toEqual({ categories: [], businessKinds: ['lingerie boutique', 'bridal shop', 'med spa'], eventKinds: [] });
    expect(c.genreChoice(['events', 'concerts', 'unknown']).categories).toEqual(['festivals', 'galas', 'professional', 'popups', 'music']);
  });

  it('gives a fresh copy of the event search defaults', () => {
    const a = c.eventSearchDefaults();
    a.types.push('x');
    expect(c.eventSearchDefaults().types).toEqual(['festivals', 'nightlife', 'galas']);
  });

  it('keeps the providers ports and notes', () => {
    const m = c.mailProviderById('microsoft')!;
    expect([m.smtpPort, m.smtpSecurity, m.imapPort]).toEqual([587, 'starttls', 993]);
    expect(m.note).toBe('SMTP AUTH must be enabled for the mailbox. One-click Microsoft sign-in comes later.');
    expect(c.mailProviderById('yahoo')!.spfInclude).toBe('');
    expect(c.mailProviderById('custom')).toMatchObject({ smtpHost: '', imapHost: '', smtpPort: 465 });
    expect(c.eventKindById('nightlife')!.ticketmaster).toBe('Dance/Electronic');
  });
});
