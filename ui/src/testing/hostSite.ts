// A site folder of its own on the loopback host, for tests that publish through the program's SFTP code.
import { randomUUID } from 'node:crypto';
import { commandsOn } from '../shell/commands';
import type { SettingsPatch } from '../store/settings';
import { createRunnerBridge, type RunnerBridge } from './runner';
import type { HostingServer } from './servers';
import type { ServicesFixture } from './services';

/** Settings that publish over SFTP to `public_html/<site>/photo-review` on `host`, its pages served at `web`. */
export function siteOn(host: HostingServer, web = host.webUrl): { site: string; settings: SettingsPatch } {
  const site = `site-${randomUUID().slice(0, 8)}`;
  return {
    site,
    settings: {
      sftpHost: host.host,
      sftpPort: host.sshPort,
      sftpUsername: host.user,
      hostProtocol: 'sftp',
      sftpBasePath: `public_html/${site}/photo-review`,
      snapshotBaseUrl: `${web}/${site}/photo-review/`,
    },
  };
}

/** `commands` on the command runner and the rest on the fixture's own SQL, with the host's password stored. */
export async function hostingRunner(fx: ServicesFixture, host: HostingServer, commands: string[], session = false): Promise<RunnerBridge> {
  const runner = createRunnerBridge({ commands, fallback: fx.sql.bridge, session });
  fx.store.ipc.setIpcBridge(runner);
  await commandsOn(runner).secretSet({ key: 'sftp_password', value: host.password });
  return runner;
}
