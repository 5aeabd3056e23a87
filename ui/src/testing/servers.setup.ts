// Vitest global setup: the real servers of tests/e2e/servers.mjs, started on the first test's request (so
// runs that need none pay nothing) and then shared by every file of the run; stopped when the run ends.
// Test files get the records through realServers() in ./servers.ts, which asks the small loopback
// control server below. A server that cannot start fails only the tests that ask for it.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { TestProject } from 'vitest/node';
import { startAllServers, stopAllServers, type AllServers } from '../../../tests/e2e/servers.mjs';

declare module 'vitest' {
  export interface ProvidedContext {
    serversControlPort: number;
  }
}

export default async function setup(project: TestProject) {
  let started: Promise<AllServers> | undefined;
  const control = createServer((_req, res) => {
    started ??= startAllServers();
    started.then(
      (servers) => res.end(JSON.stringify({ ok: true, servers })),
      (e: unknown) => res.end(JSON.stringify({ ok: false, error: e instanceof Error ? e.message : String(e) })),
    );
  });
  await new Promise<void>((resolve) => control.listen(0, '127.0.0.1', resolve));
  project.provide('serversControlPort', (control.address() as AddressInfo).port);
  return async () => {
    control.close();
    if (started) stopAllServers(await started.catch(() => undefined));
  };
}
