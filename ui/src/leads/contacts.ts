// The people saved on a lead, so that mail from any of them finds the lead, and the people its replies
// mention who are not saved yet.

import { db, loadSettings, now, uid } from '../store';
import { callClaude, extractJson, QUICK_CLAUDE_MODEL } from '../ai';
import { textColumn as text } from '../store/columns';
import { getLead } from './store';

export interface Contact {
  id: string;
  leadId: string;
  name: string;
  role: string;
  email: string;
  phone: string;
  source: string;
  createdAt: string;
}

export interface ContactInput {
  name?: string;
  role?: string;
  email?: string;
  phone?: string;
  source?: string;
}

export interface SuggestedContact {
  name: string;
  email: string;
  role: string;
  phone: string;
  source: string;
  why: string;
}

export const CONTACT_SOURCE_LABELS: Readonly<Record<string, string>> = {
  manual: 'added by you',
  reply: 'wrote back',
  copied: 'copied in',
  signature: 'from an email',
  call: 'from a call',
};

export const contactSourceLabel = (source: string) => CONTACT_SOURCE_LABELS[source] ?? source;

/** Local parts of shared mailboxes: used only when no personal address turns up. */
export const ROLE_MAILBOXES: readonly string[] = [
  'info', 'hello', 'contact', 'hi', 'team', 'office', 'admin', 'events', 'reservations', 'bookings', 'catering', 'sales',
];

export const isRoleMailbox = (email: string) => {
  const e = email.toLowerCase();
  return ROLE_MAILBOXES.some((box) => e.startsWith(`${box}@`));
};

const EMAIL_SHAPE = /^[^@\s]+@[^@\s]+\.[A-Za-z]{2,}$/;
export const isEmailShape = (v: unknown) => typeof v === 'string' && EMAIL_SHAPE.test(v.trim());

export const EMPTY_CONTACT = 'Add a name, email or phone.';

export function rowToContact(r: Record<string, unknown>): Contact {
  return {
    id: text(r.id),
    leadId: text(r.lead_id),
    name: text(r.name),
    role: text(r.role),
    email: text(r.email),
    phone: text(r.phone),
    source: text(r.source),
    createdAt: text(r.created_at),
  };
}

type Person = Pick<Contact, 'name' | 'email' | 'phone'>;

const phoneTail = (p: string) => p.replace(/[^\d+]/g, '').slice(-10);

/** Same e-mail (any case), same phone by its last ten digits, or same trimmed name (any case). */
export function sameContact(a: Partial<Person>, b: Partial<Person>): boolean {
  const ea = (a.email ?? '').trim().toLowerCase();
  const eb = (b.email ?? '').trim().toLowerCase();
  if (ea && eb && ea === eb) return true;
  const pa = phoneTail(a.phone ?? '');
  const pb = phoneTail(b.phone ?? '');
  if (pa && pb && pa === pb) return true;
  const na = (a.name ?? '').trim().toLowerCase();
  const nb = (b.name ?? '').trim().toLowerCase();
  return !!na && !!nb && na === nb;
}

/** The lead's contacts, oldest first. */
export async function listContacts(leadId: string): Promise<Contact[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    'SELECT * FROM lead_contacts WHERE lead_id = $1 ORDER BY created_at ASC, rowid ASC',
    [leadId],
  );
  return rows.map(rowToContact);
}

/** Every saved address with its lead, for matching senders to leads. */
export async function allContactEmails(): Promise<{ email: string; leadId: string }[]> {
  const handle = await db();
  const rows = await handle.select<{ email: string; lead_id: string }>(
    "SELECT email, lead_id FROM lead_contacts WHERE email IS NOT NULL AND email != ''",
  );
  return rows.map((r) => ({ email: String(r.email).toLowerCase(), leadId: String(r.lead_id) }));
}

function cleaned(c: ContactInput) {
  return {
    name: (c.name ?? '').trim(),
    role: (c.role ?? '').trim(),
    email: (c.email ?? '').trim().toLowerCase(),
    phone: (c.phone ?? '').trim(),
  };
}

/** Saves a person on the lead, or fills in the saved one it matches; answers the contact's id. */
export async function addContact(leadId: string, contact: ContactInput): Promise<string> {
  const c = cleaned(contact);
  if (!c.name && !c.email && !c.phone) throw new Error(EMPTY_CONTACT);
  const handle = await db();
  const same = (await listContacts(leadId)).find((saved) => sameContact(saved, c));
  if (same) {
    await handle.execute('UPDATE lead_contacts SET name = $1, role = $2, email = $3, phone = $4 WHERE id = $5', [
      same.name || c.name,
      c.role || same.role,
      same.email || c.email,
      same.phone || c.phone,
      same.id,
    ]);
    return same.id;
  }
  const id = uid();
  await handle.execute(
    'INSERT INTO lead_contacts (id, lead_id, name, role, email, phone, source, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
    [id, leadId, c.name, c.role, c.email, c.phone, (contact.source ?? '').trim() || 'manual', now()],
  );
  return id;
}

export async function updateContact(id: string, patch: ContactInput): Promise<void> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>('SELECT * FROM lead_contacts WHERE id = $1', [id]);
  if (!rows.length) return;
  const stored = rowToContact(rows[0]);
  const c = cleaned({ ...stored, ...Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined)) });
  const source = (patch.source ?? stored.source).trim();
  await handle.execute('UPDATE lead_contacts SET name = $1, role = $2, email = $3, phone = $4, source = $5 WHERE id = $6', [
    c.name,
    c.role,
    c.email,
    c.phone,
    source,
    id,
  ]);
}

export async function removeContact(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM lead_contacts WHERE id = $1', [id]);
}

export const CONTACTS_READ_SYSTEM =
  'You read emails sent to a photographer about one event or business and list the real people in them: who wrote, who signed, who was mentioned as the person to deal with. Take names, roles or titles, phone numbers and email addresses only from the text. Never guess an email or phone. Skip the photographer. Return ONLY JSON: {"people": [{"name": string, "role": string, "email": string, "phone": string}]}';

interface ReplyRow {
  from_email: string | null;
  from_name: string | null;
  body: string | null;
  people: string | null;
}

function copiedIn(raw: string | null): { email: string; name: string }[] {
  try {
    const list = JSON.parse(raw ?? '[]');
    if (!Array.isArray(list)) return [];
    return list
      .filter((p) => p && typeof p === 'object')
      .map((p) => ({ email: String(p.email ?? '').trim().toLowerCase(), name: String(p.name ?? '').trim() }));
  } catch {
    return [];
  }
}

const field = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** People in the lead's replies who are not saved yet; with readSignatures the AI reads their signatures too. */
export async function suggestContacts(leadId: string, options: { readSignatures?: boolean } = {}): Promise<SuggestedContact[]> {
  const lead = await getLead(leadId);
  if (!lead) return [];
  const settings = await loadSettings();
  const own = new Set(
    [settings.fromEmail, settings.smtpUsername, settings.replyTo, settings.imapUsername]
      .map((v) => String(v ?? '').trim().toLowerCase())
      .filter(Boolean),
  );
  const leadEmail = lead.email.trim().toLowerCase();
  const saved = await listContacts(leadId);
  const handle = await db();
  const replies = await handle.select<ReplyRow>(
    "SELECT from_email, from_name, body, people FROM replies WHERE lead_id = $1 AND kind NOT IN ('bounce', 'out_of_office') ORDER BY received_at DESC, created_at DESC LIMIT 12",
    [leadId],
  );

  const out: SuggestedContact[] = [];
  const known = (p: Partial<Person>) => {
    const email = (p.email ?? '').toLowerCase();
    if (email && (own.has(email) || email === leadEmail)) return true;
    return saved.some((s) => sameContact(s, p)) || out.some((s) => sameContact(s, p));
  };

  for (const r of replies) {
    const sender = { name: field(r.from_name), email: field(r.from_email).toLowerCase(), phone: '' };
    if (sender.email && !known(sender)) out.push({ ...sender, role: '', source: 'reply', why: 'Wrote back to you.' });
    for (const p of copiedIn(r.people)) {
      const person = { name: p.name, email: p.email, phone: '' };
      if (!person.email || known(person)) continue;
      out.push({ ...person, role: '', source: 'copied', why: `Copied in by ${sender.name || sender.email}.` });
    }
  }

  if (options.readSignatures && replies.length) {
    const letters = replies
      .slice(0, 6)
      .map((r) => `From: ${field(r.from_name)} <${field(r.from_email)}>\n${String(r.body ?? '').slice(0, 1500)}`)
      .join('\n\n---\n\n');
    try {
      const { text: answer } = await callClaude({
        kind: 'contacts-read',
        model: QUICK_CLAUDE_MODEL,
        maxTokens: 700,
        system: CONTACTS_READ_SYSTEM,
        content: `Lead: ${lead.name}\n\n${letters}`,
      });
      const people = extractJson<{ people?: unknown }>(answer).people;
      for (const raw of Array.isArray(people) ? people : []) {
        if (!raw || typeof raw !== 'object') continue;
        const p = {
          name: field(raw.name),
          role: field(raw.role),
          email: field(raw.email).toLowerCase(),
          phone: field(raw.phone),
        };
        if ((!p.name && !p.email) || (p.email && own.has(p.email))) continue;
        const earlier = out.find((s) => sameContact(s, p));
        if (earlier) {
          earlier.name ||= p.name;
          earlier.role ||= p.role;
          earlier.phone ||= p.phone;
          continue;
        }
        const match = saved.find((s) => sameContact(s, p));
        if (match) {
          if ((p.role && !match.role) || (p.phone && !match.phone)) {
            out.push({ ...p, source: 'signature', why: 'More about someone you saved.' });
          }
          continue;
        }
        if (!p.name && p.email === leadEmail) continue;
        out.push({ ...p, source: 'signature', why: 'Named in an email.' });
      }
    } catch {
      // Reading signatures is a bonus; the plain suggestions still stand.
    }
  }
  return out;
}
