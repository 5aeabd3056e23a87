// Client e-mail through the real smtp_send against the SMTP recorder, and the portal through the real
// hosting commands to the loopback sshd.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createRunnerBridge, readMessage, realServers, smtpMessages, type AllServers, type ReadMessage, type RunnerBridge } from '../testing';
import { clientsFixture, type ClientsFixture } from './testing/fixture';
import { commandsOn } from '../shell/commands';

let servers: AllServers;
let fx: ClientsFixture;
let bridge: RunnerBridge | undefined;
let em: typeof import('./emails');

beforeAll(async () => {
  servers = await realServers();
}, 120_000);
beforeEach(async () => {
  bridge?.dispose();
  fx = await clientsFixture();
  const ipc = await import('../shell/ipc');
  bridge = createRunnerBridge({ trust: servers.ca, fallback: fx.fake.bridge, session: true });
  ipc.setIpcBridge(bridge);
  em = await import('./emails');
  const smtp = servers.smtp;
  const { saveSettings } = await import('../store/settings');
  await saveSettings({
    smtpHost: smtp.host,
    smtpPort: smtp.port,
    smtpSecurity: smtp.security as "starttls",
    smtpUsername: smtp.user,
    fromName: 'Sam Field',
    fromEmail: 'Sam@Field-Photo.Example',
    replyTo: 'hello@field-photo.example',
    postalAddress: '1 Main St, Denver CO',
    signature: 'Sam Field\nField Photo',
    timezone: 'America/Denver',
  });
  await commandsOn(ipc).secretSet({ key: 'smtp_password', value: smtp.password });
  await commandsOn(ipc).secretSet({ key: 'sftp_password', value: servers.hosting.password });
}, 60_000);
afterAll(() => {
  bridge?.dispose();
  fx?.fake.dispose();
});

const header = (m: ReadMessage, name: string) => m.headers.filter(([k]) => k.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
type Leaf = { type: string; filename?: string | null; text?: string; base64?: string; parts?: Leaf[] };
const leaves = (p: Leaf): Leaf[] => (p.parts ? p.parts.flatMap(leaves) : [p]);

async function project(title: string) {
  const client = await fx.clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  return fx.clients.createProject({ clientId: client.id, title });
}
const recorded = (subject: string) => smtpMessages(servers.smtp).map(readMessage).filter((m) => header(m, 'Subject')[0] === subject);

describe('sending client e-mail', () => {
  it('an automatic booking e-mail arrives with the studio Message-ID, no unsubscribe line and the invitation', async () => {
    const title = `Gala ${randomUUID().slice(0, 8)}`;
    const p = await project(title);
    await em.listTemplates();
    await em.saveTemplate({ id: 'tpl-booked', name: 'Session booked', subject: 'Booked for {{project}}', body: 'Hi {{first_name}},\n\nSee you there.' });
    const ics = 'BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nSUMMARY:Gala – Fotos\r\nEND:VCALENDAR\r\n';
    await em.fireTrigger('booking_confirmed', { projectId: p.id, bookingId: 'b1' }, { key: 'b1', ics });
    const [item] = await em.listOutbox(null, p.id);
    expect(item).toMatchObject({ status: 'sent', error: '' });
    const [m] = recorded(`Booked for ${title}`);
    expect(m.defects).toEqual([]);
    expect(header(m, 'Message-ID')[0]).toMatch(/^<[a-z2-9]{24}\.studio@field-photo\.example>$/);
    expect(header(m, 'List-Unsubscribe')).toEqual([]);
    expect(header(m, 'In-Reply-To')).toEqual([]);
    expect(header(m, 'Reply-To')).toEqual(['hello@field-photo.example']);
    const parts = leaves(m.body as Leaf);
    const invite = parts.find((x) => x.filename === 'invite.ics')!;
    expect(invite.type).toBe('text/calendar');
    expect(Buffer.from(invite.base64!, 'base64').toString('utf8')).toBe(ics);
    const plain = parts.find((x) => x.type === 'text/plain')!;
    expect(plain.text!.replace(/\r\n/g, '\n').trim()).toBe('Hi Ada,\n\nSee you there.\n\nSam Field\nField Photo');
    expect(parts.find((x) => x.type === 'text/html')!.text).toContain('See you there.');
    const history = await fx.clients.activityFor(p.id);
    expect(history[0]).toMatchObject({ kind: 'email', text: `Emailed "Booked for ${title}".` });
  });

  it('links every address in the HTML part as the text part carries it, with the marks around it left outside', async () => {
    // Each paragraph as typed and the address in it.
    const cases: [string, string][] = [
      ['on Zoom (https://zoom.us/j/123).', 'https://zoom.us/j/123'],
      ...[...'.,;:!?'].map((mark, i): [string, string] => [`Open https://a.test/${i}${mark}`, `https://a.test/${i}`]),
      ['[https://a.test/sq]', 'https://a.test/sq'],
      ['{https://a.test/curly}', 'https://a.test/curly'],
      ['"https://a.test/dq"', 'https://a.test/dq'],
      ["'https://a.test/sq'", 'https://a.test/sq'],
      ['“https://a.test/tq”.', 'https://a.test/tq'],
      ['https://w.test/wiki/Rose_(flower).', 'https://w.test/wiki/Rose_(flower)'],
      ['https://a.test/p?x=1&y=2!', 'https://a.test/p?x=1&y=2'],
      ['Read https://a.test/more…', 'https://a.test/more'],
      ['詳しくは https://a.test/ja。', 'https://a.test/ja'],
      ['Meet at https://a.test/cn，then', 'https://a.test/cn'],
    ];
    const subject = `Links ${randomUUID().slice(0, 8)}`;
    await (await import('./clientSend')).sendClientEmail({ to: 'ada@example.org', subject, body: cases.map(([t]) => t).join('\n\n'), ics: '' });
    const [m] = recorded(subject);
    expect(m.defects).toEqual([]);
    const parts = leaves(m.body as Leaf);
    const plain = parts.find((x) => x.type === 'text/plain')!.text!.replace(/\r\n/g, '\n');
    const html = parts.find((x) => x.type === 'text/html')!.text!;
    const unescape = (t: string) => t.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
    const links = [...html.matchAll(/<a class="em-link" href="([^"]*)"[^>]*>([^<]*)<\/a>/g)].map((l) => [unescape(l[1]), unescape(l[2])]);
    expect(links).toEqual(cases.map(([, url]) => [url, url]));
    for (const [typed, url] of cases) {
      expect(plain).toContain(typed);
      expect(typed).toContain(url);
    }
  });

  it("the signature's web address is a link in the HTML part as in the plain one", async () => {
    const { saveSettings } = await import('../store/settings');
    await saveSettings({ signature: 'Sam Field\nhttps://field-photo.example/work' });
    try {
      const subject = `Signature ${randomUUID().slice(0, 8)}`;
      await (await import('./clientSend')).sendClientEmail({ to: 'ada@example.org', subject, body: 'Hello.', ics: '' });
      const [m] = recorded(subject);
      const parts = leaves(m.body as Leaf);
      expect(parts.find((x) => x.type === 'text/plain')!.text!.replace(/\r\n/g, '\n')).toContain('Sam Field\nhttps://field-photo.example/work');
      const html = parts.find((x) => x.type === 'text/html')!.text!;
      expect(html).toMatch(/Sam Field<br><a class="em-link" href="https:\/\/field-photo\.example\/work"[^>]*>https:\/\/field-photo\.example\/work<\/a>/);
    } finally {
      await saveSettings({ signature: 'Sam Field\nField Photo' });
    }
  });

  it("a booking's call link reaches the client as a working link in both parts however the studio wrote it; what a visitor typed never links", async () => {
    const ZWSP = '\u200b';
    // [booking location, project location, the address that must link, or '' when none may]
    const cases: [string, string, string][] = [
      ['Zoom: https://zoom.us/j/123', '', 'https://zoom.us/j/123'],
      ['https://zoom.us/j/123', '', 'https://zoom.us/j/123'],
      ['Zoom https://zoom.us/j/123', '', 'https://zoom.us/j/123'],
      ['zoom: https://zoom.us/j/123?pwd=a.b', '', 'https://zoom.us/j/123?pwd=a.b'],
      ['Zoom - https://us02web.zoom.us/j/8', '', 'https://us02web.zoom.us/j/8'],
      ['Zoom (https://zoom.us/j/9)', '', 'https://zoom.us/j/9'],
      ['Google Meet: https://meet.google.com/abc-defg-hij', '', 'https://meet.google.com/abc-defg-hij'],
      ['Google Meet https://meet.google.com/xyz', '', 'https://meet.google.com/xyz'],
      ['FaceTime: https://facetime.apple.com/join#v=1&p=abc', '', 'https://facetime.apple.com/join#v=1&p=abc'],
      ['Video call: https://whereby.com/mara-lumen', '', 'https://whereby.com/mara-lumen'],
      // A place that came with the project (a website form may have filled it) and a phone number the visitor gave.
      ['See https://evil.test/x', 'See https://evil.test/x', ''],
      ["Phone: I'll call you at 555.0100 or https://evil.test/p", '', ''],
    ];
    await em.listTemplates();
    for (const [i, [location, place, url]] of cases.entries()) {
      const title = `Call ${i} ${randomUUID().slice(0, 6)}`;
      const p = await project(title);
      if (place) await fx.handle.execute('UPDATE projects SET location = $1 WHERE id = $2', [place, p.id]);
      const bookingId = `bk-${i}-${p.id}`;
      await fx.handle.execute(
        `INSERT INTO bookings (id, project_id, title, start, "end", status, location, created_at) VALUES ($1, $2, 'Call', '2026-05-01T16:00:00Z', '2026-05-01T16:30:00Z', 'confirmed', $3, '2026-04-01')`,
        [bookingId, p.id, location],
      );
      await em.saveTemplate({ id: 'tpl-booked', name: 'Session booked', subject: `Booked ${title}`, body: "You're booked for {{booking_time}}{{booking_location_line}}. See you." });
      await em.fireTrigger('booking_confirmed', { projectId: p.id, bookingId }, { key: bookingId, ics: '' });
      const [m] = recorded(`Booked ${title}`);
      expect(m, location).toBeDefined();
      expect(m.defects).toEqual([]);
      const parts = leaves(m.body as Leaf);
      const plain = parts.find((x) => x.type === 'text/plain')!.text!;
      const html = parts.find((x) => x.type === 'text/html')!.text!.replace(/&amp;/g, '&');
      const links = [...html.matchAll(/<a class="em-link" href="([^"]*)"/g)].map((l) => l[1]);
      if (url) {
        expect(plain, location).toContain(url);
        expect(links, location).toEqual([url]);
      } else {
        expect(links, location).toEqual([]);
        expect(plain, location).toContain(`evil.${ZWSP}test`);
        expect(html, location).not.toContain('evil.test');
      }
    }
  }, 180_000);

  it('a waiting e-mail goes out with its edits once; a second send does nothing', async () => {
    const title = `Review ${randomUUID().slice(0, 8)}`;
    const p = await project(title);
    await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'ask', dedupe: `r-${title}` });
    const [item] = await em.listOutbox('pending', p.id);
    await em.sendOutboxItem(item.id, { subject: `Edited ${title}`, body: 'Thanks again.' });
    await em.sendOutboxItem(item.id);
    expect(recorded(`Edited ${title}`)).toHaveLength(1);
    expect(await em.getOutboxItem(item.id)).toMatchObject({ status: 'sent', subject: `Edited ${title}`, body: 'Thanks again.' });
  });

  it('a refused login leaves the row failed with the sentence, and it can be sent again', async () => {
    const title = `Retry ${randomUUID().slice(0, 8)}`;
    const p = await project(title);
    // A login the server refuses, made with a user name of this file's own: the password lives in the session
    // keyring that other test files use at the same time.
    const { saveSettings } = await import('../store/settings');
    await saveSettings({ smtpUsername: 'nobody-here' });
    await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'auto', dedupe: `f-${title}` });
    const [item] = await em.listOutbox(null, p.id);
    expect(item.status).toBe('failed');
    expect(item.error).toMatch(/\S/);
    await saveSettings({ smtpUsername: servers.smtp.user });
    await em.sendOutboxItem(item.id);
    expect((await em.getOutboxItem(item.id))!.status).toBe('sent');
  });
});

describe('publishing the portal', () => {
  const hosted = async () => {
    const { saveSettings } = await import('../store/settings');
    const h = servers.hosting;
    await saveSettings({
      sftpHost: h.host,
      sftpPort: h.sshPort,
      sftpUsername: h.user,
      hostProtocol: 'sftp',
      sftpBasePath: 'public_html/photo-review',
      snapshotBaseUrl: `${h.webUrl}/photo-review`,
    });
  };
  const file = (slug: string, path: string) => join(servers.hosting.www, 'clients', slug, path);

  it('refuses plainly without a client root and publishes nothing', async () => {
    const p = await project('Unhosted');
    const portal = await import('./portal');
    await expect(portal.publishPortal(p.id)).rejects.toThrow(/Settings → Hosting/);
    expect(existsSync(join(servers.hosting.www, 'clients', p.slug))).toBe(false);
  });

  it('puts the portal, brief page and me.json on the host while booked, and no brief page once delivered', async () => {
    await hosted();
    const portal = await import('./portal');
    const booked = await project('Booked gala');
    await fx.clients.updateProject(booked.id, { status: 'booked', shootStart: '2026-06-13' });
    const url = await portal.publishPortal(booked.id);
    expect(url).toBe(`${servers.hosting.webUrl}/clients/${booked.slug}/`);
    expect((await fx.clients.getProject(booked.id))!.portalUrl).toBe(url);
    expect(readFileSync(file(booked.slug, 'index.html'), 'utf8')).toContain('Fill in your shoot brief');
    expect(readFileSync(file(booked.slug, 'brief/index.html'), 'utf8')).toContain('Who should I find when I get there?');
    expect(JSON.parse(readFileSync(file(booked.slug, 'me.json'), 'utf8'))).toEqual({ name: 'Ada Lovelace', email: 'ada@example.org' });
    const delivered = await project('Delivered gala');
    await fx.clients.updateProject(delivered.id, { status: 'delivered' });
    await portal.publishPortal(delivered.id);
    expect(existsSync(file(delivered.slug, 'index.html'))).toBe(true);
    expect(existsSync(file(delivered.slug, 'brief/index.html'))).toBe(false);
    expect(readFileSync(file(delivered.slug, 'index.html'), 'utf8')).not.toContain('Shoot brief');
  });
});

describe('publishing an invoice', () => {
  it('puts the invoice page on the host, shows each payment, and sends the paid-in-full e-mail once', async () => {
    const { saveSettings } = await import('../store/settings');
    const h = servers.hosting;
    await saveSettings({ sftpHost: h.host, sftpPort: h.sshPort, sftpUsername: h.user, hostProtocol: 'sftp', sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${h.webUrl}/photo-review` });
    // No Stripe here: the page is the subject, and without a key no pay links are asked for.
    const ipc = await import('../shell/ipc');
    await commandsOn(ipc).secretDelete({ key: 'stripe_secret_key' });
    const tag = randomUUID().slice(0, 8);
    const templateId = await em.saveTemplate({ name: 'All paid', subject: `All paid ${tag}`, body: 'Hi {{first_name}},\n\nThank you, that is everything.' });
    await em.saveAutomation({ trigger: 'paid_in_full', offsetDays: 0, templateId, mode: 'auto' });
    const inv = await import('./invoices');
    const p = await project(`Harbor ${tag}`);
    await fx.clients.updateProject(p.id, { status: 'booked', shootStart: '2027-06-13' });
    const id = await inv.createInvoice({
      projectId: p.id,
      items: [{ name: 'Wedding coverage', description: '', qty: 1, unitCents: 100000 }],
      taxRate: 0,
      schedule: [
        { label: 'Retainer', amountCents: 30000, dueDate: '2027-01-10' },
        { label: 'Balance', amountCents: 70000, dueDate: '2027-06-06' },
      ],
    });
    const url = await inv.publishInvoice(id);
    const invoice = (await fx.clients.getInvoice(id))!;
    expect(url).toBe(`${h.webUrl}/clients/${p.slug}/invoice-${invoice.slug}/`);
    expect([invoice.status, invoice.url]).toEqual(['sent', url]);
    const page = () => readFileSync(join(h.www, 'clients', p.slug, `invoice-${invoice.slug}`, 'index.html'), 'utf8');
    expect(page()).toContain(`<h1>Invoice ${invoice.number}</h1>`);
    expect(page()).toMatch(/<td>Balance<\/td><td>Due [^<]*2027<\/td><td>\$700<\/td><td>Due<\/td>/);
    // The project page links the invoice too.
    expect(readFileSync(join(h.www, 'clients', p.slug, 'index.html'), 'utf8')).toContain(`invoice-${invoice.slug}/`);

    const [retainer, balance] = await fx.clients.installmentsFor(id);
    await inv.recordPayment(retainer.id, { method: 'cash' });
    expect(page()).toMatch(/<td>Retainer<\/td><td><\/td><td>\$300<\/td><td>Paid<\/td>/);
    expect(page()).not.toContain('Paid in full');
    await inv.recordPayment(balance.id, { method: 'check' });
    expect((await fx.clients.getInvoice(id))!.status).toBe('paid');
    expect(page()).toContain('Paid in full');
    // Undone and paid again: the invoice is paid in full a second time, the e-mail still goes once.
    await inv.markUnpaid(balance.id);
    expect(page()).not.toContain('Paid in full');
    await inv.recordPayment(balance.id, { method: 'check' });
    expect(page()).toContain('Paid in full');
    const sent = recorded(`All paid ${tag}`);
    expect(sent).toHaveLength(1);
    expect(header(sent[0], 'To')[0]).toContain('ada@example.org');
  }, 120_000);
});
