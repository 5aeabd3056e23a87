// The timed automations: the e-mails due before and after a shoot, a payment, a delivery or a gallery's close.

import { textColumn as text } from '../store/columns';
import { db } from '../store';
import { loadSettings } from '../store/settings';
import { listAllInstallments } from './business';
import { BEFORE_DELIVERY, CLOSED_STATUSES } from './records';
import { all, type Row } from '../store/rows';
import { momentOf as momentIn, studioZone } from '../kit/when';
import { triggerOf } from '../kit/emailCopy';
import { listAutomations, rowToTemplate, type Automation } from './emailRows';
import { queueOne } from './outbox';
import type { EmailContext } from './placeholders';

const DAY = 86_400_000;
const SHOOT_STAGES = BEFORE_DELIVERY;

interface Due {
  automation: Automation;
  context: EmailContext;
  dedupe: string;
}

/** Queues the e-mails whose timed window holds now; the number queued. */
export async function runTimedAutomations(): Promise<number> {
  const automations = (await listAutomations()).filter((a) => a.enabled && triggerOf(a.trigger)?.timed);
  if (!automations.length) return 0;
  const settings = await loadSettings();
  const zone = studioZone(settings);
  const at = Date.now();
  const handle = await db();
  const projects = (
    await handle.select<Row>(
      `SELECT id, status, shoot_start FROM projects WHERE status NOT IN (${CLOSED_STATUSES.map((_, i) => `$${i + 1}`).join(', ')})`,
      [...CLOSED_STATUSES],
    )
  ).map((r) => ({ id: text(r.id), status: text(r.status), shootStart: text(r.shoot_start) }));
  const installments = await listAllInstallments();
  const galleries = (
    await handle.select<Row>(
      "SELECT id, project_id, published_at, expires_at FROM galleries WHERE status = 'published' AND COALESCE(published_at, '') <> ''",
    )
  ).map((r) => ({ id: text(r.id), projectId: text(r.project_id), publishedAt: text(r.published_at), expiresAt: text(r.expires_at) }));

  const open = (from: number, to: number) => at >= from && at < to;
  // Many rows share a date; the zone arithmetic runs once per distinct value.
  const moments = new Map<string, number>();
  const momentOf = (value: string, z: string) => {
    let m = moments.get(value);
    if (m === undefined) moments.set(value, (m = momentIn(value, z)));
    return m;
  };
  const before = automations.filter((a) => a.trigger === 'before_shoot');
  const due: Due[] = [];
  for (const a of automations) {
    const offset = a.offsetDays * DAY;
    if (a.trigger === 'before_shoot' || a.trigger === 'after_shoot') {
      for (const p of projects) {
        if (!p.shootStart || !SHOOT_STAGES.includes(p.status)) continue;
        const shoot = momentOf(p.shootStart, zone);
        if (!Number.isFinite(shoot)) continue;
        if (a.trigger === 'before_shoot') {
          if (!open(shoot - offset, shoot)) continue;
          // The nearer reminder replaces the farther one once its own window opens.
          const nearer = before.some((b) => b.id !== a.id && b.offsetDays < a.offsetDays && open(shoot - b.offsetDays * DAY, shoot));
          if (nearer) continue;
        } else if (!open(shoot + offset, shoot + offset + 3 * DAY)) continue;
        due.push({ automation: a, context: { projectId: p.id }, dedupe: `${a.id}:${p.id}:${p.shootStart.slice(0, 10)}` });
      }
    } else if (a.trigger === 'installment_due' || a.trigger === 'installment_overdue') {
      for (const i of installments) {
        if (i.status !== 'due' || !i.dueDate || !i.amountCents || !i.projectId) continue;
        const moment = momentOf(i.dueDate, zone);
        if (!Number.isFinite(moment)) continue;
        if (a.trigger === 'installment_due') {
          if (!open(moment - offset, moment + DAY)) continue;
          const created = Date.parse(i.invoiceCreatedAt);
          if (Number.isFinite(created) && created > moment - (offset + DAY)) continue;
        } else if (!open(moment + offset, moment + offset + 30 * DAY)) continue;
        due.push({
          automation: a,
          context: { projectId: i.projectId, installmentId: i.id },
          dedupe: `${a.id}:${i.id}:${i.dueDate}`,
        });
      }
    } else if (a.trigger === 'gallery_closing') {
      for (const g of galleries) {
        if (!g.expiresAt) continue;
        const end = momentOf(g.expiresAt, zone);
        if (!Number.isFinite(end) || !open(end - offset, end)) continue;
        due.push({
          automation: a,
          context: { projectId: g.projectId, galleryId: g.id },
          dedupe: `${a.id}:${g.id}:${g.expiresAt.slice(0, 10)}`,
        });
      }
    } else if (a.trigger === 'after_delivery') {
      for (const g of galleries) {
        const published = Date.parse(g.publishedAt);
        if (!Number.isFinite(published) || !open(published + offset, published + offset + 14 * DAY)) continue;
        due.push({ automation: a, context: { projectId: g.projectId, galleryId: g.id }, dedupe: `${a.id}:${g.id}` });
      }
    }
  }
  // What earlier rounds queued is read once, so a window that stays open costs no query per round.
  const ids = automations.map((a) => a.id);
  const known = new Set(
    (
      await handle.select<{ dedupe: string }>(
        `SELECT dedupe FROM outbox WHERE automation_id IN (${ids.map((_, i) => `$${i + 1}`).join(', ')})`,
        ids,
      )
    ).map((r) => String(r.dedupe)),
  );
  const fresh = due.filter((d) => !known.has(d.dedupe));
  if (!fresh.length) return 0;
  const templates = await all('SELECT * FROM email_templates', [], rowToTemplate);
  let queued = 0;
  for (const d of fresh) {
    try {
      if (
        (await queueOne(
          {
            context: d.context,
            templateId: d.automation.templateId,
            mode: d.automation.mode,
            dedupe: d.dedupe,
            automationId: d.automation.id,
          },
          templates,
        )) !== 'none'
      )
        queued += 1;
    } catch (e) {
      console.warn(`timed client e-mail ${d.automation.id}:`, e);
    }
  }
  return queued;
}
