// A Snapshot folder on the host fake (optionally on disk), ready hosting settings and a real store
// behind the SQL fake, with the publishing modules loaded fresh.

import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../../testing/services';
import type { SqlValue } from '../../store/db';
import type { SettingsPatch } from '../../store/settings';
import { createHostFake, type HostFake } from './hostFake';

export const BASE = 'public_html/photo-review';
export const BASE_URL = 'https://example.com/photo-review';

export const READY: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  sftpPort: 22,
  hostProtocol: 'sftp',
  sftpBasePath: BASE,
  snapshotBaseUrl: BASE_URL + '/',
  fromName: 'Ann Lindqvist',
};

export const AUDIT = {
  auditedAt: '2026-11-02T15:00:00.000Z',
  summary: 'Your room looks dark & the menu photos are borrowed.',
  shotIdeas: ['The bar at golden hour', 'Hands plating the special'],
  findings: [
    { check: 'quality', severity: 'low', observation: 'Some photos are soft.' },
    { check: 'hero', severity: 'high', observation: 'The first photo is a <stock> skyline.' },
    { check: 'people', severity: 'none', observation: 'Fine.' },
    { check: 'custom-check', severity: 'medium', observation: 'Menu shots are borrowed.' },
  ],
  shootIdea: 'An evening shoot of the dining room.',
  quickWin: 'Swap the hero photo for one of your own.',
};

export interface SnapshotFixture {
  fx: ServicesFixture;
  host: HostFake;
  addLead(columns?: Record<string, SqlValue>): Promise<string>;
  text(path: string): string | undefined;
  setting(key: string): Promise<unknown>;
  modules: {
    snapshots: typeof import('../snapshots');
    tracker: typeof import('../tracker');
    brief: typeof import('../brief');
    leads: typeof import('../../leads');
  };
}

let counter = 0;

export async function snapshotFixture(
  options: { settings?: SettingsPatch; root?: string; commands?: ServicesOptions['commands'] } = {},
  secrets: ServicesOptions['secrets'] = { claude_api_key: 'sk-ant-test-key' },
): Promise<SnapshotFixture> {
  const host = createHostFake({ root: options.root });
  const fx = await servicesFixture({ commands: { ...host.commands, ...options.commands }, settings: { ...READY, ...options.settings }, secrets });
  const modules = {
    snapshots: await import('../snapshots'),
    tracker: await import('../tracker'),
    brief: await import('../brief'),
    leads: await import('../../leads'),
  };
  return {
    fx,
    host,
    modules,
    async addLead(columns = {}) {
      counter += 1;
      const row: Record<string, SqlValue> = {
        id: `lead${counter}`,
        name: `Lead ${counter}`,
        status: 'sent',
        created_at: '2026-11-01T00:00:00.000Z',
        updated_at: '2026-11-01T00:00:00.000Z',
        ...columns,
      };
      const keys = Object.keys(row);
      await fx.handle.execute(
        `INSERT INTO leads (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
        keys.map((k) => row[k]),
      );
      return String(row.id);
    },
    text: (path) => host.files.get(`${BASE}/${path}`)?.toString('utf8'),
    async setting(key) {
      const rows = await fx.handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [key]);
      return rows.length ? JSON.parse(rows[0].value) : undefined;
    },
  };
}
