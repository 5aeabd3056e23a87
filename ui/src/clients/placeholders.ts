// The fill-ins of a client e-mail: what each {{word}} of a template becomes for one project.

import { listSessionTypes, getBooking } from '../schedule/index';
import { galleriesOf, type Gallery } from './projectFiles';
import { studioRoot } from '../publish';
import { loadSettings } from '../store/settings';
import { formatCents, getInstallment, getInvoice, projectMoney, proposalsFor } from './business';
import { getClient, getProject } from './records';
import { clockText, longDate, longWhen, studioZone } from '../kit/when';

export interface EmailContext {
  projectId: string;
  installmentId?: string;
  bookingId?: string;
  galleryId?: string;
  amountCents?: number;
}

/**
 * Text someone typed into a form, made so no address in it can become a link: not in our e-mail HTML and
 * not in the reader's mail program. An invisible space after each ".", "@" and ":" inside a word keeps the
 * text as it reads.
 */
export function unlinkable(text: string): string {
  return String(text ?? '').replace(/([.@:])(?=[^\s\u200b])/g, '$1\u200b');
}

/**
 * Every word between double braces becomes its value, or nothing. A gallery without a close date reads "soon"
 * where its date would go ("comes down on {{close_date}}" → "comes down soon"), never "comes down on .".
 */
export function fillPlaceholders(textIn: string, values: Readonly<Record<string, string>>): string {
  let text = String(textIn ?? '');
  if (!String(values.close_date ?? '').trim()) text = text.replace(/(?:\bon )?\{\{close_date\}\}/g, 'soon');
  return text.replace(/\{\{(\w+)\}\}/g, (_, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word] ?? '') : '',
  );
}

const withSlash = (url: string) => (url.endsWith('/') ? url : url + '/');
const VIDEO_WAYS = ['Zoom', 'Google Meet', 'FaceTime'];

/**
 * How a booking's location reads after its time ("on Zoom (…)", "by phone", "at the studio"); `typed` takes
 * the phone number, which the visitor gave.
 */
export function bookingLocationLine(location: string, typed: (text: string) => string = (text) => text): string {
  const loc = String(location ?? '').trim();
  for (const way of VIDEO_WAYS) {
    const prefix = `${way}: `;
    if (loc.startsWith(prefix) && /^https?:\/\//i.test(loc.slice(prefix.length).trim()))
      return ` on ${way} (${loc.slice(prefix.length).trim()})`;
  }
  if (loc === 'Phone') return ' by phone';
  if (loc.startsWith('Phone: ')) return ` by phone. ${typed(loc.slice('Phone: '.length).trim())}`;
  return loc ? ` at ${loc}` : '';
}

const PROOFS_NOTE = (due: string, portal: string) =>
  `These are watermarked proofs for now, so heart the ones you love. The full-size photos unlock on their own once the balance of ${due} is paid, and I'll email you when they're ready to download. Everything you need to pay is on your project page: ${portal}`;
const OPEN_NOTE =
  "Heart the ones you love so I know which frames made the cut for you, and grab downloads right from the gallery page whenever you're ready.";

/** The fill-ins of one e-mail, its recipient and client; null when the project or client is gone. */
export async function emailContext(
  context: EmailContext,
): Promise<{ values: Record<string, string>; recipient: string; clientId: string } | null> {
  const settings = await loadSettings();
  const project = await getProject(context.projectId);
  if (!project) return null;
  const client = await getClient(project.clientId);
  if (!client) return null;
  const zone = studioZone(settings);
  const name = client.name.trim();
  const portal = project.portalUrl;
  const proposals = await proposalsFor(project.id);
  // Names, titles and places may have come from a public form: they never turn into links.
  const v: Record<string, string> = {
    first_name: unlinkable((name.split(/\s+/)[0] ?? name).trim()),
    client_name: unlinkable(client.name),
    project: unlinkable(project.title),
    shoot_date: project.shootStart ? longDate(project.shootStart, zone) || 'the shoot date' : 'the shoot date',
    shoot_time_line: project.shootStart && project.shootStart.length > 10 ? ` at ${clockText(project.shootStart, zone)}` : '',
    location: project.location ? unlinkable(project.location) : 'the location we agreed',
    portal_link: portal || '(your project page link)',
    brief_link: portal ? withSlash(portal) + 'brief/' : '(your shoot brief link)',
    proposal_link: proposals[0]?.url || portal || '',
    business: settings.businessName || settings.snapshotBrandName || settings.fromName || '',
    your_name: settings.fromName || '',
    amount: typeof context.amountCents === 'number' && Number.isFinite(context.amountCents) ? formatCents(context.amountCents) : '',
    review_line: String(settings.reviewUrl ?? '').trim()
      ? `If you have a minute, here's the link: ${String(settings.reviewUrl).trim()}`
      : "Just reply to this email with a couple of lines, and let me know if it's okay to share them.",
  };

  if (context.installmentId) {
    const inst = await getInstallment(context.installmentId);
    if (inst) {
      const invoice = await getInvoice(inst.invoiceId);
      v.installment = inst.label.toLowerCase();
      if (!v.amount) v.amount = formatCents(inst.amountCents);
      v.due_date = longDate(inst.dueDate, zone);
      v.invoice_link = invoice?.url || portal || '';
    }
  }

  if (context.bookingId) {
    const booking = await getBooking(context.bookingId);
    if (booking) {
      v.booking_time = longWhen(booking.start, zone);
      const types = await listSessionTypes(true);
      const type = types.find((t) => t.id === booking.sessionTypeId);
      const root = studioRoot(settings).baseUrl;
      v.reschedule_link =
        type && type.kind !== 'shoot' && booking.token && root
          ? `${root}/book/${type.slug}/?r=${encodeURIComponent(booking.id)}&k=${encodeURIComponent(booking.token)}`
          : portal || '(reply to this email)';
      // The studio's own words (a call link, a session type's place) keep their links however they are written;
      // the phone number a visitor gave and the project's place, which may have come from a form, never link.
      const place = String(project.location ?? '').trim();
      const fromProject = !!place && String(booking.location ?? '').trim() === place;
      const line = bookingLocationLine(booking.location, unlinkable);
      v.booking_location_line = fromProject ? unlinkable(line) : line;
    }
  }

  const galleries = await galleriesOf(project.id);
  const gallery: Gallery | undefined = context.galleryId
    ? galleries.find((g) => g.id === context.galleryId)
    : galleries.find((g) => g.status === 'published');
  if (gallery) {
    v.gallery_link = gallery.url;
    v.close_date = gallery.expiresAt ? longDate(gallery.expiresAt, zone) : '';
    const due = (await projectMoney(project.id)).due;
    const proofs = gallery.lock === 'locked' || ((gallery.lock || 'auto') === 'auto' && due > 0);
    v.gallery_note = proofs ? PROOFS_NOTE(formatCents(due), portal) : OPEN_NOTE;
  }

  return { values: v, recipient: client.email.trim(), clientId: client.id };
}
