// The built-in vocabulary of lead search. Ids are stored in settings, saved searches and leads, so they
// never change; labels may be shown for ids that are no longer listed, hence every lookup falls back to the id.

export interface Industry {
  id: string;
  label: string;
  /** The three Google search phrases. */
  queries: readonly string[];
}

export const INDUSTRIES: readonly Industry[] = [
  { id: 'restaurants', label: 'Restaurants, cafes and bars', queries: ['restaurant', 'cafe', 'cocktail bar'] },
  { id: 'hospitality', label: 'Hotels, inns and short-term rentals', queries: ['boutique hotel', 'bed and breakfast', 'vacation rental'] },
  { id: 'venues', label: 'Event and wedding venues', queries: ['wedding venue', 'event venue', 'winery'] },
  { id: 'realestate', label: 'Real estate and interiors', queries: ['real estate agency', 'interior designer', 'home builder'] },
  { id: 'retail', label: 'Boutiques and makers', queries: ['boutique', 'jewelry store', 'furniture store'] },
  { id: 'products', label: 'Food, drink and product makers', queries: ['brewery', 'bakery', 'coffee roaster'] },
  { id: 'wellness', label: 'Salons, spas and studios', queries: ['hair salon', 'day spa', 'yoga studio'] },
  { id: 'professional', label: 'Professional services (headshots)', queries: ['law firm', 'dental office', 'real estate brokerage'] },
  { id: 'music', label: 'Music venues and recording studios', queries: ['music venue', 'concert hall', 'recording studio'] },
  { id: 'nightlife', label: 'Nightclubs, lounges and promoters', queries: ['nightclub', 'lounge', 'event promoter'] },
  { id: 'fashion', label: 'Fashion, modeling and talent', queries: ['fashion designer', 'modeling agency', 'talent agency'] },
  { id: 'portraits', label: 'Portrait clients: performers and creatives', queries: ['dance studio', 'theater company', 'music school'] },
  { id: 'tourism', label: 'Tourism, parks and land trusts', queries: ['visitor center', 'convention and visitors bureau', 'land trust'] },
  { id: 'views', label: 'Places that sell a view', queries: ['resort', 'guest ranch', 'golf course'] },
  { id: 'publications', label: 'Publications and outdoor brands', queries: ['magazine publisher', 'outdoor gear store', 'outfitter'] },
];

export type SignalKind = 'map' | 'web' | 'uspto' | 'registry' | 'later';

export interface Signal {
  id: string;
  label: string;
  kind: SignalKind;
  cost: string;
}

const WEB_COST = 'about 5¢ a search';

export const SIGNALS: readonly Signal[] = [
  { id: 'few-reviews', label: 'Few reviews (likely new)', kind: 'map', cost: 'free, Google results only' },
  { id: 'no-website', label: 'No website', kind: 'map', cost: 'free' },
  { id: 'opening', label: 'Grand opening or coming soon', kind: 'web', cost: WEB_COST },
  { id: 'renovation', label: 'Renovation, new location or new menu', kind: 'web', cost: WEB_COST },
  { id: 'ownership', label: 'Ownership change', kind: 'web', cost: WEB_COST },
  { id: 'launch', label: 'Product launch or new collection', kind: 'web', cost: WEB_COST },
  { id: 'listing', label: 'New property or venue listing', kind: 'web', cost: WEB_COST },
  { id: 'jobpost', label: 'Hiring for social media or content', kind: 'web', cost: WEB_COST },
  { id: 'trademark', label: 'New trademark filing', kind: 'uspto', cost: 'free, needs a USPTO key' },
  { id: 'registration', label: 'New business filings and licenses', kind: 'registry', cost: 'free, select states and cities' },
];

/** Shown beside a signal of kind "later", which is disabled. */
export const SIGNAL_LATER_NOTE = 'coming later';

export interface Category {
  id: string;
  label: string;
  /** The industry searched on the map, or null. */
  industry: string | null;
  /** The event kind searched, or null. */
  eventKind: string | null;
}

export const CATEGORIES: readonly Category[] = [
  { id: 'restaurants', label: 'Restaurants, cafes and bars', industry: 'restaurants', eventKind: null },
  { id: 'hospitality', label: 'Hotels, inns and short-term rentals', industry: 'hospitality', eventKind: null },
  { id: 'venues', label: 'Event and wedding venues', industry: 'venues', eventKind: null },
  { id: 'realestate', label: 'Real estate and interiors', industry: 'realestate', eventKind: null },
  { id: 'retail', label: 'Boutiques and makers', industry: 'retail', eventKind: null },
  { id: 'products', label: 'Food, drink and product makers', industry: 'products', eventKind: null },
  { id: 'wellness', label: 'Salons, spas and studios', industry: 'wellness', eventKind: null },
  { id: 'portraits', label: 'Portrait clients: performers and creatives', industry: 'portraits', eventKind: null },
  { id: 'views', label: 'Places that sell a view', industry: 'views', eventKind: null },
  { id: 'publications', label: 'Publications and outdoor brands', industry: 'publications', eventKind: null },
  { id: 'music', label: 'Music: venues, concerts and festivals', industry: 'music', eventKind: 'music' },
  { id: 'nightlife', label: 'Nightlife: clubs, raves and club nights', industry: 'nightlife', eventKind: 'nightlife' },
  { id: 'fashion', label: 'Fashion, modeling and runway', industry: 'fashion', eventKind: 'fashion' },
  { id: 'tourism', label: 'Tourism, parks and outdoor events', industry: 'tourism', eventKind: 'outdoor' },
  { id: 'professional', label: 'Professional services and corporate events', industry: 'professional', eventKind: 'conferences' },
  { id: 'festivals', label: 'Festivals and fairs', industry: null, eventKind: 'festivals' },
  { id: 'galas', label: 'Galas and nonprofit benefits', industry: null, eventKind: 'galas' },
  { id: 'races', label: 'Races, sports and car shows', industry: null, eventKind: 'races' },
  { id: 'conventions', label: 'Conventions: comic, anime, gaming, cosplay', industry: null, eventKind: 'conventions' },
  { id: 'popups', label: 'Pop-ups, brand activations and launches', industry: null, eventKind: 'popups' },
];

export interface Genre {
  id: string;
  label: string;
  categories: readonly string[];
  /** Extra business kinds searched on the map. */
  extraBusinessKinds: readonly string[];
  /** Extra kinds of events given to event searches. */
  extraEventKinds: readonly string[];
  /** The focus phrase given to event searches. */
  focus: string;
}

export const GENRES: readonly Genre[] = [
  { id: 'events', label: 'Events', categories: ['festivals', 'galas', 'professional', 'popups'], extraBusinessKinds: [], extraEventKinds: [], focus: 'event coverage' },
  { id: 'concerts', label: 'Live concerts and music', categories: ['music', 'festivals'], extraBusinessKinds: ['record label', 'artist management'], extraEventKinds: [], focus: 'live music and concert photography' },
  { id: 'nightlife', label: 'Nightlife', categories: ['nightlife'], extraBusinessKinds: [], extraEventKinds: ['DJ residencies and themed club nights'], focus: 'nightlife and club photography' },
  { id: 'portraits', label: 'Portraits and headshots', categories: ['portraits', 'professional', 'wellness'], extraBusinessKinds: ['coworking space', 'real estate brokerage'], extraEventKinds: ['headshot days at conferences and coworking spaces'], focus: 'portraits and professional headshots' },
  { id: 'fashion', label: 'Model and fashion', categories: ['fashion', 'retail'], extraBusinessKinds: ['modeling agency', 'clothing designer'], extraEventKinds: [], focus: 'fashion, model and lookbook photography' },
  { id: 'influencers', label: 'Influencers and creators', categories: ['popups', 'fashion', 'wellness'], extraBusinessKinds: ['influencer marketing agency', 'content house'], extraEventKinds: ['creator meetups and influencer events'], focus: 'influencer and social content photography' },
  { id: 'cosplay', label: 'Fantasy and cosplay', categories: ['conventions'], extraBusinessKinds: ['costume shop', 'game store'], extraEventKinds: [], focus: 'cosplay and fantasy portrait photography' },
  { id: 'brands', label: 'Brands and products', categories: ['products', 'retail', 'popups'], extraBusinessKinds: ['e-commerce brand', 'cosmetics brand'], extraEventKinds: [], focus: 'product and brand photography' },
  { id: 'food', label: 'Food and drink', categories: ['restaurants', 'products'], extraBusinessKinds: [], extraEventKinds: ['food and wine festivals, chef dinners'], focus: 'food and beverage photography' },
  { id: 'realestate', label: 'Real estate and interiors', categories: ['realestate', 'hospitality', 'views'], extraBusinessKinds: ['property management', 'vacation rental manager'], extraEventKinds: [], focus: 'real estate, interiors and architecture photography' },
  { id: 'landscape', label: 'Landscape and environmental', categories: ['tourism', 'views', 'publications'], extraBusinessKinds: [], extraEventKinds: ['outdoor festivals, races in scenic places, and conservation events'], focus: 'landscape, environmental and outdoor photography' },
  { id: 'sports', label: 'Sports and action', categories: ['races'], extraBusinessKinds: ['gym', 'climbing gym', 'martial arts studio'], extraEventKinds: [], focus: 'sports and action photography' },
  { id: 'boudoir', label: 'Boudoir (partner businesses)', categories: [], extraBusinessKinds: ['lingerie boutique', 'bridal shop', 'med spa'], extraEventKinds: [], focus: 'boudoir photography, through partner businesses' },
];

export interface EventKind {
  id: string;
  label: string;
  /** What the web search asks for. */
  asks: string;
  /** Where the web search is told to look. */
  hint: string;
  /** Ticketmaster's classification name, or null. */
  ticketmaster: string | null;
}

export const EVENT_KINDS: readonly EventKind[] = [
  {
    id: 'festivals',
    label: 'Festivals and fairs',
    asks: 'music, food, art, cultural, county and street festivals and fairs',
    hint: "city and county event calendars, visitor bureau calendars, local news 'things to do' lists, Eventbrite (eventbrite.com), Facebook event pages (facebook.com/events) and AllEvents (allevents.in)",
    ticketmaster: null,
  },
  {
    id: 'music',
    label: 'Concerts and music festivals',
    asks: 'concerts at independent venues, amphitheaters and outdoor stages, and music festivals',
    hint: 'venue calendars, Bandsintown, DICE, Songkick, local alt-weekly listings, Facebook event pages',
    ticketmaster: 'music',
  },
  {
    id: 'nightlife',
    label: 'Raves and club nights',
    asks: 'raves, warehouse parties, DJ nights, recurring club nights and day parties',
    hint: "Posh (posh.vip), Resident Advisor (ra.co), DICE (dice.fm), 19hz (19hz.info), EDMTrain (edmtrain.com), Shotgun (shotgun.live), promoters' Instagram and Facebook event pages",
    ticketmaster: 'Dance/Electronic',
  },
  {
    id: 'galas',
    label: 'Galas and nonprofit benefits',
    asks: 'fundraising galas, benefit dinners, awards nights and charity events',
    hint: 'nonprofit websites, community foundation calendars, GiveSmart and OneCause event pages, Eventbrite, local society pages',
    ticketmaster: null,
  },
  {
    id: 'conferences',
    label: 'Conferences, expos and corporate',
    asks: 'conferences, trade shows, expos, summits, product launches and company celebrations',
    hint: 'convention center and hotel event calendars, chamber of commerce calendars, Eventbrite (eventbrite.com), Luma (lu.ma) and industry association sites',
    ticketmaster: null,
  },
  {
    id: 'races',
    label: 'Races and sports',
    asks: 'running races, trail runs, triathlons, cycling events, rodeos, car shows and amateur tournaments',
    hint: 'the race registration sites RunSignup (runsignup.com), UltraSignup (ultrasignup.com), RaceEntry (raceentry.com) and BikeReg (bikereg.com), car show calendars and rodeo association schedules',
    ticketmaster: 'sports',
  },
  {
    id: 'outdoor',
    label: 'Outdoor and park events',
    asks: 'outdoor events: festivals in parks, trail and nature events, farm and garden tours, star parties, outdoor markets, events on public land',
    hint: 'state and national park calendars, land trust and conservancy events, visitor bureau calendars, Eventbrite, Facebook event pages',
    ticketmaster: null,
  },
  {
    id: 'conventions',
    label: 'Conventions: comic, anime, gaming and cosplay',
    asks: 'comic cons, anime and gaming conventions, cosplay contests, Renaissance faires and fan expos',
    hint: "the convention listing sites FanCons (fancons.com) and AnimeCons (animecons.com), convention center calendars, Eventbrite (eventbrite.com) and the conventions' own sites and Instagram",
    ticketmaster: null,
  },
  {
    id: 'popups',
    label: 'Pop-ups, brand activations and launches',
    asks: 'pop-up shops, brand activations, product launches, store openings, influencer and creator events, and sample sales',
    hint: "Eventbrite (eventbrite.com), Posh (posh.vip), Luma (lu.ma), Partiful public pages (partiful.com), brands' and boutiques' Instagram and local 'things to do' lists",
    ticketmaster: null,
  },
  {
    id: 'fashion',
    label: 'Fashion shows and model calls',
    asks: 'fashion shows, designer showcases, pop-up runway events, model castings and open calls',
    hint: "Posh (posh.vip), Eventbrite (eventbrite.com), local fashion week sites, boutiques' and designers' Instagram announcements and modeling agency open-call pages",
    ticketmaster: null,
  },
];

export interface EventSource {
  id: string;
  label: string;
  cost: string;
}

export const EVENT_SOURCES: readonly EventSource[] = [
  { id: 'web', label: 'Claude web search across local calendars and news', cost: 'about 5¢ per kind of event' },
  { id: 'eventbrite', label: 'Eventbrite city listings, read directly', cost: 'free' },
  { id: 'platforms', label: 'Listing sites, one focused search each (pick below)', cost: 'about 5¢ per site' },
  { id: 'venues', label: 'Venue calendars: nearby clubs, theaters and venues, read from their own sites', cost: 'free' },
  { id: 'calendar', label: 'Calendar pages you paste below', cost: 'free when the page publishes event data, about 1¢ otherwise' },
  { id: 'ticketmaster', label: 'Ticketmaster (also Universe and FrontGate)', cost: 'free with a key; without one Claude searches the site, about 5¢' },
  { id: 'seatgeek', label: 'SeatGeek concerts and music festivals', cost: 'free with a client ID; without one Claude searches the site, about 5¢' },
  { id: 'google', label: 'Google Events', cost: "through SerpApi with a key; without one Claude searches Google's listings, about 5¢" },
  { id: 'runsignup', label: 'RunSignup races', cost: 'free' },
  { id: 'nps', label: 'National Park Service events', cost: 'free' },
  { id: 'permits', label: 'City event permits', cost: 'free in New York City; elsewhere a web search, about 5¢' },
];

export interface EventSearchPart {
  types: string[];
  customTypes: string[];
  sources: string[];
  weeksAhead: number;
  calendarUrls: string[];
  platforms: string[];
}

export const EVENT_SEARCH_DEFAULTS: Readonly<EventSearchPart> = Object.freeze({
  types: ['festivals', 'nightlife', 'galas'],
  customTypes: [],
  sources: ['eventbrite', 'venues', 'calendar', 'runsignup', 'web'],
  weeksAhead: 12,
  calendarUrls: [],
  platforms: ['eventbrite', 'posh', 'facebook'],
});

/** A fresh copy of the event part of a new search, safe to change. */
export function eventSearchDefaults(): EventSearchPart {
  const d = EVENT_SEARCH_DEFAULTS;
  return {
    types: [...d.types],
    customTypes: [...d.customTypes],
    sources: [...d.sources],
    weeksAhead: d.weeksAhead,
    calendarUrls: [...d.calendarUrls],
    platforms: [...d.platforms],
  };
}

export interface ListingSite {
  id: string;
  label: string;
  group: string;
  /** Web domain for "site:<domain>"; null for a site searched without restriction. */
  domain: string | null;
  /** Which of its pages list events. */
  hint: string;
}

export const LISTING_SITES: readonly ListingSite[] = [
  { id: 'eventbrite', label: 'Eventbrite', group: 'General', domain: 'eventbrite.com', hint: 'its "/e/" event pages and "/d/" city listings' },
  { id: 'facebook', label: 'Facebook Events', group: 'General', domain: 'facebook.com', hint: 'its "/events/" pages' },
  { id: 'allevents', label: 'AllEvents', group: 'General', domain: 'allevents.in', hint: 'its city listings and event pages' },
  { id: 'meetup', label: 'Meetup', group: 'General', domain: 'meetup.com', hint: 'its "/events/" pages of local groups' },
  { id: 'luma', label: 'Luma', group: 'General', domain: 'lu.ma', hint: 'its public event pages and city calendars' },
  { id: 'partiful', label: 'Partiful (public)', group: 'General', domain: 'partiful.com', hint: 'its public "/e/" event pages' },
  { id: 'google', label: 'Google Events', group: 'General', domain: null, hint: "events that show up in Google's event listings, found through ordinary web searches like 'events in <city> this month'" },
  { id: 'ticketmaster', label: 'Ticketmaster', group: 'Tickets', domain: 'ticketmaster.com', hint: 'its "/event/" pages and venue pages' },
  { id: 'seatgeek', label: 'SeatGeek', group: 'Tickets', domain: 'seatgeek.com', hint: 'its event and venue pages' },
  { id: 'axs', label: 'AXS', group: 'Tickets', domain: 'axs.com', hint: 'its "/events/" pages and venue pages' },
  { id: 'tixr', label: 'Tixr', group: 'Tickets', domain: 'tixr.com', hint: 'its "/groups/" organizer pages and event pages' },
  { id: 'seetickets', label: 'See Tickets', group: 'Tickets', domain: 'seetickets.us', hint: 'its "/event/" pages' },
  { id: 'etix', label: 'Etix', group: 'Tickets', domain: 'etix.com', hint: 'its "/ticket/" event pages and venue pages' },
  { id: 'posh', label: 'Posh', group: 'Music and nightlife', domain: 'posh.vip', hint: 'its "/e/" event pages and organizer pages' },
  { id: 'ra', label: 'Resident Advisor', group: 'Music and nightlife', domain: 'ra.co', hint: 'its "/events/" pages and city listings' },
  { id: 'dice', label: 'DICE', group: 'Music and nightlife', domain: 'dice.fm', hint: 'its "/event/" pages and venue pages' },
  { id: 'shotgun', label: 'Shotgun', group: 'Music and nightlife', domain: 'shotgun.live', hint: 'its "/events/" pages and city listings' },
  { id: '19hz', label: '19hz', group: 'Music and nightlife', domain: '19hz.info', hint: 'its regional event listing pages' },
  { id: 'edmtrain', label: 'EDMTrain', group: 'Music and nightlife', domain: 'edmtrain.com', hint: 'its city listings' },
  { id: 'bandsintown', label: 'Bandsintown', group: 'Music and nightlife', domain: 'bandsintown.com', hint: 'its "/e/" event pages and city listings' },
  { id: 'songkick', label: 'Songkick', group: 'Music and nightlife', domain: 'songkick.com', hint: 'its "/concerts/" pages and metro area listings' },
  { id: 'runsignup', label: 'RunSignup', group: 'Races and sports', domain: 'runsignup.com', hint: 'its "/Race/" pages' },
  { id: 'ultrasignup', label: 'UltraSignup', group: 'Races and sports', domain: 'ultrasignup.com', hint: 'its race registration pages' },
  { id: 'raceentry', label: 'RaceEntry', group: 'Races and sports', domain: 'raceentry.com', hint: 'its race pages' },
  { id: 'bikereg', label: 'BikeReg', group: 'Races and sports', domain: 'bikereg.com', hint: 'its event registration pages' },
  { id: 'fancons', label: 'FanCons', group: 'Conventions', domain: 'fancons.com', hint: 'its "/events/" convention listings' },
  { id: 'animecons', label: 'AnimeCons', group: 'Conventions', domain: 'animecons.com', hint: 'its "/events/" convention listings' },
  { id: 'givesmart', label: 'GiveSmart and OneCause', group: 'Galas and conferences', domain: 'givesmart.com', hint: 'its event pages of nonprofits' },
  { id: '10times', label: '10times', group: 'Galas and conferences', domain: '10times.com', hint: 'its event pages and city listings of conferences and expos' },
];

/** The listing site groups in their shown order. */
export const LISTING_GROUPS: readonly string[] = [
  'General',
  'Tickets',
  'Music and nightlife',
  'Races and sports',
  'Conventions',
  'Galas and conferences',
];

export type MailSecurity = 'ssl' | 'starttls';

export interface MailProvider {
  id: string;
  label: string;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: MailSecurity;
  imapHost: string;
  imapPort: number;
  /** The SPF include value the domain health check expects; empty when none. */
  spfInclude: string;
  note: string;
}

export const MAIL_PROVIDERS: readonly MailProvider[] = [
  { id: 'hostinger', label: 'Hostinger', smtpHost: 'smtp.hostinger.com', smtpPort: 465, smtpSecurity: 'ssl', imapHost: 'imap.hostinger.com', imapPort: 993, spfInclude: '_spf.mail.hostinger.com', note: '' },
  {
    id: 'google',
    label: 'Google Workspace / Gmail',
    smtpHost: 'smtp.gmail.com',
    smtpPort: 465,
    smtpSecurity: 'ssl',
    imapHost: 'imap.gmail.com',
    imapPort: 993,
    spfInclude: '_spf.google.com',
    note: 'Use an app password (Google Account → Security → App passwords). One-click Google sign-in comes later.',
  },
  {
    id: 'microsoft',
    label: 'Microsoft 365 / Outlook',
    smtpHost: 'smtp.office365.com',
    smtpPort: 587,
    smtpSecurity: 'starttls',
    imapHost: 'outlook.office365.com',
    imapPort: 993,
    spfInclude: 'spf.protection.outlook.com',
    note: 'SMTP AUTH must be enabled for the mailbox. One-click Microsoft sign-in comes later.',
  },
  { id: 'zoho', label: 'Zoho Mail', smtpHost: 'smtp.zoho.com', smtpPort: 465, smtpSecurity: 'ssl', imapHost: 'imap.zoho.com', imapPort: 993, spfInclude: 'zoho.com', note: '' },
  { id: 'fastmail', label: 'Fastmail', smtpHost: 'smtp.fastmail.com', smtpPort: 465, smtpSecurity: 'ssl', imapHost: 'imap.fastmail.com', imapPort: 993, spfInclude: 'spf.messagingengine.com', note: '' },
  { id: 'godaddy', label: 'GoDaddy', smtpHost: 'smtpout.secureserver.net', smtpPort: 465, smtpSecurity: 'ssl', imapHost: 'imap.secureserver.net', imapPort: 993, spfInclude: 'secureserver.net', note: '' },
  { id: 'icloud', label: 'iCloud Mail (custom domain)', smtpHost: 'smtp.mail.me.com', smtpPort: 587, smtpSecurity: 'starttls', imapHost: 'imap.mail.me.com', imapPort: 993, spfInclude: 'icloud.com', note: '' },
  { id: 'yahoo', label: 'Yahoo', smtpHost: 'smtp.mail.yahoo.com', smtpPort: 465, smtpSecurity: 'ssl', imapHost: 'imap.mail.yahoo.com', imapPort: 993, spfInclude: '', note: '' },
  { id: 'custom', label: 'Custom SMTP/IMAP', smtpHost: '', smtpPort: 465, smtpSecurity: 'ssl', imapHost: '', imapPort: 993, spfInclude: '', note: '' },
];

export const DEFAULT_PROVIDER_ID = 'hostinger';

/** E-mails a day. */
export const SEND_CAP_CHOICES: readonly number[] = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100];

// Lookups: a linear search by id; a label falls back to the id itself.

function byId<T extends { id: string }>(list: readonly T[], id: string | null | undefined): T | undefined {
  return list.find((x) => x.id === id);
}
function labelOf(list: readonly { id: string; label: string }[], id: string | null | undefined): string {
  return byId(list, id)?.label ?? String(id ?? '');
}

export const industryById = (id: string | null | undefined) => byId(INDUSTRIES, id);
export const signalById = (id: string | null | undefined) => byId(SIGNALS, id);
export const categoryById = (id: string | null | undefined) => byId(CATEGORIES, id);
export const genreById = (id: string | null | undefined) => byId(GENRES, id);
export const eventKindById = (id: string | null | undefined) => byId(EVENT_KINDS, id);
export const eventSourceById = (id: string | null | undefined) => byId(EVENT_SOURCES, id);
export const listingSiteById = (id: string | null | undefined) => byId(LISTING_SITES, id);
export const mailProviderById = (id: string | null | undefined) => byId(MAIL_PROVIDERS, id);

export const industryLabel = (id: string | null | undefined) => labelOf(INDUSTRIES, id);
export const signalLabel = (id: string | null | undefined) => labelOf(SIGNALS, id);
export const categoryLabel = (id: string | null | undefined) => labelOf(CATEGORIES, id);
export const genreLabel = (id: string | null | undefined) => labelOf(GENRES, id);
export const eventKindLabel = (id: string | null | undefined) => labelOf(EVENT_KINDS, id);
export const eventSourceLabel = (id: string | null | undefined) => labelOf(EVENT_SOURCES, id);
export const listingSiteLabel = (id: string | null | undefined) => labelOf(LISTING_SITES, id);
export const mailProviderLabel = (id: string | null | undefined) => labelOf(MAIL_PROVIDERS, id);

export interface GenreChoice {
  categories: string[];
  businessKinds: string[];
  eventKinds: string[];
}

/** What ticking genres adds: their categories, extra business kinds and extra event kinds, each once. */
export function genreChoice(genreIds: readonly string[]): GenreChoice {
  const out: GenreChoice = { categories: [], businessKinds: [], eventKinds: [] };
  const add = (list: string[], items: readonly string[]) => {
    for (const x of items) if (!list.includes(x)) list.push(x);
  };
  for (const id of genreIds) {
    const g = genreById(id);
    if (!g) continue;
    add(out.categories, g.categories);
    add(out.businessKinds, g.extraBusinessKinds);
    add(out.eventKinds, g.extraEventKinds);
  }
  return out;
}
