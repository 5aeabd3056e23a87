// Inbox check speed: `checkInbox` on a fetch of new replies from a real Dovecot, with thousands of sends
// to match against and thousands of stored replies, the AI answering at once, timed against the bare
// `imap_fetch` of the same mail; and one lead's replies listed against the bare select of its rows.
// Prints the ratios; asserts nothing about time. Needs the native command runner (build/) and a session
// keyring, so run it inside the test wrappers (/tmp/envrun.sh, or what scripts/test-suites sets up):
//
//   cd ui && npx vite-node ../tests/bench/inbox_run.ts                      (400 messages, 3,000 sends)
//   cd ui && INBOX_BENCH_SCALE=0.02 npx vite-node ../tests/bench/inbox_run.ts

import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { IpcBridge } from '../../ui/src/shell/ipc';
import type { Db } from '../../ui/src/store';
import type { DovecotServer } from '../e2e/servers.mjs';
import { deliverMail } from '../e2e/servers.mjs';
import { createRunnerBridge } from '../../ui/src/testing/runner';
import { createHttpFake } from '../../ui/src/testing/httpFake';
import { createSecretsFake } from '../../ui/src/testing/secretsFake';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';

export interface InboxBenchSizes {
  messages: number;
  sends: number;
  replies: number;
  listed: number;
}

export interface InboxBenchResult extends InboxBenchSizes {
  checkMs: number;
  fetchMs: number;
  listMs: number;
  selectMs: number;
  stored: number;
  listedRows: number;
}

export const FULL_SIZES: InboxBenchSizes = { messages: 400, sends: 3000, replies: 10000, listed: 5000 };

export function scaled(scale: number): InboxBenchSizes {
  const n = (v: number, min: number) => Math.max(min, Math.round(v * scale));
  return { messages: n(400, 2), sends: n(3000, 4), replies: n(10000, 4), listed: n(5000, 2) };
}

const CLAUDE = 'https://api.anthropic.com/v1/messages';

/** The store and mail modules on one SQL fake, with imap_fetch on the real native code. */
export interface BenchModules {
  setIpcBridge(bridge: IpcBridge | null): void;
  db(): Promise<Db>;
  saveSettings(patch: Record<string, unknown>): Promise<unknown>;
  checkInbox(): Promise<{ replies: number }>;
  listReplies(leadId?: string): Promise<unknown[]>;
}

export async function runInboxBench(
  imap: DovecotServer,
  ca: string,
  sizes: InboxBenchSizes,
  modules: BenchModules,
): Promise<InboxBenchResult> {
  const tag = Math.random().toString(36).slice(2, 8);
  const http = createHttpFake();
  const answer = JSON.stringify({ kind: 'interested', summary: 'Wants to talk.', next_step: 'Offer a call.' });
  http.on('POST', CLAUDE, {
    body: { id: 'msg', type: 'message', role: 'assistant', model: 'claude-haiku-5-5', content: [{ type: 'text', text: answer }], stop_reason: 'end_turn', usage: { input_tokens: 300, output_tokens: 40 } },
  });
  const secrets = createSecretsFake({ claude_api_key: 'sk-ant-bench-0000000000000000' });
  const sql = createSqlFake({ commands: { ...http.commands, ...secrets.commands } });
  const runner = createRunnerBridge({ trust: ca, commands: ['imap_fetch'], fallback: sql.bridge });
  const setter = createRunnerBridge({ commands: ['secret_set'] });
  try {
    await setter.invoke('secret_set', { key: 'imap_password', value: imap.password });
    modules.setIpcBridge(runner);
    const h = await modules.db();
    const config = { host: imap.host, port: imap.port, username: imap.user };
    const at = new Date(Date.now() - 2 * 3600_000).toISOString();

    await h.execute('BEGIN');
    for (let i = 0; i < sizes.sends; i++) {
      await h.execute("INSERT INTO leads (id, name, email, domain, status, created_at, updated_at) VALUES ($1, $2, $3, $4, 'sent', $5, $5)", [
        `lead${i}`, `Business ${i}`, `owner${i}-${tag}@biz${i}-${tag}.test`, `biz${i}-${tag}.test`, at,
      ]);
      await h.execute('INSERT INTO sends (id, lead_id, to_email, subject, sent_at, message_id) VALUES ($1, $2, $3, $4, $5, $6)', [
        `send${i}`, `lead${i}`, `owner${i}-${tag}@biz${i}-${tag}.test`, `Photos for Business ${i}`, at, `<pitch${i}-${tag}@studio.test>`,
      ]);
    }
    for (let i = 0; i < sizes.replies; i++) {
      // Half of them belong to the lead whose list is timed.
      const lead = i < sizes.listed ? 'lead0' : `lead${i % sizes.sends}`;
      await h.execute(
        `INSERT INTO replies (id, lead_id, message_id, from_email, subject, received_at, body, kind, summary, handled, created_at)
         VALUES ($1, $2, $3, 'someone@biz.test', 'Re: Photos', $4, 'Sounds good.', 'interested', 'Wants to talk.', 1, $4)`,
        [`old${i}`, lead, `old${i}-${tag}@mail.test`, new Date(Date.parse(at) - i * 1000).toISOString()],
      );
    }
    await h.execute('COMMIT');

    // Only what this run delivers is new: the check starts after the mail already there.
    const probe = (await runner.invoke('imap_fetch', { config, sinceUid: 0, uidValidity: 0, sinceDate: '01-Jan-2100', known: { emails: [], domains: [], messageIds: [] } })) as { uidValidity: number };
    const before = ['new', 'cur'].reduce((n, sub) => n + readdirSync(join(imap.maildir, sub)).length, 0);
    await modules.saveSettings({
      imapHost: imap.host, imapPort: imap.port, imapUsername: imap.user, fromEmail: 'me@studio.test', inboxLastUid: before, inboxUidValidity: probe.uidValidity,
    });
    for (let i = 0; i < sizes.messages; i++) {
      const lead = i % sizes.sends;
      deliverMail(imap, [
        `From: owner${lead}-${tag}@biz${lead}-${tag}.test`,
        'To: me@studio.test',
        `Subject: Re: Photos for Business ${lead}`,
        `Date: ${new Date().toUTCString()}`,
        `Message-ID: <bench${i}-${tag}@mail.test>`,
        `In-Reply-To: <pitch${lead}-${tag}@studio.test>`,
        'Content-Type: text/plain; charset=utf-8',
        '',
        `Thanks for the photos. Could we talk next week about a shoot? (${i})`,
        '',
      ].join('\n'));
    }

    // The bare fetch first, so both read a mailbox that Dovecot has already indexed.
    const known = {
      emails: Array.from({ length: sizes.sends }, (_, i) => `owner${i}-${tag}@biz${i}-${tag}.test`),
      domains: Array.from({ length: sizes.sends }, (_, i) => `biz${i}-${tag}.test`),
      messageIds: Array.from({ length: sizes.sends }, (_, i) => `pitch${i}-${tag}@studio.test`),
    };
    let started = performance.now();
    const fetched = (await runner.invoke('imap_fetch', { config, sinceUid: before, uidValidity: probe.uidValidity, sinceDate: '01-Jan-2000', known })) as { messages: unknown[] };
    const fetchMs = performance.now() - started;

    started = performance.now();
    const checked = await modules.checkInbox();
    const checkMs = performance.now() - started;

    started = performance.now();
    const listed = await modules.listReplies('lead0');
    const listMs = performance.now() - started;
    started = performance.now();
    await h.select('SELECT * FROM replies WHERE lead_id = $1', ['lead0']);
    const selectMs = performance.now() - started;

    if (fetched.messages.length !== sizes.messages) throw new Error(`the bare fetch found ${fetched.messages.length} of ${sizes.messages} messages`);
    return { ...sizes, checkMs, fetchMs, listMs, selectMs: Math.max(selectMs, 1e-3), stored: checked.replies, listedRows: listed.length };
  } finally {
    modules.setIpcBridge(null);
    runner.dispose();
    setter.dispose();
    sql.dispose();
  }
}

export function report(r: InboxBenchResult): string {
  return [
    `inbox check of ${r.messages} new replies against ${r.sends} sends and ${r.replies} stored replies: ${r.checkMs.toFixed(0)} ms; ` +
      `the bare imap_fetch of the same mail: ${r.fetchMs.toFixed(0)} ms; ratio ${(r.checkMs / r.fetchMs).toFixed(2)}`,
    `listing ${r.listedRows} replies of one lead: ${r.listMs.toFixed(1)} ms; the bare select: ${r.selectMs.toFixed(1)} ms; ratio ${(r.listMs / r.selectMs).toFixed(2)}`,
  ].join('\n');
}
