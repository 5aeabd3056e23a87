// The tour of the About page: four headings, each with its cards of bullets.
import type { ComponentChildren } from 'preact';
import { IS_MAC, KEY_STORE_NAME, MACHINE_WORD } from '../kit/platform';
import { ExternalLink } from '../shell/links';

export interface AboutCard {
  title: string;
  bullets: ComponentChildren[];
}

export interface AboutHeading {
  heading: string;
  cards: AboutCard[];
}

export const OSM_LICENCE_URL = 'https://www.openstreetmap.org/copyright';
export const USPTO_PORTAL_URL = 'https://data.uspto.gov/';

export const ABOUT_CARDS: AboutHeading[] = [
  {
    heading: 'Finding work',
    cards: [
      {
        title: 'Find leads',
        bullets: [
          'Search by the kind of photography you do.',
          'Look for places on the map, upcoming events, or both, starting 30 miles out and reaching up to 150.',
          'See the results on a map and in a list, with one row per venue that has several events.',
          'Saved searches run daily or weekly at the hour you choose, and can send new leads straight to half-price audits.',
          'Add a lead by hand, or from a link you paste.',
          'Searches and their audits keep running when you leave the page, with progress in the side bar and a notification when they end.',
        ],
      },
      {
        title: 'Events',
        bullets: [
          'Finds the kinds of events you shoot, four weeks to a year out.',
          'Reads some event sources directly, and others once you add a free key.',
          'Searches about thirty listing sites, one at a time.',
          'Reads calendar pages you paste in.',
          'Events two to ten weeks out score highest.',
          'Arena tours, big promoters and anything in the next two days are skipped.',
          'Past events close their leads and withdraw waiting drafts, unless someone wrote back.',
          'When you pass on a venue, its grouped events close with it.',
        ],
      },
      {
        title: 'Signals',
        bullets: [
          'New trademark filings and new business licences.',
          'Local news, read by the AI for openings, new owners, renovations, launches and social-media hiring.',
          'Social profiles are picked up automatically.',
          'Duplicates merge, and anyone on your do-not-contact list is never added.',
        ],
      },
      {
        title: 'Leads',
        bullets: [
          'Grouped by event date: this week, the next two weeks, the month after, later, or no date.',
          'Or grouped by status, kind of work or town, with groups that fold away.',
          'Past events stay hidden unless Show past events is ticked.',
          'A minimum score closes leads under it, before any AI is spent on leads that cannot reach it.',
          'Sortable columns, and the sort is remembered.',
        ],
      },
      {
        title: 'Each lead',
        bullets: [
          'Contacts, profiles, tags and notes you can edit.',
          'A preview of their Snapshot that never counts as a view.',
          'The whole email thread in one place.',
          'One click makes a project, or marks them unsubscribed by hand.',
        ],
      },
      {
        title: 'Today',
        bullets: [
          'The best leads to pitch next.',
          'Who looked at their Snapshot this week, and for how long.',
          "Drafts waiting, new replies, leads not yet audited and this month's AI cost.",
        ],
      },
    ],
  },
  {
    heading: 'Pitching',
    cards: [
      {
        title: 'Audits',
        bullets: [
          'The AI checks the website, its photos and the map listing across nine checks.',
          'Measured facts, such as pixel sizes and how many photos the owner posted, and stock photos spotted.',
          'Shot ideas drawn from your own style.',
          "The audience and its interests show on the lead, never on the Snapshot.",
          'Events without earlier photos get a coverage plan at no AI cost.',
          'Half-price batches come back within the hour.',
          'Leads rank by Photo Gap Score, with weights you can adjust or have suggested.',
        ],
      },
      {
        title: 'Pitches',
        bullets: [
          'The best shot idea comes first.',
          'One line about you, in a tone that suits the reader.',
          'Your reason for writing sits near the top.',
          'Past work is mentioned as a kind of work, not a name.',
          '60 to 90 words, with one link to the coverage plan.',
          'Rewrites work around your own edits.',
          'An easy last line.',
          'Plain text first by default, with a switch for the branded look.',
          'Nothing repeated from the last fifteen drafts.',
          'No tracking pixels, no dashes and no stock opener.',
          'One thread per business, with up to two follow-ups.',
          'Sibling leads are cleared once one is sent.',
          'A daily sending cap.',
        ],
      },
      {
        title: 'Approval queue',
        bullets: [
          'Each draft sits next to its evidence and the thread.',
          'Who it was written for, and a live "Sounds human" grade.',
          'Drafts under an A are rewritten once; long or off-style ones are flagged.',
          'Edit, approve or toss, and your edits teach the next draft.',
        ],
      },
      {
        title: 'Your voice',
        bullets: [
          'Your style, written from your portfolio galleries and camera data.',
          'New galleries are found every week and matched to shoots.',
          'Your bio and real messages go into every prompt.',
          'Instagram captions and replies are read, without the emojis and hashtags.',
          'Experience the AI suggests, for you to check.',
          'Private gear that limits shot ideas and never shows in a pitch.',
          'Real gigs are mentioned when they fit.',
          'All of it feeds pitches, follow-ups and replies.',
        ],
      },
      {
        title: 'Photo Snapshot',
        bullets: [
          'A private page per lead, with shot ideas and one fix they can make with a phone.',
          'A coverage plan for events.',
          'Opens and time on the page are reported, and the page is removed with the lead.',
          'The main button books a call, or a short brief turns their answers into a draft shot list and three questions.',
        ],
      },
      {
        title: 'When they answer',
        bullets: [
          'Replies are sorted for you, and re-sorted in one click.',
          'Queued follow-ups are pulled when someone replies.',
          'Logging a phone call updates the lead, the queue and the project.',
          'Several people per lead.',
          'Moved dates or venues are applied with one button.',
          "Find all of a lead's mail.",
          'Replies arrive live, with answers already drafted and a booking link.',
          'Rewrites work around your own edits.',
          'Unsubscribes and bounces join the do-not-contact list for good.',
          'Add people by hand, or import them.',
        ],
      },
      {
        title: 'Sending',
        bullets: [
          'Mail goes from your own address and mailbox.',
          'Domain health checks SPF, DKIM and DMARC.',
          'One email design that reads well on phones, in light and dark.',
          'Your postal address and an opt-out in every email.',
        ],
      },
      {
        title: 'Keeping track',
        bullets: [
          'Claude by default, or OpenAI or Gemini with your own key, each with different search results.',
          'Analytics of where leads drop off, the email that got the reply, and AI cost.',
          'Reply rates by signal, gap, score, stage, industry, state or distance.',
          'Bounce and unsubscribe rates.',
          'A morning digest.',
          'Desktop notifications for replies, bookings, signatures, payments and views, with the waiting-reply count on the app icon, chosen in Settings → Notifications.',
          'Newsletter sign-ups show on leads, with the services that are supported.',
          'Pages live on your own web host over SFTP or FTP, with the hosts known to work.',
          'Spreadsheet export.',
        ],
      },
    ],
  },
  {
    heading: 'Once they book',
    cards: [
      {
        title: 'Clients and projects',
        bullets: [
          'Projects start from a lead or from scratch; a booked call makes a client and a project, and deleting one removes its pages and calendar entries.',
          'A project keeps the client, the dates, the proposal, the contract, the invoices, the sessions and the gallery.',
          'New requests appear live.',
          'One private client page for the whole job.',
          'The shoot brief after booking, linked from the week-out email and turned into a shot list.',
        ],
      },
      {
        title: 'Booking requests from your website',
        bullets: [
          "An embeddable form that draws into your page, kept apart from your site's styles.",
          'It updates itself.',
          'It asks what they need, when, where and roughly what they want to spend.',
          'Form-builder forms can send a copy by webhook.',
          'Every request becomes a client, an inquiry project and a thank-you email.',
          'A clash with your calendar tags the project, and the client is never told.',
        ],
      },
      {
        title: 'Proposals and contracts',
        bullets: [
          'Clients choose packages and add-ons and sign on the page.',
          'Automatic countersignature, tied to the exact wording.',
          'The retainer invoice follows.',
          'Proposals stay open 14 days unless you change that.',
          'Contracts drafted or reworked by the AI, with flags for a lawyer.',
          'Signed contracts as PDF.',
        ],
      },
      {
        title: 'Pricing',
        bullets: [
          'Prices worked out from your take-home goal and billable hours.',
          'Job costs for editing, driving, hotel and meals.',
          'Local rates looked up, as a suggestion only.',
        ],
      },
      {
        title: 'Invoices and payments',
        bullets: [
          'Usually a retainer and a balance, each with a Stripe pay link.',
          'Card payments seen within a minute with automatic receipts; cash marked by hand.',
          'The balance can move to a set number of days before the shoot.',
          'The Money page.',
        ],
      },
      {
        title: 'Scheduling',
        bullets: [
          'Calls inside your office hours, at times your calendar shows free.',
          'Phone or video.',
          'Clients move their own calls, or a Move button handles emailed requests.',
          'Shoots outside office hours wait for your confirmation.',
          'Confirmed sessions go out with invitations.',
          'Packages tied to a calendar type schedule on signing.',
          'The Calendar page.',
        ],
      },
      {
        title: 'Galleries',
        bullets: [
          'The client folder is made when the retainer is paid.',
          "A masonry grid at the photos' own shapes.",
          'Watermarked proofs, with saving off until paid.',
          'Favourites.',
          'Watermarks lift and downloads open on the last payment, with a Download all archive.',
          'Re-edits swap in.',
          '30, 60 or 90 days online, with a reminder a week before.',
          'Photos come down on closing day and can be reopened.',
          'Finished, paid jobs lose their client pages after the same stretch.',
        ],
      },
      {
        title: 'Theme',
        bullets: [
          'One settings page for the look of everything a client sees.',
          'Colours, fonts, sizes and layout, with live previews.',
          'Two button styles and custom CSS.',
          'Fields start at the current look, and saving updates live pages.',
          'A minimal black-and-white start that can be restored.',
          'A design drawn from your website by the AI.',
        ],
      },
      {
        title: 'Client emails',
        bullets: [
          'Fifteen emails across the job.',
          'Each one sends on its own or waits for your approval.',
          'A late booking skips the week-out email.',
          'The review request uses your review link, or asks for a reply.',
          'Templates you can edit, with "Rewrite in my voice".',
          'Sent from your address, with your logo and signature.',
        ],
      },
    ],
  },
  {
    heading: 'Under the hood',
    cards: [
      {
        title: 'Getting set up',
        bullets: [
          'The setup guide has two halves: four steps to your first search, and six more for clients that tick themselves off.',
          'Each step is the same screen as in Settings.',
          'The guide can be run again any time.',
          'Every step and tab opens with how to set it up.',
        ],
      },
      {
        title: 'Your data',
        bullets: [
          <>Everything lives in a database on this {MACHINE_WORD}.</>,
          'A full backup every day to the folder you choose; the last 30 are kept and can be restored from Settings.',
          'Updates are checked automatically, with an Update and restart or Later bar.',
          <>
            API keys and passwords stay in your {IS_MAC ? 'macOS ' : ''}
            {KEY_STORE_NAME}.
          </>,
          'Leads that never reply are cleared after 3 months without a send, reply or note, unless a draft, a follow-up or their event is still ahead.',
          "Client pages and Snapshots live in their own folders, and Cloudflare's copy is cleared when they change.",
          <>Client actions are logged on your host and read every minute, so nothing is lost while your {MACHINE_WORD} sleeps.</>,
          'AI spending stops at your monthly cap.',
        ],
      },
      {
        title: 'Where the data comes from',
        bullets: [
          <>
            Map data © <ExternalLink href={OSM_LICENCE_URL}>OpenStreetMap contributors</ExternalLink>, under the ODbL, searched through Overpass,
            with addresses from Nominatim. Google Places when you turn it on.
          </>,
          'Driving distances from open routing data.',
          <>
            Trademark filings from the <ExternalLink href={USPTO_PORTAL_URL}>USPTO Open Data Portal</ExternalLink>.
          </>,
          'State and city business registries.',
          'Events from Ticketmaster, SeatGeek, the National Park Service and others.',
          'Calendar pages you paste in.',
          'Listing sites, read one at a time.',
          "Contact emails from the business's own site, and from Hunter when you turn it on.",
          'Speed scores from Google PageSpeed Insights, and domain checks from public DNS.',
          'Your own galleries.',
          'Your Instagram download.',
          'Requests from your website form.',
          'Newsletter sign-ups from your newsletter service.',
          'Payments from Stripe.',
          'Calendars from Google Calendar or Apple Calendar.',
          'AI from Anthropic, OpenAI or Google.',
        ],
      },
    ],
  },
];
