// An outside web service answered in this test process: a node:https server on 127.0.0.1 with a throwaway
// CA whose one certificate names every host the test gives. Start the program with `fake.env` (under
// --automation, which startApp passes) and its requests to those hosts land here, TLS checked as usual.
//
//   const fake = await startWebFake(['api.example.com', 'maps.example.net:8443']);
//   fake.route('GET', 'api.example.com', '/v1/items', { status: 200, json: { items: [] } });
//   fake.route('POST', 'api.example.com', '/v1/items', (req) => ({ status: 201, body: req.body }));
//   const app = await startApp({ env: fake.env });
//   ... fake.requests → [{ method, host, path, headers, body }]   (every request, routed or not)
//   await fake.close();
//
// Routes match host, method and path (the path without its query, or a RegExp against path and query);
// an unrouted request is answered 404 and recorded too. A reply is { status, headers, body | json } or a
// function of the recorded request returning one (it may be async).
import { createServer } from 'node:https';
import { readFileSync, rmSync } from 'node:fs';
import { makeCertificates } from './servers.mjs';

// "name" or "name:port" (443 when none) as [name, port].
const hostPort = (h) => {
  const m = /^(.*?)(?::(\d+))?$/.exec(h);
  return [m[1].toLowerCase(), Number(m[2] ?? 443)];
};

export async function startWebFake(hosts) {
  const list = hosts.map(hostPort);
  const certs = makeCertificates(list.map(([name]) => name));
  const routes = [];
  const requests = [];
  const waiters = new Set();

  const server = createServer({ cert: readFileSync(certs.cert), key: readFileSync(certs.key) }, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const bytes = Buffer.concat(chunks);
      const host = String(req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
      const recorded = { method: req.method, host, path: req.url, headers: { ...req.headers }, body: bytes.toString('utf8'), bytes };
      requests.push(recorded);
      for (const w of waiters) w();
      const bare = req.url.split('?')[0];
      const route = routes.find((r) => r.host === host && r.method === req.method &&
        (r.path instanceof RegExp ? r.path.test(req.url) : r.path === bare));
      let reply;
      try {
        reply = !route ? { status: 404, json: { error: `no route for ${req.method} ${host}${bare}` } }
          : typeof route.reply === 'function' ? await route.reply(recorded) : route.reply;
      } catch (e) {
        reply = { status: 500, body: String(e) };
      }
      const headers = { ...(reply.headers ?? {}) };
      let body = reply.body ?? '';
      if (reply.json !== undefined) {
        body = JSON.stringify(reply.json);
        headers['content-type'] ??= 'application/json';
      }
      res.writeHead(reply.status ?? 200, headers);
      res.end(body);
    });
  });
  await new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', res);
  });
  const { port } = server.address();
  const connectTo = (names) => names.map(hostPort).map(([name, p]) => `${name}:${p}:127.0.0.1:${port}`).join(',');

  return {
    port,
    ca: certs.ca,
    requests,
    // The program's environment: these hosts go to this fake, and its CA is trusted.
    env: { TOLV_TEST_CONNECT_TO: connectTo(hosts), TOLV_TEST_EXTRA_ROOT: certs.ca },
    // The routing value for further names, e.g. a host the certificate does not name.
    connectTo: (...more) => connectTo([...hosts, ...more]),
    route(method, host, path, reply) {
      routes.unshift({ method: method.toUpperCase(), host: host.toLowerCase(), path, reply });
    },
    // Resolves with the first recorded request that matches, waiting for it when needed.
    waitFor(match, ms = 60000) {
      return new Promise((res, rej) => {
        const check = () => {
          const hit = requests.find(match);
          if (!hit) return false;
          waiters.delete(check);
          clearTimeout(timer);
          res(hit);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          rej(new Error(`no matching request came to the web fake in ${ms} ms; it had: ${JSON.stringify(requests.map((r) => `${r.method} ${r.host}${r.path}`))}`));
        }, ms);
        waiters.add(check);
        check();
      });
    },
    async close() {
      server.closeAllConnections();
      await new Promise((res) => server.close(res));
      rmSync(certs.dir, { recursive: true, force: true });
    },
  };
}
