// A stand-in for the system browser in a folder to put first on PATH (its `xdg-open`): it notes the
// address it was asked to open, asks the loopback listener named in its redirect_uri for a site icon
// first (which must not end the wait), then calls the redirect address back with the reply in
// TOLV_FAKE_BROWSER_REPLY ("error=access_denied" when unset) and the sign-in address's state, unless
// the reply names a state of its own. Several replies, split by "|", are sent one after the other.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function fakeBrowser() {
  const dir = mkdtempSync(join(tmpdir(), 'tolv-browser-'));
  const script = join(dir, 'xdg-open');
  writeFileSync(
    script,
    `#!${process.execPath}
const fs = require('node:fs');
const http = require('node:http');
const address = new URL(process.argv[2]);
fs.appendFileSync(${JSON.stringify(join(dir, 'opened'))}, process.argv[2] + '\\n');
const back = new URL(address.searchParams.get('redirect_uri'));
const get = (path) => new Promise((done) => http.get({ host: back.hostname, port: back.port, path }, (res) => {
  let body = '';
  res.on('data', (c) => (body += c));
  res.on('end', () => done(res.statusCode + ' ' + body));
}).on('error', (e) => done('failed ' + e.message)));
(async () => {
  const icon = await get('/favicon.ico');
  const pages = [];
  for (const reply of (process.env.TOLV_FAKE_BROWSER_REPLY || 'error=access_denied').split('|')) {
    const state = /(^|&)state=/.test(reply) ? '' : '&state=' + encodeURIComponent(address.searchParams.get('state'));
    pages.push(await get('/?' + reply + state));
  }
  // Whole or not at all: a reader waiting for the file must never find it made and still empty.
  const file = ${JSON.stringify(join(dir, 'answers'))};
  const before = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  fs.writeFileSync(file + '.part', before + [icon, ...pages].join('\\n') + '\\n');
  fs.renameSync(file + '.part', file);
})();
`,
  );
  chmodSync(script, 0o755);
  return {
    dir,
    /** PATH with the stand-in first. */
    path: `${dir}:${process.env.PATH}`,
    opened: () => (existsSync(join(dir, 'opened')) ? readFileSync(join(dir, 'opened'), 'utf8').trim().split('\n') : []),
    answers: () => (existsSync(join(dir, 'answers')) ? readFileSync(join(dir, 'answers'), 'utf8') : ''),
    /** The stand-in's pages once it has sent all its replies (it may finish after the app's answer). */
    async settled(ms = 60000) {
      for (const until = Date.now() + ms; !existsSync(join(dir, 'answers')); ) {
        if (Date.now() > until) throw new Error(`the stand-in browser did not finish in ${ms} ms; it opened ${JSON.stringify(this.opened())}`);
        await new Promise((r) => setTimeout(r, 50));
      }
      return readFileSync(join(dir, 'answers'), 'utf8');
    },
    dispose: () => rmSync(dir, { recursive: true, force: true }),
  };
}
