// The website audit's test fixture: the services fixture with a Claude key, the audit module loaded fresh,
// the decoder stand-in in place of the web view's canvas, and lead rows written straight in.

import { insertRow } from '../../testing/rows';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../../testing/services';
import { CLAUDE_KEY } from './claude';
import { recordingDecoder } from './images';

export interface AuditFixture {
  fx: ServicesFixture;
  http: ServicesFixture['http'];
  audit: typeof import('../audit');
  getLead: typeof import('../store').getLead;
  decoder: ReturnType<typeof recordingDecoder>;
  /** Inserts a lead row; objects are stored as JSON, status "new" unless given. */
  insertLead(columns: Record<string, unknown>): Promise<string>;
  rows(sql: string, values?: string[]): Promise<Record<string, unknown>[]>;
  dispose(): void;
}

export async function auditFixture(options: ServicesOptions = {}): Promise<AuditFixture> {
  const fx = await servicesFixture({ ...options, secrets: { claude_api_key: CLAUDE_KEY, ...options.secrets } });
  const audit = await import('../audit');
  const { getLead } = await import('../store');
  const decoder = recordingDecoder();
  audit.setImageDecoder(decoder.decode);
  return {
    fx,
    http: fx.http,
    audit,
    getLead,
    decoder,
    async insertLead(columns) {
      const row: Record<string, unknown> = { status: 'new', created_at: '2026-12-01T00:00:00Z', updated_at: '2026-12-01T00:00:00Z', ...columns };
      await insertRow(fx.handle, 'leads', row);
      return String(row.id);
    },
    rows: (sql, values = []) => fx.handle.select<Record<string, unknown>>(sql, values),
    dispose() {
      audit.setImageDecoder(null);
      fx.dispose();
    },
  };
}
