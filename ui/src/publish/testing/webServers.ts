// Real web servers on 127.0.0.1 for the endpoint tests: PHP's built-in server on a folder, apache2
// with mod_php and a throwaway configuration, and a static file server. Both are stopped by their process id.

import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface WebServer {
  url: string;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address() as { port: number };
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port: number, child: ChildProcess, log: () => string, ms = 60000): Promise<void> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`the server ended early: ${log()}`);
    const up = await new Promise<boolean>((resolve) => {
      const c = connect(port, '127.0.0.1', () => {
        c.end();
        resolve(true);
      });
      c.on('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the server did not listen on ${port} in ${ms} ms: ${log()}`);
}

// Stops the server's whole process group (its workers too).
function stopper(child: ChildProcess, after: () => void = () => {}) {
  return () =>
    new Promise<void>((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        after();
        return resolve();
      }
      child.once('exit', () => {
        after();
        resolve();
      });
      try {
        process.kill(-child.pid!, 'SIGTERM');
      } catch {
        child.kill('SIGTERM');
      }
    });
}

// A server program on a free port of 127.0.0.1, in its own process group.
async function startOnPort(command: string, args: (port: number) => string[], env: Record<string, string> = {}): Promise<WebServer> {
  const port = await freePort();
  let out = '';
  const child = spawn(command, args(port), { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  child.stdout!.on('data', (d) => (out += d));
  child.stderr!.on('data', (d) => (out += d));
  await waitForPort(port, child, () => out);
  return { url: `http://127.0.0.1:${port}`, stop: stopper(child) };
}

/** `php -S` serving the folder, with several workers so that posts really run side by side. */
export function startPhpServer(root: string): Promise<WebServer> {
  return startOnPort('php', (port) => ['-S', `127.0.0.1:${port}`, '-t', root], { PHP_CLI_SERVER_WORKERS: '8' });
}

/** A host that serves the folder's files as they are, PHP sources too, and refuses posts. */
export function startStaticServer(root: string): Promise<WebServer> {
  return startOnPort('python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', root]);
}

const MODULES = '/usr/lib/apache2/modules';

/** apache2 with mod_php serving the folder, .htaccess files honoured (all their directives, or only `allowOverride`'s). */
export async function startApache(root: string, allowOverride = 'All'): Promise<WebServer> {
  const port = await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'tolv-apache-'));
  chmodSync(dir, 0o755);
  const mods = ['mpm_prefork', 'authz_core', 'access_compat', 'dir', 'autoindex', 'mime', 'headers'];
  const conf = [
    `ServerRoot ${dir}`,
    `Listen 127.0.0.1:${port}`,
    'ServerName 127.0.0.1',
    `PidFile ${dir}/httpd.pid`,
    `ErrorLog ${dir}/error.log`,
    `Mutex file:${dir} default`,
    'User www-data',
    'Group www-data',
    'StartServers 4',
    ...mods.map((m) => `LoadModule ${m}_module ${MODULES}/mod_${m}.so`),
    `LoadModule php_module ${MODULES}/libphp8.2.so`,
    'TypesConfig /etc/mime.types',
    `DocumentRoot ${root}`,
    `<Directory ${root}>`,
    '  Options Indexes',
    `  AllowOverride ${allowOverride}`,
    '  Require all granted',
    '</Directory>',
    // As Debian's apache2 ships it (dir.conf).
    'DirectoryIndex index.html index.cgi index.pl index.php index.xhtml index.htm',
    '<FilesMatch "\\.php$">',
    '  SetHandler application/x-httpd-php',
    '</FilesMatch>',
  ].join('\n');
  writeFileSync(join(dir, 'httpd.conf'), conf + '\n');
  // In its own process group: on shutdown apache signals its whole group.
  const child = spawn('apache2', ['-f', join(dir, 'httpd.conf'), '-DFOREGROUND'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let out = '';
  child.stdout!.on('data', (d) => (out += d));
  child.stderr!.on('data', (d) => (out += d));
  const log = () => {
    try {
      return out + readFileSync(join(dir, 'error.log'), 'utf8');
    } catch {
      return out;
    }
  };
  await waitForPort(port, child, log);
  return { url: `http://127.0.0.1:${port}`, stop: stopper(child, () => rmSync(dir, { recursive: true, force: true })) };
}
