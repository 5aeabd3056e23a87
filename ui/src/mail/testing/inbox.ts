// The inbox tests' helpers: the mail fixture on the real Dovecot (and SMTP recorder) through the command
// runner, leads with their sends, and mail written the way other programs write it.

import { randomUUID } from 'node:crypto';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRunnerBridge, realServers, type AllServers, type RunnerBridge } from '../../testing';
import type { RecordedRequest, ScriptedReply } from '../../testing/httpFake';
import type { SqlValue } from '../../store';
import { MESSAGES, claudeAnswer, mailFixture, type MailFixture } from './fixture';
import { commandsOn } from '../../shell/commands';

export interface InboxFixture extends MailFixture {
  servers: AllServers;
  runner: RunnerBridge;
  /** A short token that tells this test's addresses and subjects apart from other tests' mail. */
  tag: string;
  /** Puts mail into the test INBOX. */
  deliver(text: string): void;
  /** Marks everything now in the mailbox as read before, so a check sees only what the test delivers. */
  skipOldMail(): Promise<void>;
  /** A lead with one pitch sent to `email`; answers the lead id. */
  pitchedLead(o: { name: string; email: string; domain?: string; status?: string; sentAt?: string; messageId?: string }): Promise<string>;
  /** Claude's answer by the subject line of the request, with a fallback for the rest. */
  claudeBySubject(answers: Record<string, unknown>, otherwise?: ScriptedReply): void;
  row(table: string, where: string, values?: SqlValue[]): Promise<Record<string, unknown>[]>;
  close(): void;
}

let passwordSet: Promise<unknown> | undefined;

export const OWN_ADDRESS = 'me@lumen-studio.test';

export async function inboxFixture(settings: Record<string, unknown> = {}): Promise<InboxFixture> {
  const servers = await realServers();
  const { imap, smtp } = servers;
  // The native commands read the mailbox password from the session's keyring.
  passwordSet ??= (async () => {
    const setter = createRunnerBridge({ commands: ['secret_set'] });
    await commandsOn(setter).secretSet({ key: 'imap_password', value: imap.password });
    await commandsOn(setter).secretSet({ key: 'smtp_password', value: smtp.password });
    setter.dispose();
  })();
  await passwordSet;
  const fx = await mailFixture({
    settings: {
      imapHost: imap.host,
      imapPort: imap.port,
      imapUsername: imap.user,
      smtpHost: smtp.host,
      smtpPort: smtp.port,
      smtpSecurity: 'starttls',
      smtpUsername: smtp.user,
      fromEmail: OWN_ADDRESS,
      fromName: 'Lumen Studio',
      postalAddress: '12 Main St, Denver, CO',
      ...settings,
    },
  });
  const runner = createRunnerBridge({
    trust: servers.ca,
    commands: ['imap_fetch', 'imap_search_from', 'imap_test', 'smtp_send'],
    fallback: fx.sql.bridge,
  });
  fx.store.ipc.setIpcBridge(runner);
  const tag = randomUUID().slice(0, 8);
  const { deliverMail } = await import('../../testing');
  return {
    ...fx,
    servers,
    runner,
    tag,
    deliver: (text) => deliverMail(imap, text),
    async skipOldMail() {
      const probe = await commandsOn(runner).imapFetch({
        config: { host: imap.host, port: imap.port, username: imap.user },
        sinceUid: 0,
        uidValidity: 0,
        sinceDate: '01-Jan-2100',
        known: { emails: [], domains: [], messageIds: [] },
      });
      // Dovecot numbers messages one by one and the tests delete none, so the count is the highest UID.
      const count = ['new', 'cur'].reduce((n, sub) => n + readdirSync(join(imap.maildir, sub)).length, 0);
      await fx.store.settings.saveSettings({ inboxLastUid: count, inboxUidValidity: (probe as { uidValidity: number }).uidValidity });
    },
    async pitchedLead(o) {
      const id = `lead-${randomUUID().slice(0, 8)}`;
      const at = o.sentAt ?? new Date(Date.now() - 3600_000).toISOString();
      await fx.handle.execute(
        `INSERT INTO leads (id, name, domain, email, status, notes, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, '', $6, $6)`,
        [id, o.name, o.domain ?? '', o.email, o.status ?? 'sent', at],
      );
      await fx.handle.execute(
        'INSERT INTO sends (id, lead_id, to_email, subject, sent_at, message_id) VALUES ($1, $2, $3, $4, $5, $6)',
        [`send-${id}`, id, o.email, `Photos for ${o.name}`, at, o.messageId ?? ''],
      );
      return id;
    },
    claudeBySubject(answers, otherwise = { status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: 'scripted failure' } } }) {
      fx.http.on('POST', MESSAGES, (req: RecordedRequest) => {
        const text = JSON.stringify(req.json());
        for (const [subject, answer] of Object.entries(answers)) {
          if (text.includes(`Subject: ${subject}`)) return claudeAnswer(typeof answer === 'string' ? answer : JSON.stringify(answer));
        }
        return otherwise;
      });
    },
    row: (table, where, values = []) => fx.handle.select(`SELECT * FROM ${table} WHERE ${where}`, values),
    close() {
      runner.dispose();
      fx.dispose();
    },
  };
}

export interface MailText {
  from: string;
  to?: string;
  cc?: string;
  subject: string;
  date?: Date | string;
  messageId?: string;
  inReplyTo?: string;
  headers?: string[];
  body?: string;
}

const rfcDate = (d: Date | string | undefined) => (typeof d === 'string' ? d : (d ?? new Date()).toUTCString().replace('GMT', '+0000'));

/** A plain text message. */
export function mailText(m: MailText): string {
  return [
    `From: ${m.from}`,
    `To: ${m.to ?? OWN_ADDRESS}`,
    ...(m.cc ? [`Cc: ${m.cc}`] : []),
    `Subject: ${m.subject}`,
    `Date: ${rfcDate(m.date)}`,
    ...(m.messageId === '' ? [] : [`Message-ID: <${m.messageId ?? `${randomUUID()}@mail.test`}>`]),
    ...(m.inReplyTo ? [`In-Reply-To: <${m.inReplyTo}>`, `References: <${m.inReplyTo}>`] : []),
    ...(m.headers ?? []),
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    m.body ?? 'Hello.',
    '',
  ].join('\n');
}

export interface Recipient {
  address: string;
  action: string;
  status: string;
}

/** A delivery report (or, with another report type, a read receipt) as mail servers write them. */
export function reportText(o: { from: string; subject: string; reportType?: string; recipients?: Recipient[]; text?: string; messageId?: string }): string {
  const type = o.reportType ?? 'delivery-status';
  const report =
    type === 'delivery-status'
      ? ['Content-Type: message/delivery-status', '', 'Reporting-MTA: dns; mx.mail.test', '',
          ...(o.recipients ?? []).flatMap((r) => [`Final-Recipient: rfc822; ${r.address}`, `Original-Recipient: rfc822;${r.address}`, `Action: ${r.action}`, `Status: ${r.status}`, ''])]
      : ['Content-Type: message/disposition-notification', '', 'Reporting-UA: mail.test; Mailer', `Final-Recipient: rfc822; ${OWN_ADDRESS}`, 'Disposition: manual-action/MDN-sent-manually; displayed', ''];
  return [
    `From: ${o.from}`,
    `To: ${OWN_ADDRESS}`,
    `Subject: ${o.subject}`,
    `Date: ${rfcDate(undefined)}`,
    `Message-ID: <${o.messageId ?? `${randomUUID()}@mx.mail.test`}>`,
    'MIME-Version: 1.0',
    `Content-Type: multipart/report; report-type=${type}; boundary="rep-b"`,
    '',
    '--rep-b',
    'Content-Type: text/plain; charset=utf-8',
    '',
    o.text ?? 'This is an automatically generated report.',
    '',
    '--rep-b',
    ...report,
    '--rep-b--',
    '',
  ].join('\n');
}
