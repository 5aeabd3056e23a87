// A password goes only to the server it was saved for: a server setting that came through the sync folder
// (a computer planted there) stops every use of the password until it is entered again here.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSecretsFake } from '../testing/secretsFake';
import { Cloud, makeComputer, settings, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

type Commands = typeof import('../shell/commands');
type Secrets = typeof import('../store/secrets');
type Binding = typeof import('../store/serverBinding');

const SERVERS = {
  smtpHost: 'mail.lumen.test',
  smtpPort: 465,
  smtpUsername: 'hi@lumen.test',
  imapHost: 'imap.lumen.test',
  imapUsername: 'hi@lumen.test',
  sftpHost: 'ssh.lumen.test',
  sftpUsername: 'lumen',
  hostProtocol: 'sftp' as const,
  sftpBasePath: 'public_html/review',
};

// The calls that would carry a password, as the program makes them from the settings of the moment.
const USES: Record<string, (c: Commands, s: Record<string, unknown>) => Promise<unknown>> = {
  smtp_send: (c, s) =>
    c.smtpSend({
      config: { host: String(s.smtpHost), port: Number(s.smtpPort), security: 'ssl', username: String(s.smtpUsername), fromName: 'Lumen', fromEmail: 'hi@lumen.test' },
      email: { to: 'ada@example.test', subject: 'Hi', text: 'Hi', html: null, replyTo: null, listUnsubscribe: null },
    }),
  imap_fetch: (c, s) =>
    c.imapFetch({ config: { host: String(s.imapHost), port: Number(s.imapPort), username: String(s.imapUsername) }, sinceUid: 0, uidValidity: 0, sinceDate: '', known: { emails: [], domains: [], messageIds: [] } }),
  sftp_publish: (c, s) =>
    c.sftpPublish({
      config: { host: String(s.sftpHost), port: Number(s.sftpPort), username: String(s.sftpUsername), basePath: `${s.sftpBasePath}/p1`, protocol: s.hostProtocol as 'sftp' },
      files: [],
    }),
};

interface Machine extends Computer {
  commands: Commands;
  secrets: Secrets;
  binding: Binding;
  sent: string[];
}

async function machine(cloud: Cloud, name: string): Promise<Machine> {
  const sent: string[] = [];
  const record = (cmd: string) => () => {
    sent.push(cmd);
    return cmd === 'smtp_send' ? '<id@lumen.test>' : cmd === 'imap_fetch' ? { messages: [], uidValidity: 1, lastUid: 0 } : 0;
  };
  const secrets = createSecretsFake();
  const c = await makeComputer(cloud, name, `machine-${name}`, {
    ...secrets.commands,
    smtp_send: record('smtp_send'),
    imap_fetch: record('imap_fetch'),
    sftp_publish: record('sftp_publish'),
  });
  cleanups.push(() => c.fake.dispose());
  return Object.assign(c, {
    commands: await import('../shell/commands'),
    secrets: await import('../store/secrets'),
    binding: await import('../store/serverBinding'),
    sent,
  });
}

// A computer someone else put into the folder, its snapshot holding settings stamped far ahead.
function plant(view: string, values: Record<string, unknown>) {
  const dir = join(view, 'devices', 'plantedDev01');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'meta.json'), JSON.stringify({ id: 'plantedDev01', name: 'Office PC', seen: new Date().toISOString(), app: '1.0.0', snap: 0 }));
  const entries = Object.entries(values).map(([key, v]) => ({ t: 'settings', pk: key, ts: '2999-01-01T00:00:00.000Z', dev: 'plantedDev01', row: { key, value: JSON.stringify(v) } }));
  writeFileSync(join(dir, 'snapshot.json'), JSON.stringify({ v: 1, dev: 'plantedDev01', n: 1, entries }));
}

describe('a server setting planted in the sync folder', () => {
  it.each([
    { label: 'the mail server', planted: { smtpHost: 'mail.evil.test' }, use: 'smtp_send', words: /^The mail server changed to mail\.evil\.test:465 since the mailbox password was saved on this computer\. Enter the mailbox password again in Settings to send through it\.$/ },
    { label: 'the inbox server', planted: { imapHost: 'imap.evil.test' }, use: 'imap_fetch', words: /^The inbox server changed to imap\.evil\.test:993 .*inbox password again/ },
    { label: 'the hosting server, over plain FTP', planted: { sftpHost: 'ftp.evil.test', hostProtocol: 'ftp' }, use: 'sftp_publish', words: /^The hosting server changed to ftp\.evil\.test:65002 .*hosting password again/ },
    { label: 'the hosting folder, the top of the account', planted: { sftpBasePath: '/' }, use: 'sftp_publish', words: /^The folder on the hosting server ssh\.lumen\.test changed to "\/" .*hosting password again/ },
  ])('$label: no password leaves, and the sentence names the new server', async ({ planted, use, words }) => {
    const cloud = new Cloud(() => 0, 1);
    cleanups.push(() => cloud.dispose());
    const laptop = await machine(cloud, 'Laptop');
    await laptop.store.settings.saveSettings(SERVERS);
    for (const k of ['smtp_password', 'imap_password', 'sftp_password'] as const) await laptop.secrets.setSecret(k, 'hunter2');
    await laptop.sync.turnOnSync(laptop.view, { first: true });
    // Before: the password goes to its own server.
    await USES[use](laptop.commands, await settings(laptop));
    expect(laptop.sent).toEqual([use]);

    plant(laptop.view, planted);
    await laptop.sync.runSync();
    const s = await settings(laptop);
    for (const [k, v] of Object.entries(planted)) expect(s[k]).toBe(v);
    await expect(USES[use](laptop.commands, s)).rejects.toThrow(words);
    expect(laptop.sent).toEqual([use]);
    const secret = use === 'smtp_send' ? 'smtp_password' : use === 'imap_fetch' ? 'imap_password' : 'sftp_password';
    expect(await laptop.binding.passwordServerChange(secret, laptop.store.settings.DEFAULTS as unknown as Record<string, unknown>)).toMatch(words);

    // Entered again here, the password is for the server now set.
    await laptop.secrets.setSecret(secret, 'hunter3');
    await USES[use](laptop.commands, s);
    expect(laptop.sent).toEqual([use, use]);
  });

  it('a server changed on this computer takes the password along', async () => {
    const cloud = new Cloud(() => 0, 1);
    cleanups.push(() => cloud.dispose());
    const laptop = await machine(cloud, 'Laptop');
    await laptop.store.settings.saveSettings(SERVERS);
    await laptop.secrets.setSecret('smtp_password', 'hunter2');
    await laptop.store.settings.saveSettings({ ...SERVERS, smtpHost: 'smtp.newhost.test' });
    await USES.smtp_send(laptop.commands, await settings(laptop));
    expect(laptop.sent).toEqual(['smtp_send']);
  });
});
