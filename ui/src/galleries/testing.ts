// The galleries' tests on a fresh client store with the photo and hosting commands run natively against the
// loopback sshd. Call once at the top of a test file; the getters follow each test's fresh fixture.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { createRunnerBridge, realServers, type AllServers, type RunnerBridge } from '../testing';
import { clientsFixture, type ClientsFixture } from '../clients/testing/fixture';
import type { Settings } from '../store';
import { commandsOn } from '../shell/commands';

// The corpus files are the image fuzzer's seeds: one selector byte, then the JPEG.
export const corpusJpeg = readFileSync(resolve(import.meta.dirname, '../../../tests/galleries/image_corpus/s.jpg')).subarray(1);

export interface HostedGalleries {
  servers(): AllServers;
  fx(): ClientsFixture;
  bridge(): RunnerBridge;
  g(): typeof import('./index');
}

/**
 * One runner process answers all of a test's calls, as the app is one process (workers keep their buffers);
 * `session: false` starts one for each call. A process for each call cost several times the test's own work
 * on a loaded machine.
 */
export function hostedGalleries(settings: Partial<Settings> = {}, runner: { session?: boolean } = {}): HostedGalleries {
  let servers: AllServers;
  let fx: ClientsFixture;
  let bridge: RunnerBridge | undefined;
  let g: typeof import('./index');
  beforeAll(async () => {
    servers = await realServers();
  }, 120_000);
  beforeEach(async () => {
    bridge?.dispose();
    fx = await clientsFixture();
    bridge = createRunnerBridge({ trust: servers.ca, fallback: fx.fake.bridge, session: runner.session ?? true });
    const ipc = await import('../shell/ipc');
    ipc.setIpcBridge(bridge);
    const h = servers.hosting;
    const { saveSettings } = await import('../store/settings');
    await saveSettings({
      galleriesFolder: join(bridge.home, 'Pictures'),
      sftpHost: h.host,
      sftpPort: h.sshPort,
      sftpUsername: h.user,
      hostProtocol: 'sftp',
      sftpBasePath: 'public_html/photo-review',
      snapshotBaseUrl: `${h.webUrl}/photo-review`,
      businessName: 'Studio K',
      ...settings,
    });
    await commandsOn(ipc).secretSet({ key: 'sftp_password', value: h.password });
    g = await import('./index');
  }, 60_000);
  afterAll(() => {
    bridge?.dispose();
    fx?.fake.dispose();
  });
  return { servers: () => servers, fx: () => fx, bridge: () => bridge!, g: () => g };
}
