// Real servers on 127.0.0.1 for the end-to-end tests (node --test) and the Vitest tests (through the global
// setup in ui/src/testing/servers.setup.ts, which hands the same records to test files by inject('servers')).
// Each runs on a free port in a throwaway folder and is stopped by its pid. Start them once per test file:
//
//   import { makeCertificates, startSmtp, startDovecot, startHosting, stopServers } from './servers.mjs';
//   const certs = makeCertificates();                 // one throwaway CA for 127.0.0.1 and localhost
//   const smtp = await startSmtp({ certs, security: 'starttls' });  // or 'tls' (implicit TLS)
//   const imap = await startDovecot({ certs });
//   const host = await startHosting();
//   after(() => stopServers(smtp, imap, host));
//
// Trust `certs.ca` in the program: SSL_CERT_FILE for mail and SFTP/FTPS, TOLV_TEST_EXTRA_ROOT for HTTPS.
//   smtp: { host, port, security, user, password, dir }  smtpMessages(smtp) → .eml paths, oldest first;
//         readMessage(path) → the message as Python's email package reads it (tests/servers/smtp/read_message.py)
//   imap: { host, port, user, password, maildir }         deliverMail(imap, text) puts a message in the INBOX
//   host: { host, sshPort, user, password, home, www, webPort, webUrl, hostKey }  `www` is the user's web
//         folder, served by `php -S` as that user at webUrl (refusing .log files its .htaccess denies, unless
//         started with { servesLogs: true }); restartSshd(host) brings sshd back on the same
//         port with a new host key (host.hostKey names it).
// The records are plain data, so every helper here also works in another process than the one that
// started the server. Outside web services (HTTPS under real host names): webfake.mjs. The visitor's
// browser for published pages: visitor.mjs.
import { execFileSync, spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const serversDir = join(root, 'tests/servers');
const python = '/usr/bin/python3';

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
    s.on('error', rej);
  });
}

const accepts = (port) => new Promise((res) => {
  const c = connect(port, '127.0.0.1', () => { c.end(); res(true); });
  c.on('error', () => res(false));
});

export async function waitForPort(port, ms = 60000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await accepts(port)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listens on ${port} after ${ms} ms`);
}

async function waitPortFree(port, ms = 10000) {
  const until = Date.now() + ms;
  while (Date.now() < until && await accepts(port)) await new Promise((r) => setTimeout(r, 50));
}

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], ...opts }).toString();
const scratch = (prefix) => {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o755); // servers drop to their own users and must reach their files
  return dir;
};
// A placeholder left unfilled would start the server half-configured (Dovecot then answers "Auth process broken").
function fill(template, values) {
  const text = Object.entries(values).reduce((t, [k, v]) => t.replaceAll(`@${k}@`, v), readFileSync(join(serversDir, template), 'utf8'));
  const left = text.match(/@[A-Z_]+@/);
  if (left) throw new Error(`${template} has ${left[0]} left unfilled`);
  return text;
}

// A throwaway CA and one server certificate for the names (tests/servers/make_ca.sh).
export function makeCertificates(names = [], dir = scratch('tolv-ca-')) {
  mkdirSync(dir, { recursive: true });
  run('sh', [join(serversDir, 'make_ca.sh'), dir, ...names]);
  return { dir, ca: join(dir, 'ca.pem'), cert: join(dir, 'server.pem'), key: join(dir, 'server.key'), otherCa: join(dir, 'other-ca.pem') };
}

// Starts one server process in its own process group; its pid goes into <dir>/<name>.pid.
async function spawnServer(dir, name, cmd, args, { port, env = {}, uid, gid, cwd } = {}) {
  const log = join(dir, `${name}.log`);
  writeFileSync(log, '');
  const fd = openSync(log, 'a');
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', fd, fd], detached: true, uid, gid, cwd });
  child.unref();
  closeSync(fd);
  writeFileSync(join(dir, `${name}.pid`), String(child.pid));
  try {
    await waitForPort(port);
  } catch {
    stopPid(child.pid);
    throw new Error(`${name} did not start: ${readFileSync(log, 'utf8').slice(-2000)}`);
  }
  return child.pid;
}

function stopPid(pid) {
  try { process.kill(-pid, 'SIGTERM'); } catch { /* already ended */ }
}

function stopByPidFiles(dir, only) {
  if (!existsSync(dir)) return;
  for (const f of readdirSync(dir)) {
    if (!f.endsWith('.pid') || (only && f !== `${only}.pid`)) continue;
    stopPid(Number(readFileSync(join(dir, f), 'utf8')));
    rmSync(join(dir, f), { force: true });
  }
}

const randomText = (n) => randomBytes(n).toString('hex').slice(0, n);

// One password for every server of a run, made once, in the first process that loads this module; the
// processes and threads it starts inherit it. (Each test file stores it in a keyring of its own.)
process.env.TOLV_TEST_SERVER_PASSWORD ??= `pw-${randomBytes(12).toString('hex')}`;
const SERVER_TEST_PASSWORD = process.env.TOLV_TEST_SERVER_PASSWORD;

// ---- SMTP recorder ----

export async function startSmtp({ certs, security = 'starttls' } = {}) {
  const dir = scratch('tolv-smtp-');
  certs ??= makeCertificates([], dir);
  const port = await freePort();
  const password = SERVER_TEST_PASSWORD;
  mkdirSync(join(dir, 'mail'));
  await spawnServer(dir, 'smtp', python, [join(serversDir, 'smtp/smtp_server.py'), '--port', String(port), '--security', security,
    '--cert', certs.cert, '--key', certs.key, '--outdir', join(dir, 'mail')], { port, env: { SMTP_TEST_PASSWORD: password } });
  return { kind: 'smtp', dir, host: '127.0.0.1', port, security, user: 'photographer', password, ca: certs.ca };
}

export function smtpMessages(smtp) {
  const mail = join(smtp.dir, 'mail');
  return readdirSync(mail).filter((f) => f.endsWith('.eml')).sort().map((f) => join(mail, f));
}

export function readMessage(path) {
  return JSON.parse(run(python, [join(serversDir, 'smtp/read_message.py'), path]));
}

// ---- Dovecot ----

const sha256b64 = (s) => createHash('sha256').update(s).digest('base64');
const idsOf = (user) => {
  const line = readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${user}:`));
  if (!line) throw new Error(`no ${user} user`);
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
};

export async function startDovecot({ certs } = {}) {
  const dir = scratch('tolv-dovecot-');
  certs ??= makeCertificates([], join(dir, 'ca'));
  symlinkSync(certs.cert, join(dir, 'server.crt'));
  symlinkSync(certs.key, join(dir, 'server.key'));
  const password = SERVER_TEST_PASSWORD;
  writeFileSync(join(dir, 'passwd'), `tester:{SHA256}${sha256b64(password)}\n`);
  const { uid, gid } = idsOf('dovecot');
  const maildir = join(dir, 'mail', 'tester');
  for (const sub of ['new', 'cur', 'tmp']) mkdirSync(join(maildir, sub), { recursive: true });
  for (const p of [join(dir, 'mail'), maildir, ...['new', 'cur', 'tmp'].map((s) => join(maildir, s))]) chownSync(p, uid, gid);
  const port = await freePort();
  writeFileSync(join(dir, 'dovecot.conf'), fill('dovecot/dovecot.conf.in', { DIR: dir, PORT: String(port), UID: String(uid), GID: String(gid), MECHANISMS: 'plain login', EXTRA: '' }));
  await spawnServer(dir, 'dovecot', '/usr/sbin/dovecot', ['-F', '-c', join(dir, 'dovecot.conf')], { port });
  return { kind: 'dovecot', dir, host: '127.0.0.1', port, user: 'tester', password, maildir, uid, gid, ca: certs.ca };
}

let delivered = 0;
// The way a local delivery agent does it: written into tmp/, then renamed into new/.
export function deliverMail(imap, text) {
  const name = `${Date.now()}.${process.pid}_${delivered++}.tolvtest`;
  const tmp = join(imap.maildir, 'tmp', name);
  writeFileSync(tmp, text.replace(/\r?\n/g, '\r\n'));
  chownSync(tmp, imap.uid, imap.gid);
  renameSync(tmp, join(imap.maildir, 'new', name));
}

// ---- hosting: sshd with a throwaway user, and php -S on the user's web folder ----

// useradd, chpasswd and userdel lock the account files; parallel test processes take turns (as the native tests do).
const withAccountLock = (args, input) => run('flock', ['/tmp/tolv-test-accounts.lock', ...args], input === undefined ? {} : { input });

// Users (and chroot folders) of test processes that ended before their clean-up.
function removeStaleUsers() {
  for (const line of readFileSync('/etc/passwd', 'utf8').split('\n')) {
    const m = /^(tolvh(\d+)(?:x\d+)?):/.exec(line);
    if (!m) continue;
    try { process.kill(Number(m[2]), 0); continue; } catch { /* its process is gone */ }
    try { withAccountLock(['userdel', m[1]]); } catch { /* removed meanwhile */ }
    rmSync(join('/srv', `tolv-jail-${m[2]}`), { recursive: true, force: true });
  }
}

let hostings = 0;

function newHostKey(dir) {
  const key = join(dir, `host_ed25519_${randomText(6)}`);
  run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
  return key;
}

async function startSshd(host) {
  const conf = join(host.dir, 'sshd_config');
  writeFileSync(conf, fill('sshd/sshd_config.in', { PORT: String(host.sshPort), HOSTKEY: host.hostKey, USER: host.user, SFTP: 'Subsystem sftp internal-sftp\nForceCommand internal-sftp', EXTRA: '' }));
  mkdirSync('/run/sshd', { recursive: true });
  await spawnServer(host.dir, 'sshd', '/usr/sbin/sshd', ['-D', '-e', '-f', conf], { port: host.sshPort });
}

// Like a host that honours .htaccess, the web server refuses .log files a folder's .htaccess denies;
// `{ servesLogs: true }` is a host that ignores .htaccess and hands them to anyone.
export async function startHosting({ servesLogs = false } = {}) {
  removeStaleUsers();
  const dir = scratch('tolv-hosting-');
  const user = `tolvh${process.pid}${hostings++ ? `x${hostings}` : ''}`;
  const password = SERVER_TEST_PASSWORD;
  const home = join(dir, 'home');
  const www = join(home, 'public_html');
  mkdirSync(www, { recursive: true });
  withAccountLock(['useradd', '-M', '-d', home, '-s', '/bin/sh', user]);
  withAccountLock(['chpasswd'], `${user}:${password}\n`);
  const { uid, gid } = idsOf(user);
  chownSync(home, uid, gid);
  chownSync(www, uid, gid);
  const host = { kind: 'hosting', dir, host: '127.0.0.1', user, password, uid, gid, home, www, sshPort: await freePort(), webPort: await freePort(), hostKey: newHostKey(dir) };
  host.webUrl = `http://127.0.0.1:${host.webPort}`;
  try {
    await startSshd(host);
    const router = servesLogs ? [] : [join(serversDir, 'php', 'htaccess_router.php')];
    await spawnServer(dir, 'php', '/usr/bin/php', ['-S', `127.0.0.1:${host.webPort}`, '-t', www, ...router], { port: host.webPort, uid, gid, cwd: www, env: { HOME: home } });
  } catch (e) {
    stopServer(host);
    throw e;
  }
  return host;
}

// sshd comes back on the same port with a new host key, as after a server move.
export async function restartSshd(host) {
  stopByPidFiles(host.dir, 'sshd');
  await waitPortFree(host.sshPort);
  host.hostKey = newHostKey(host.dir);
  await startSshd(host);
  return host;
}

// ---- stopping ----

export function stopServer(s) {
  if (!s) return;
  stopByPidFiles(s.dir);
  if (s.kind === 'hosting') {
    try { withAccountLock(['userdel', s.user]); } catch { /* gone already */ }
  }
  // A server stopped a moment ago may still be writing its state files; a scratch folder left in /tmp is no
  // reason to fail a run whose tests all passed.
  try {
    rmSync(s.dir, { recursive: true, force: true, maxRetries: 30, retryDelay: 100 });
  } catch (e) {
    console.warn(`left ${s.dir} behind: ${e.message}`);
  }
}

export function stopServers(...list) {
  for (const s of list.flat()) stopServer(s);
}

// Every server of the helper in one go, with one CA (what the Vitest global setup starts).
export async function startAllServers() {
  const certs = makeCertificates();
  const [smtp, smtpTls, imap, hosting] = await Promise.all([
    startSmtp({ certs }), startSmtp({ certs, security: 'tls' }), startDovecot({ certs }), startHosting()]);
  return { ca: certs.ca, certsDir: certs.dir, smtp, smtpTls, imap, hosting };
}

export function stopAllServers(all) {
  if (!all) return;
  stopServers(all.smtp, all.smtpTls, all.imap, all.hosting);
  rmSync(all.certsDir, { recursive: true, force: true });
}
