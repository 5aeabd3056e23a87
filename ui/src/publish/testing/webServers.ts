// Real web servers on 127.0.0.1 for the endpoint tests: PHP's built-in server on a folder, apache2
// with mod_php and a throwaway configuration, nginx with or without php-fpm, and a static file server. All
// are stopped by their process id.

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

// A port of 127.0.0.1, or the path of a unix socket.
async function waitForPort(port: number | string, child: ChildProcess, log: () => string, ms = 60000): Promise<void> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`the server ended early: ${log()}`);
    const up = await new Promise<boolean>((resolve) => {
      const done = () => {
        c.end();
        resolve(true);
      };
      const c = typeof port === 'number' ? connect(port, '127.0.0.1', done) : connect(port, done);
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
  const { child, log } = spawnLogged('apache2', ['-f', join(dir, 'httpd.conf'), '-DFOREGROUND'], join(dir, 'error.log'));
  await waitForPort(port, child, log);
  return { url: `http://127.0.0.1:${port}`, stop: stopper(child, () => rmSync(dir, { recursive: true, force: true })) };
}

// A daemon kept in the foreground, in its own process group; its output and its error log for a failure's message.
function spawnLogged(command: string, args: string[], errorLog: string) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let out = '';
  child.stdout!.on('data', (d) => (out += d));
  child.stderr!.on('data', (d) => (out += d));
  const log = () => {
    try {
      return out + readFileSync(errorLog, 'utf8');
    } catch {
      return out;
    }
  };
  return { child, log };
}

/**
 * nginx serving the folder as Debian's default site does, with `php` handing .php files to php-fpm (its own
 * pool on a socket in the throwaway folder) and without it serving them as files. nginx reads no .htaccess.
 */
export async function startNginx(root: string, { php }: { php: boolean }): Promise<WebServer> {
  const port = await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'tolv-nginx-'));
  chmodSync(dir, 0o755);
  const socket = join(dir, 'php-fpm.sock');
  const stops: (() => Promise<void>)[] = [];
  const stop = async () => {
    await Promise.all(stops.map((s) => s()));
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    if (php) {
      const fpm = [
        '[global]',
        `pid = ${dir}/php-fpm.pid`,
        `error_log = ${dir}/php-fpm.log`,
        'daemonize = no',
        '[www]',
        'user = www-data',
        'group = www-data',
        `listen = ${socket}`,
        'listen.owner = www-data',
        'listen.group = www-data',
        'listen.mode = 0660',
        'pm = static',
        'pm.max_children = 8',
      ].join('\n');
      writeFileSync(join(dir, 'php-fpm.conf'), fpm + '\n');
      const { child, log } = spawnLogged('php-fpm8.2', ['--nodaemonize', '--fpm-config', join(dir, 'php-fpm.conf')], join(dir, 'php-fpm.log'));
      stops.push(stopper(child));
      await waitForPort(socket, child, log);
    }
    const conf = [
      'daemon off;',
      'user www-data;',
      'worker_processes 2;',
      `pid ${dir}/nginx.pid;`,
      `error_log ${dir}/error.log;`,
      'events { worker_connections 256; }',
      'http {',
      '  include /etc/nginx/mime.types;',
      '  default_type application/octet-stream;',
      `  access_log ${dir}/access.log;`,
      ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `  ${t}_temp_path ${dir}/${t};`),
      '  server {',
      `    listen 127.0.0.1:${port};`,
      '    server_name 127.0.0.1;',
      `    root ${root};`,
      '    index index.html index.htm index.php;',
      '    location / { try_files $uri $uri/ =404; }',
      // Debian's snippets/fastcgi-php.conf, whose own include would be looked for in the throwaway folder.
      ...(php
        ? [
            '    location ~ \\.php$ {',
            '      fastcgi_split_path_info ^(.+?\\.php)(/.*)$;',
            '      try_files $fastcgi_script_name =404;',
            '      set $path_info $fastcgi_path_info;',
            '      fastcgi_param PATH_INFO $path_info;',
            '      fastcgi_index index.php;',
            '      include /etc/nginx/fastcgi.conf;',
            `      fastcgi_pass unix:${socket};`,
            '    }',
          ]
        : []),
      '  }',
      '}',
    ].join('\n');
    writeFileSync(join(dir, 'nginx.conf'), conf + '\n');
    const { child, log } = spawnLogged('nginx', ['-p', dir, '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf')], join(dir, 'error.log'));
    stops.push(stopper(child));
    await waitForPort(port, child, log);
  } catch (e) {
    await stop();
    throw e;
  }
  return { url: `http://127.0.0.1:${port}`, stop };
}
