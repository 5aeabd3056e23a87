// The how-to boxes of the setup steps and settings panels, written for a Mac and reworded once at start-up
// on any other computer. Texts may hold links written as [label](https://address).
import { IS_MAC, PLATFORM, platformWording, type Platform } from '../../kit/platform';

export interface HelpStep {
  t: string;
  d?: string;
}

export interface HelpTopic {
  why: string;
  steps: HelpStep[];
  done?: string;
  trouble?: string[];
}

export const HELP_TEXTS: Record<string, HelpTopic> = {
  claude: {
    why: 'TOLVANDREKSA uses an AI to review each lead\'s photos and write your pitches. It runs on your own account with the AI company you pick, so you pay that company directly and nobody else sees your data. Claude is the default.',
    steps: [
      { t: 'Pick an AI company', d: 'Claude, from Anthropic, is the default. OpenAI and Gemini work too, and each turns up slightly different search results.' },
      {
        t: 'Make a developer account',
        d: 'Sign up at the [Anthropic Console](https://console.anthropic.com/), the [OpenAI platform](https://platform.openai.com/) or [Google AI Studio](https://aistudio.google.com/). A chat subscription such as Claude Pro or ChatGPT Plus can\'t be used by other apps.',
      },
      { t: 'Add credit', d: 'Start with $10 to $25. Gemini\'s free tier stalls on real work, so turn on billing there too.' },
      { t: 'Create a key', d: 'Name it TOLVANDREKSA and copy it at once; it\'s shown only once. Claude keys start with sk-ant-, OpenAI keys with sk- and Gemini keys with AIza.' },
      { t: 'Paste it here and click Save', d: 'It goes into your Mac\'s Keychain, not the app\'s database.' },
      {
        t: 'Pick a model',
        d: 'On Claude, Sonnet suits almost everyone. Opus writes a little better at several times the cost, and Haiku is cheapest but pitches get worse. On OpenAI or Gemini, Test key fills in the models.',
      },
      { t: 'Set a monthly cap', d: 'When this month\'s AI spending reaches it, AI steps pause until the 1st of the month or until you raise it.' },
      { t: 'Click Test key' },
    ],
    done: 'Test key comes back with "Claude says: ready" (or OpenAI or Gemini, whichever you picked).',
    trouble: [
      'The key is invalid: copy it again, with no stray spaces before or after.',
      'The credit balance is too low: add credit on the company\'s billing page, then test again.',
      'A model isn\'t found: the company retired it. Click Test key again to pick up the current ones.',
      'Gemini says it\'s busy or over quota: that\'s the free tier. Turn on billing in Google AI Studio.',
      'Audits stopped in the middle of the month: you reached the monthly cap. Raise it here or wait for the 1st.',
    ],
  },
  home: {
    why: 'Leads near you score higher, and searches start from here. The pricing assistant measures drives and hotel nights from here, and your state goes into the governing-law line of your contracts.',
    steps: [
      { t: 'Type where you work from', d: 'A street address, a city and state, or a ZIP code.' },
      { t: 'Click Find', d: 'It\'s looked up free through [OpenStreetMap](https://www.openstreetmap.org/).' },
      { t: 'Set the local radius', d: '30 to 50 miles suits most photographers.' },
      { t: 'Click Save' },
    ],
    done: 'The hint under the address field reads "Current:" followed by your town and state.',
    trouble: ['The wrong place was found: add the state or ZIP code, as in Boulder, CO 80302, and click Find again.'],
  },
  sending: {
    why: 'Pitches go out from your own mailbox, one at a time, and only after you approve them.',
    steps: [
      {
        t: 'Pick your email provider',
        d: 'Hostinger, Google Workspace, Microsoft 365, Zoho, Fastmail, GoDaddy, iCloud and Yahoo are built in. For anything else pick Other and fill in the server yourself.',
      },
      { t: 'Use an address at your own domain', d: 'An address like you@yourstudio.com gets about twice the replies of a free one, and Domain health needs it.' },
      {
        t: 'Enter the username and password',
        d: 'On Hostinger it\'s the mailbox password. Gmail and Google Workspace need an [app password](https://myaccount.google.com/apppasswords). Microsoft 365 needs Authenticated SMTP turned on for the mailbox.',
      },
      { t: 'Fill in From name and From email' },
      { t: 'Reply-to (optional)', d: 'Only when replies should go to a different address.' },
      { t: 'Set a daily cap', d: 'Start at 20 a day on a new mailbox and raise it slowly.' },
      { t: 'Choose your follow-ups', d: 'Two follow-ups a few days apart work well.' },
      { t: 'Click Test connection', d: 'It logs in without sending anything.' },
    ],
    done: 'Test connection says it logged in.',
    trouble: [
      '"The mail server refused the username or password": Gmail and iCloud need an app password, and Microsoft 365 needs SMTP AUTH turned on for the mailbox.',
      'It times out: port 465 goes with SSL, 587 with STARTTLS.',
      'A free address such as Gmail or Yahoo works, but it can\'t pass Domain health.',
    ],
  },
  domain: {
    why: 'SPF, DKIM and DMARC tell inboxes that your pitches really come from you, which keeps them out of spam. US law also wants a postal address in every email.',
    steps: [
      { t: 'Add your business postal address', d: 'It goes in every pitch footer, as CAN-SPAM requires. A PO box is fine.' },
      {
        t: 'Enter your DKIM selector',
        d: 'It\'s the part of the DKIM record\'s name before "._domainkey". Hostinger uses "hostingermail-a", Google uses "google" and Microsoft 365 uses "selector1".',
      },
      { t: 'Click Check my domain' },
      {
        t: 'Add anything missing at your DNS host',
        d: 'At Hostinger the DNS settings are under Domains → DNS / Nameservers; at Cloudflare under your domain\'s DNS → Records. Hostinger mail needs three DKIM CNAME records: hostingermail-a, hostingermail-b and hostingermail-c.',
      },
      { t: 'Wait, then check again', d: 'New records usually show within the hour, at worst within most of a day.' },
    ],
    done: 'SPF, DKIM and DMARC all show a check.',
    trouble: [
      'Two SPF records: merge them into one "v=spf1" line.',
      'DKIM isn\'t found: check the selector, or give the record time to settle.',
      'Your domain is on Cloudflare: add the records there, and set the mail records to DNS only.',
    ],
  },
  inbox: {
    why: 'TOLVANDREKSA watches your inbox for answers to your pitches only. Replies show on the Replies page within seconds with an answer already written, and unsubscribes and bounces are handled for you.',
    steps: [
      { t: 'Check the IMAP server', d: 'Choosing your provider under Sending fills it in. The servers of the common providers all use port 993.' },
      { t: 'Username and password', d: 'Leave the username blank to reuse the one from Sending.' },
      { t: 'For Gmail, make sure IMAP is on', d: 'In Gmail, open Settings → See all settings → Forwarding and POP/IMAP.' },
      {
        t: 'Pick a backup check',
        d: 'The live watch runs while the app is open. The timed check is only a safety net for when the Mac sleeps; every 5 or 15 minutes is fine.',
      },
      { t: 'Click Test connection' },
    ],
    done: 'Test connection succeeds, and the Replies page says it\'s watching your inbox.',
    trouble: [
      'Only the inbox folder is read, so replies that a filter moves elsewhere aren\'t seen.',
      '"The inbox server refused the username or password": the same fix as under Sending, an app password or SMTP AUTH.',
    ],
  },
  voice: {
    why: 'Pitches and replies should sound like you. TOLVANDREKSA learns your voice once, then keeps learning from your edits in the Approval queue.',
    steps: [
      { t: 'Add your pages', d: 'Your website, your About page and your portfolio.' },
      { t: 'Write a short bio' },
      { t: 'List your services', d: 'Pitches only offer what\'s listed here.' },
      { t: 'Paste how you talk (this one matters most)', d: 'Real emails and messages you sent count the most.' },
      { t: 'Bring in Instagram (optional)', d: 'From your Instagram download, only your captions and your replies to comments are used.' },
      { t: 'Build your voice profile' },
      { t: 'Add one gallery link', d: 'Your other galleries are found from this one link and checked every week.' },
      { t: 'Build How you shoot', d: 'Up to 40 photos per gallery are read, usually for well under a dollar.' },
      { t: 'Check your gear', d: 'Gear never shows up in a pitch; it keeps shot ideas to what you can shoot.' },
      { t: 'Add your experience', d: 'Only ticked entries are used.' },
    ],
    done: 'The voice profile and How you shoot boxes are filled in, and a sample pitch in the Approval queue sounds like you.',
    trouble: ['Drafts still sound stiff: paste more short, casual messages you really sent.'],
  },
  targets: {
    why: 'Industries choose the kinds of places and events a search looks for. Signals are reasons a lead might need a photographer right now.',
    steps: [
      { t: 'Tick the industries you want to shoot for', d: 'Nightlife finds both clubs and club nights.' },
      { t: 'Add custom industries', d: 'Each one becomes its own search.' },
      { t: 'Choose your default signals', d: 'They\'re the starting picks of each new search.' },
      { t: 'Set results per signal search', d: '10 to 20 is plenty.' },
      { t: 'Set the trademark lookback' },
      { t: 'Add custom signals (optional)', d: 'Each costs about 5 cents.' },
      { t: 'Click Save' },
    ],
    done: 'Find leads offers your industries and signals as its starting picks.',
  },
  hosting: {
    why: 'Every pitch links to a Snapshot page on your own site. It\'s uploaded to your web host, so it stays online when your Mac is off. A regular host with a control panel works; site builders can\'t take uploaded pages.',
    steps: [
      { t: 'Pick your web host', d: 'Hostinger is preset; pick Another host for one that isn\'t listed. No host yet? [Sign up with Hostinger](https://www.hostinger.com/).' },
      { t: 'Turn on SSH or SFTP at your host', d: 'SiteGround allows only keys for SSH, so use secure FTP (FTP with TLS) there instead.' },
      { t: 'Fill in host, username and password', d: 'The password goes into your Mac\'s Keychain.' },
      {
        t: 'Enter the public URL of the folder',
        d: 'A folder of your domain such as "/photo-review". The server folder is then usually "public_html/photo-review"; it\'s created if it\'s missing.',
      },
      { t: 'Click Test login' },
      { t: 'Click Publish a test page' },
      { t: 'Click Set up view tracking', d: 'It needs PHP on your host.' },
      { t: 'Leave the brief link blank' },
    ],
    done: 'Test login works and the test page opens in your browser.',
    trouble: [
      'The login times out: SSH or SFTP is off at your host, or the port is wrong.',
      'It says it "isn\'t an SFTP server": switch to FTP with TLS, or use your host\'s SFTP port.',
      'FTP with TLS fails: do what the message says, or try SFTP. A host that suddenly takes no TLS may be someone on the network removing it, so don\'t switch to plain FTP to get round it.',
      'The test page shows a 404: the folder is outside your public folder, or the public URL doesn\'t match it.',
      'Pages look out of date behind Cloudflare: add your Cloudflare token under Business and payments.',
    ],
  },
  integrations: {
    why: 'Extra lead sources and better audits. The free sources already work, and no key is required.',
    steps: [
      {
        t: 'PageSpeed key (free, recommended)',
        d: 'Get one on [Google\'s PageSpeed Insights page](https://developers.google.com/speed/docs/insights/v5/get-started). Without a key the shared quota often runs out.',
      },
      {
        t: 'Google Places key (optional)',
        d: 'Make one in the [Google Cloud console](https://console.cloud.google.com/apis/credentials). It needs a billing account but has a free monthly allowance. Check it with Test Google key.',
      },
      { t: 'Ticketmaster (free)', d: 'A key from the [Ticketmaster developer portal](https://developer.ticketmaster.com/).' },
      {
        t: 'SeatGeek, SerpApi and National Park Service (optional)',
        d: 'Keys from [SeatGeek](https://platform.seatgeek.com/), [SerpApi](https://serpapi.com/) and the [National Park Service](https://www.nps.gov/subjects/developer/get-started.htm).',
      },
      {
        t: 'USPTO (free, for trademark signals)',
        d: 'A key from the [USPTO Open Data Portal](https://data.uspto.gov/). It needs a USPTO account with two-factor login and an identity check, and keys not used for 90 days are deleted.',
      },
      { t: 'Hunter (optional, paid)', d: 'Finds contact emails. A key from [Hunter](https://hunter.io/api-keys).' },
      { t: 'Click Save' },
    ],
    done: 'Each key you added shows as saved. Test Google key passes if you added Places.',
  },
  automation: {
    why: 'A short morning email of what happened overnight, and the hour your saved searches run.',
    steps: [
      { t: 'Pick a time for the digest', d: 'It goes at or after this hour, the first time the app is open that day.' },
      { t: 'Choose where it goes', d: 'Leave it blank to send it to your sending address.' },
      { t: 'Decide about quiet days', d: 'With skip on, a quiet day sends nothing.' },
      { t: 'Set the hour for scheduled searches' },
      { t: 'Click Save' },
    ],
    done: 'Tomorrow morning\'s digest lands in your inbox.',
    trouble: ['Nothing came: both run only while the app is open and the Mac is awake, and they catch up when it\'s open again.'],
  },
  backups: {
    why: 'A full copy of everything, once a day. Your keys aren\'t in it; they stay in the Keychain.',
    steps: [
      { t: 'Choose a folder in Dropbox (or iCloud Drive)', d: 'A folder such as "Dropbox/TOLVANDREKSA Backups".' },
      { t: 'Click Save', d: 'The first backup runs within minutes, then once a day while the app is open.' },
      { t: 'Restoring', d: 'Pick a backup and click Restore. Your current data is backed up first, so a restore can be undone.' },
    ],
    done: '"Last backup" shows today\'s date.',
    trouble: ['"The last backup didn\'t work": the folder moved or Dropbox isn\'t running. Choose the folder again.'],
  },
  notifications: {
    why: 'Notifications tell you about replies, bookings, signatures, payments and Snapshot views while another app is in front.',
    steps: [
      { t: 'Turn on Send Mac notifications', d: 'macOS asks once for permission; allow it.' },
      { t: 'Pick which ones you want', d: 'Most people keep replies, bookings and payments, and turn views off.' },
      { t: 'Click Send a test notification' },
    ],
    done: 'The test notification shows up in the corner of your screen.',
    trouble: ['Nothing shows: notifications are off for TOLVANDREKSA in System Settings → Notifications. Turn them on through "Open Notifications settings".'],
  },
  theme: {
    why: 'The look of every page and email a client sees.',
    steps: [
      { t: 'Start with Design with AI (optional)', d: 'It reads your website and suggests a look, for about 5 cents.' },
      { t: 'Set your brand', d: 'The logo must be a full "https://" link to a PNG, SVG or WebP.' },
      { t: 'Add your fonts', d: 'Paste the web-font stylesheet link and the font\'s exact family name.' },
      { t: 'Adjust what you like', d: 'Every field starts at the current look and gets a reset link once you change it.' },
      { t: 'Click Save', d: 'Live pages are rewritten in the background.' },
    ],
    done: 'The preview looks right in light and dark, and a live Snapshot matches after saving.',
    trouble: [
      'The font doesn\'t change: check the family name, and that the font service allows your domain.',
      'The logo doesn\'t show: the link must open the image itself, not a page around it.',
    ],
  },
  scoring: {
    why: 'The Photo Gap Score weighs how much better photos would help against how ready a business is to buy and how far away it is.',
    steps: [
      { t: 'Leave the defaults to start', d: 'Gap counts most, then stage, then distance.' },
      { t: 'Adjust after a few weeks', d: 'After 40 or 50 pitches, Analytics can suggest weights.' },
      { t: 'Set a minimum score (optional)', d: 'Leads below it are closed; 0 keeps everything.' },
      { t: 'Click Save', d: 'New weights apply at the next audit.' },
    ],
  },
  design: {
    why: 'How your pitches look in an inbox, and your signature.',
    steps: [
      { t: 'Pick a style', d: 'Personal looks like an email you typed, best for first contact. Branded adds your logo and link colour.' },
      { t: 'Add your signature', d: 'HTML signatures need inline styles, tables and full "https://" image links.' },
      { t: 'Check the preview', d: 'The required footer, with your name, postal address and an unsubscribe line, is always added.' },
      { t: 'Click Save' },
    ],
  },
  newsletter: {
    why: 'A Snapshot can end with an invitation to your newsletter. People sign up on your service\'s own form; TOLVANDREKSA only reads the list to mark leads who joined and to never pitch anyone who left. EmailOctopus is the default; Mailchimp, Kit, MailerLite and Flodesk work too.',
    steps: [
      { t: 'Pick your newsletter service', d: 'No service yet? [Sign up with EmailOctopus](https://emailoctopus.com/).' },
      { t: 'Turn on double opt-in' },
      { t: 'Copy a hosted form link' },
      { t: 'Add the list ID if asked', d: 'EmailOctopus needs a list ID and Mailchimp an audience ID. The others can take a form, group or segment ID.' },
      { t: 'Write what they get' },
      { t: 'Add an API key', d: 'It\'s only used to read who joined or left.' },
      { t: 'Click Test connection, then Sync now' },
    ],
    done: 'Test connection says it\'s connected to your list.',
    trouble: ['Mailchimp: the key must include its data-centre ending, such as -us21.', 'Kit: use a version 4 API key.'],
  },
  dnc: {
    why: 'Nobody on this list is pitched or added as a lead. Everyone you pitched, and everyone who unsubscribed or bounced, is on it already.',
    steps: [
      { t: 'Add current clients and friends', d: 'Emails, domains or names, one per line.' },
      { t: 'Remove only with care', d: 'Never remove someone who unsubscribed.' },
    ],
  },
  business: {
    why: 'How you\'re presented on proposals, contracts and invoices, how clients pay you, and where client pages live.',
    steps: [
      { t: 'Fill in your business and signer names' },
      { t: 'Set your payment terms', d: 'A retainer of 25 to 50% is common.' },
      { t: 'Set invoice numbering', d: 'A short prefix like "RW-" and the next number.' },
      {
        t: 'Connect Stripe',
        d: 'Paste the secret key from the [Stripe dashboard](https://dashboard.stripe.com/apikeys): the test key (sk_test_) first, then the live key (sk_live_) once a test payment works. Click Test Stripe, and turn on ACH for bank transfers.',
      },
      { t: 'Point client pages at your site', d: 'They publish over the same login as Hosting, into their own folder, such as a "clients" folder of your site.' },
      {
        t: 'Add Cloudflare (only if your site uses it)',
        d: 'Make an [API token](https://dash.cloudflare.com/profile/api-tokens) with Zone → Cache Purge → Purge and Zone → Zone → Read for your one domain.',
      },
    ],
    done: 'Test Stripe names your account, and Set up client pages says the pages are ready.',
    trouble: [
      'Stripe turns the key down: you pasted the publishable key (pk_) instead of the secret one.',
      'A client sees an old page: click "Clear all client pages", and check that the Cloudflare token has Cache Purge.',
    ],
  },
  webform: {
    why: 'A booking request form for your site. Every request becomes an inquiry on the Clients page, gets a thank-you email and raises a notification.',
    steps: [
      { t: 'Set up hosting first', d: 'The form lives in your clients folder, next to proposals and galleries.' },
      { t: 'Write the heading and intro line' },
      { t: 'Choose what people can pick', d: '"Something else" is always offered. Budget choices come from Services and pricing.' },
      { t: 'Put it on your site', d: 'Paste the embed code into an HTML widget. It updates itself.' },
      { t: 'Or just link to it' },
      { t: 'Connect your existing Elementor Pro forms (optional)', d: 'Paste the webhook URL into the form\'s webhook action.' },
    ],
    done: 'A test request from your site shows up on the Clients page within a minute.',
    trouble: ['Nothing arrives: requests are read every minute, and only while the app is open.'],
  },
  services: {
    why: 'The packages and add-ons a client chooses from on a proposal.',
    steps: [
      { t: 'Make two or three packages', d: 'Three tiers with a clear middle option work best.' },
      { t: 'Not sure what to charge?', d: 'Help me price this works from your pricing profile and local rates.' },
      { t: 'Add a few add-ons' },
      { t: 'Attach a contract (optional)', d: 'A package can carry its own contract.' },
      { t: 'Click Save' },
    ],
    done: 'Your packages appear when you start a proposal.',
  },
  pricing: {
    why: 'These numbers set the floor the pricing assistant works from.',
    steps: [
      { t: 'Tell it about you', d: '1,000 billable hours a year is typical for full time.' },
      { t: 'List your monthly overhead' },
      { t: 'Choose how driving is costed', d: 'The IRS mileage rate, or the gas price plus wear.' },
      { t: 'Set editing time and card fees', d: '1.5 to 3 hours of editing per hour shot. Card fees are 2.9% plus 30 cents unless your rate differs.' },
      { t: 'Set the proof watermark' },
      { t: 'Click Save' },
    ],
  },
  contracts: {
    why: 'Plain-language starting points, not legal advice.',
    steps: [
      { t: 'Read the default contract', d: 'The fill-ins are dropped in for you.' },
      { t: 'Change what you need', d: 'Edit it yourself, or use "Ask AI to change it".' },
      { t: 'Need one for a new kind of job?', d: '"Write one with AI" takes about a minute and flags what a lawyer should look at.' },
      { t: 'Have a lawyer read your main one' },
    ],
    trouble: ['Signed contracts never change: each signed copy is frozen with a fingerprint of its wording.'],
  },
  scheduling: {
    why: 'Clients and leads pick times your calendar shows as free, and booked sessions go on your calendar with an invitation.',
    steps: [
      { t: 'Pick your calendar', d: 'Apple uses the Calendar app on this Mac.' },
      {
        t: 'Google only: make an OAuth client',
        d: 'In the [Google Cloud console](https://console.cloud.google.com/), make a project and turn on the Calendar API. Set the consent screen to External and In production (in testing, Google signs you out every 7 days). Create a Desktop app client and paste its ID and secret here. When you connect, click through the unverified-app warning.',
      },
      { t: 'Choose the calendars', d: 'Put your personal calendars among the busy ones too.' },
      { t: 'Set office hours' },
      { t: 'Set notice and range', d: '24 hours of notice, 45 to 60 days ahead and call starts every 30 minutes are sensible.' },
      { t: 'Check the time zone', d: 'Clients see times in their own zone.' },
      {
        t: 'Add the ways people can talk',
        d: 'Paste your Zoom personal meeting link, a Google Meet link from [meet.google.com](https://meet.google.com/), or the email or phone number you use for FaceTime.',
      },
      { t: 'Click Save and refresh open times' },
      { t: 'Review your session types', d: 'The first public call type is the one your pitches offer.' },
    ],
    done: 'Your booking page shows open times that match your calendar.',
    trouble: [
      'Google sign-in stops after a week: the consent screen is still in Testing. Set it to In production.',
      'Some Apple events aren\'t counted as busy: repeating and all-day events are skipped.',
    ],
  },
  galleries: {
    why: 'Finished photos go to clients as a private gallery, watermarked until they\'ve paid and unlocked by the last payment.',
    steps: [
      { t: 'Choose a galleries folder', d: 'When a retainer is paid, a client folder with a project folder inside is made here.' },
      { t: 'Export from Lightroom straight into the project\'s folder', d: 'Full-size JPEGs.' },
      { t: 'Choose how long galleries stay up', d: '30, 60 or 90 days, with a reminder a week before closing.' },
      { t: 'Add your review link (optional)', d: 'The review request goes two weeks after delivery.' },
      { t: 'Click Save' },
    ],
  },
  clientemails: {
    why: 'The emails a client gets as a job moves along, sent from your own mailbox with your logo and signature.',
    steps: [
      { t: 'Choose Send or Ask first for each', d: 'Send goes out by itself; Ask first waits on the Clients page.' },
      { t: 'Edit any template', d: 'Keep the {{fill-ins}}. "Rewrite in my voice" leaves them alone.' },
      { t: 'Read each one once' },
    ],
  },
};

/** Every string inside the value in this platform's words: arrays mapped, objects rewritten in place. */
export function rewriteHelp<T>(value: T, on: Platform = PLATFORM): T {
  if (typeof value === 'string') return platformWording(value, on) as T;
  if (Array.isArray(value)) return value.map((v) => rewriteHelp(v, on)) as T;
  if (value && typeof value === 'object') {
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) record[key] = rewriteHelp(record[key], on);
  }
  return value;
}

if (!IS_MAC) rewriteHelp(HELP_TEXTS);

export type HowToPlace = 'setup' | 'settings';

export function howtoKey(id: string, where: HowToPlace): string {
  return `howto-${where}-${id}`;
}
