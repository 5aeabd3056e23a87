// The stored templates, automations and outbox rows, and the seeding of the built-in ones.

import { numberColumn, textColumn as text } from '../store/columns';
import { db, now, uid, type SqlValue } from '../store';
import { all, insert, type Row } from '../store/rows';
import { setSettingRow } from '../store/settingRows';
import { UNCHOSEN_AT } from '../sync/tables';
import {
  BUILTIN_TEMPLATES,
  DEFAULT_AUTOMATIONS,
  LATER_TRIGGERS,
  OLDER_WORDING,
  builtin,
  defaultAutomationId,
  type DefaultAutomation,
  type EmailTemplate,
} from '../kit/emailCopy';

export interface Automation {
  id: string;
  trigger: string;
  offsetDays: number;
  templateId: string;
  mode: string;
  enabled: boolean;
  sort: number;
}

export interface OutboxItem {
  id: string;
  projectId: string | null;
  clientId: string | null;
  automationId: string | null;
  dedupe: string;
  toEmail: string;
  subject: string;
  body: string;
  attachIcs: string;
  status: string;
  error: string;
  createdAt: string;
  sentAt: string | null;
}

export function rowToTemplate(r: Row): EmailTemplate {
  return { id: text(r.id), name: text(r.name), subject: text(r.subject), body: text(r.body), updatedAt: text(r.updated_at) };
}

export function rowToAutomation(r: Row): Automation {
  return {
    id: text(r.id),
    trigger: text(r.trigger),
    offsetDays: numberColumn(r.offset_days) ?? 0,
    templateId: text(r.template_id),
    mode: text(r.mode, 'auto'),
    enabled: Number(r.enabled) === 1,
    sort: numberColumn(r.sort) ?? 0,
  };
}

const orNull = (v: unknown) => (v === null || v === undefined ? null : String(v));

export function rowToOutbox(r: Row): OutboxItem {
  return {
    id: text(r.id),
    projectId: orNull(r.project_id),
    clientId: orNull(r.client_id),
    automationId: orNull(r.automation_id),
    dedupe: text(r.dedupe),
    toEmail: text(r.to_email),
    subject: text(r.subject),
    body: text(r.body),
    attachIcs: text(r.attach_ics),
    status: text(r.status, 'pending'),
    error: text(r.error),
    createdAt: text(r.created_at),
    sentAt: orNull(r.sent_at),
  };
}

const ADDED_KEY = 'automationsAdded';

// As it comes, a default automation is no one's choice: the oldest time, so another computer's edit of it
// stands.
function automationValues(d: DefaultAutomation): SqlValue[] {
  return [defaultAutomationId(d), d.trigger, d.offsetDays, d.templateId, d.mode, 1, d.sort, UNCHOSEN_AT];
}

async function insertDefaults(defaults: readonly DefaultAutomation[]): Promise<void> {
  if (!defaults.length) return;
  const values = defaults.flatMap(automationValues);
  const rows = defaults.map((_, i) => `(${Array.from({ length: 8 }, (_, j) => `$${i * 8 + j + 1}`).join(', ')})`);
  const handle = await db();
  await handle.execute(
    `INSERT OR IGNORE INTO automations (id, "trigger", offset_days, template_id, mode, enabled, sort, updated_at) VALUES ${rows.join(', ')}`,
    values,
  );
}

/** Built-in templates and default automations, each added once; what the user changed is never overwritten. */
export async function seedClientEmails(): Promise<void> {
  const handle = await db();
  const at = now();
  const t = BUILTIN_TEMPLATES;
  // As it comes, a built-in is no one's choice: the oldest time, so another computer's edit of it stands.
  await handle.execute(
    `INSERT OR IGNORE INTO email_templates (id, name, subject, body, updated_at) VALUES ${t
      .map((_, i) => `($${i * 4 + 1}, $${i * 4 + 2}, $${i * 4 + 3}, $${i * 4 + 4}, $${t.length * 4 + 1})`)
      .join(', ')}`,
    [...t.flatMap((x) => [x.id, x.name, x.subject, x.body]), UNCHOSEN_AT],
  );
  for (const old of OLDER_WORDING) {
    const current = builtin(old.id)[old.field];
    await handle.execute(`UPDATE email_templates SET ${old.field} = $1, updated_at = $2 WHERE id = $3 AND ${old.field} = $4`, [
      current,
      at,
      old.id,
      old.text,
    ]);
  }
  const count = await handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM automations');
  if (Number(count[0]?.n ?? 0) === 0) await insertDefaults(DEFAULT_AUTOMATIONS);

  const stored = await handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [ADDED_KEY]);
  let added: string[] = [];
  try {
    const parsed = JSON.parse(String(stored[0]?.value ?? '[]'));
    if (Array.isArray(parsed)) added = parsed.map(String);
  } catch {
    added = [];
  }
  const offered = DEFAULT_AUTOMATIONS.filter((d) => LATER_TRIGGERS.includes(d.trigger) && !added.includes(d.trigger));
  if (!offered.length) return;
  const present = await handle.select<{ t: string }>('SELECT DISTINCT "trigger" AS t FROM automations');
  const has = new Set(present.map((r) => String(r.t)));
  await insertDefaults(offered.filter((d) => !has.has(d.trigger)));
  for (const d of offered) if (!added.includes(d.trigger)) added.push(d.trigger);
  await setSettingRow(ADDED_KEY, JSON.stringify(added));
}

export async function listTemplates(): Promise<EmailTemplate[]> {
  await seedClientEmails();
  return all('SELECT * FROM email_templates ORDER BY name COLLATE NOCASE ASC, id ASC', [], rowToTemplate);
}

export async function saveTemplate(t: { id?: string | null; name: string; subject: string; body: string }): Promise<string> {
  const handle = await db();
  if (t.id) {
    const done = await handle.execute('UPDATE email_templates SET name = $1, subject = $2, body = $3, updated_at = $4 WHERE id = $5', [
      t.name,
      t.subject,
      t.body,
      now(),
      t.id,
    ]);
    if (done.rowsAffected > 0) return t.id;
  }
  const id = uid();
  await insert('email_templates', { id, name: t.name, subject: t.subject, body: t.body, updated_at: now() });
  return id;
}

export async function listAutomations(): Promise<Automation[]> {
  await seedClientEmails();
  return all('SELECT * FROM automations ORDER BY sort ASC, rowid ASC', [], rowToAutomation);
}

export interface AutomationFields {
  id?: string | null;
  trigger: string;
  offsetDays: number;
  templateId: string;
  mode?: string;
  enabled?: boolean;
}

export async function saveAutomation(a: AutomationFields): Promise<string> {
  const handle = await db();
  const offset = Math.max(0, Math.round(Number(a.offsetDays) || 0));
  if (a.id) {
    await handle.execute(
      'UPDATE automations SET "trigger" = $1, offset_days = $2, template_id = $3, mode = $4, enabled = $5, updated_at = $6 WHERE id = $7',
      [a.trigger, offset, a.templateId, a.mode || 'auto', a.enabled === false ? 0 : 1, now(), a.id],
    );
    return a.id;
  }
  const id = uid();
  await insert('automations', {
    id,
    trigger: a.trigger,
    offset_days: offset,
    template_id: a.templateId,
    mode: a.mode || 'ask',
    enabled: 1,
    sort: 99,
    updated_at: now(),
  });
  return id;
}

export async function deleteAutomation(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM automations WHERE id = $1', [id]);
}
