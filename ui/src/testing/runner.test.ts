// The command runner behind the front end's own bridge: real native code against the real test servers.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { listen, setIpcBridge } from '../shell/ipc';
import { secretSet, smtpSend, sqlLoad, zipPhotos } from '../shell/commands';
import { createSqlFake } from '../store/testing/sqlFake';
import { createRunnerBridge, readMessage, realServers, smtpMessages, type AllServers, type RunnerBridge } from './index';

describe('the command runner', () => {
  let bridge: RunnerBridge;
  const sql = createSqlFake();

  let servers: AllServers;

  // The first file to ask starts the servers, which may take a while on a busy machine.
  beforeAll(async () => {
    servers = await realServers();
    bridge = createRunnerBridge({ trust: servers.ca, fallback: sql.bridge });
    setIpcBridge(bridge);
  }, 120_000);
  afterAll(() => {
    setIpcBridge(null);
    bridge?.dispose();
    sql.dispose();
  });

  const header = (m: ReturnType<typeof readMessage>, name: string) =>
    m.headers.filter(([k]) => k.toLowerCase() === name.toLowerCase()).map(([, v]) => v);

  test.each(['smtp', 'smtpTls'] as const)('a message sent through %s arrives at the recorder as written', async (which) => {
    const smtp = servers[which];
    await secretSet({ key: 'smtp_password', value: smtp.password });
    const subject = `Runner check ${randomUUID()}`;
    const config = { host: smtp.host, port: smtp.port, security: smtp.security as 'starttls', username: smtp.user, fromName: 'Åse Studio', fromEmail: 'studio@example.com' };
    const email = { to: 'client@example.org', subject, text: 'Hello, grüße from the studio.\n', html: null, replyTo: null, listUnsubscribe: null };
    await smtpSend({ config, email });

    const found = smtpMessages(smtp).map(readMessage).filter((m) => header(m, 'Subject')[0] === subject);
    expect(found).toHaveLength(1);
    const [m] = found;
    expect(m.defects).toEqual([]);
    expect(header(m, 'From')).toEqual(['Åse Studio <studio@example.com>']);
    expect(header(m, 'To')).toEqual(['client@example.org']);
    expect(JSON.stringify(m.body)).toContain('Hello, grüße from the studio.');
  });

  test('a refused login answers with the native error sentence, and nothing is recorded', async () => {
    const { smtp } = servers;
    await secretSet({ key: 'smtp_password', value: 'not-the-password' });
    const before = smtpMessages(smtp).length;
    const config = { host: smtp.host, port: smtp.port, security: smtp.security as 'starttls', username: smtp.user, fromName: '', fromEmail: 'studio@example.com' };
    const email = { to: 'client@example.org', subject: 'never', text: 'x', html: null, replyTo: null, listUnsubscribe: null };
    const error = await smtpSend({ config, email }).then(() => null, (e: unknown) => e);
    expect(error).toMatchObject({ name: 'CommandError', kind: 'plain', message: expect.stringMatching(/\S/) });
    expect(String(error)).not.toContain('not-the-password');
    expect(smtpMessages(smtp)).toHaveLength(before);
  });

  test.each([
    ['a process for each call', false],
    ['one session for every call', true],
  ])('progress events arrive before the answer, and other commands go to the fallback (%s)', async (_, session) => {
    const runner = session ? createRunnerBridge({ trust: servers.ca, fallback: sql.bridge, session }) : bridge;
    setIpcBridge(runner);
    const dir = mkdtempSync(join(tmpdir(), 'tolv-runner-photos-'));
    const fallbackCalls = sql.calls.length;
    try {
      const items = ['a', 'b', 'c'].map((name) => {
        const src = join(dir, `${name}.jpg`);
        execFileSync('convert', ['-size', '8x8', 'xc:red', src]);
        return { src, name };
      });
      const seen: string[] = [];
      const stop = await listen<{ done: number }>('zip-progress', (p) => seen.push(`progress ${p.done}`));
      const answer = await zipPhotos({ job: `job${Date.now()}`, items, fileName: 'all.zip' });
      seen.push('answer');
      stop();
      expect(seen).toEqual(['progress 1', 'progress 2', 'progress 3', 'answer']);
      // The archive is real and lands in the runner's own cache folder.
      expect(answer.path.startsWith(runner.home)).toBe(true);
      expect(statSync(answer.path).size).toBe(answer.bytes);
      expect(execFileSync('unzip', ['-Z1', answer.path]).toString().trim().split('\n')).toEqual(['a.jpg', 'b.jpg', 'c.jpg']);
      expect(await sqlLoad({ db: 'sqlite:runner.db' })).toBe('sqlite:runner.db');
      expect(sql.calls.slice(fallbackCalls).map((c) => c.cmd)).toEqual(['plugin:sql|load']);
    } finally {
      setIpcBridge(bridge);
      if (runner !== bridge) runner.dispose();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
