// The real servers of this Vitest run (started once, on first use, by ./servers.setup.ts), and the helpers
// of tests/e2e/servers.mjs that work on their records from any process.
import { get } from 'node:http';
import { inject } from 'vitest';
import type { AllServers } from '../../../tests/e2e/servers.mjs';

export { deliverMail, readMessage, restartSshd, smtpMessages } from '../../../tests/e2e/servers.mjs';
export type { AllServers, DovecotServer, HostingServer, ReadMessage, SmtpServer } from '../../../tests/e2e/servers.mjs';

let answer: Promise<AllServers> | undefined;

export function realServers(): Promise<AllServers> {
  answer ??= (async () => {
    const port = inject('serversControlPort');
    if (!port) throw new Error('The test servers come from the global setup in vite.config.ts; run the test through vitest.');
    // node:http, not fetch: a test file's DOM environment may put its own fetch in place.
    const text = await new Promise<string>((resolve, reject) => {
      get(`http://127.0.0.1:${port}/`, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (c: string) => (body += c));
        res.on('end', () => resolve(body));
      }).on('error', reject);
    });
    const got = JSON.parse(text) as { ok: true; servers: AllServers } | { ok: false; error: string };
    if (!got.ok) throw new Error(`The test servers did not start: ${got.error}`);
    return got.servers;
  })();
  return answer;
}
