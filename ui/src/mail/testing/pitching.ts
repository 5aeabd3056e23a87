// Drafting tests' fixture: the mail fixture with Claude answering by request kind (read from the
// request's system text), and audited leads written straight into the real SQLite.

import { MESSAGES, claudeAnswer, mailFixture, type MailFixture } from './fixture';
import { insertRow } from '../../testing/rows';
import type { ServicesOptions } from '../../testing/services';

export const KINDS: [string, (system: string) => boolean][] = [
  ['audience', (s) => s.startsWith('You read material about')],
  ['gear-strip', (s) => s.startsWith('Take every mention of camera gear')],
  ['gallery-pick', (s) => s.startsWith('Pick the one portfolio gallery')],
  ['humanize', (s) => s.startsWith('Revise one short email')],
  ['draft-revise', (s) => s.includes('edited a draft email by hand')],
  ['followup', (s) => s.includes('follow-up to a pitch that got no reply') || s.includes('last, very short note')],
  ['draft', (s) => s.includes('You write one short cold email')],
];

type Answer = unknown | Error;

export interface PitchFixture extends MailFixture {
  /** Answers per kind, used in order; the last keeps answering. An Error answers with a 400. */
  answer(kind: string, ...answers: Answer[]): void;
  /** The Claude requests, each with the kind its system text names. */
  calls(): { kind: string; model: string; max_tokens: number; system: string; content: string }[];
  insertLead(columns: Record<string, unknown>): Promise<string>;
  drafts(leadId: string): Promise<Record<string, any>[]>;
}

const kindOf = (system: string) => KINDS.find(([, test]) => test(system))?.[0] ?? 'other';
const systemOf = (body: any) => String(body?.system?.map?.((b: { text: string }) => b.text).join('\n') ?? body?.system ?? '');
const contentOf = (body: any) => {
  const c = body?.messages?.[0]?.content;
  return typeof c === 'string' ? c : Array.isArray(c) ? c.map((b: { text?: string }) => b.text ?? '').join('\n') : '';
};

export const localDay = (offset: number) => {
  const d = new Date(Date.now() + offset * 86400000);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
};

export const finding = (o: Record<string, unknown> = {}) => ({
  check: 'hero',
  severity: 'high',
  observation: 'The front page photo is a dark phone shot of the counter.',
  evidence: 'hero.jpg 640px',
  confidence: 0.9,
  pitchable: true,
  ...o,
});

export const auditWith = (o: Record<string, unknown> = {}) => ({
  stage: 'established',
  findings: [finding()],
  summary: 'A neighbourhood bakery with weak photos.',
  shootIdea: 'Morning bake with flour in the light.',
  shotIdeas: ['Baker pulling the first tray'],
  ownerName: 'Ana Ruiz',
  facts: { title: 'Corner Bakery', description: 'Bread since 1990', emails: [] },
  auditedAt: '2026-12-01T00:00:00Z',
  ...o,
});

export async function pitchFixture(options: ServicesOptions = {}): Promise<PitchFixture> {
  const fx = await mailFixture({ ...options, settings: { fromName: 'Mara Lumen', ...options.settings } });
  const script = new Map<string, { answers: Answer[]; used: number }>();
  fx.http.on('POST', MESSAGES, (req) => {
    const kind = kindOf(systemOf(req.json()));
    const s = script.get(kind);
    if (!s) return { status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: `no answer for ${kind}` } } };
    const a = s.answers[Math.min(s.used++, s.answers.length - 1)];
    if (a instanceof Error) return { status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: a.message } } };
    return claudeAnswer(typeof a === 'string' ? a : JSON.stringify(a));
  });
  return {
    ...fx,
    answer(kind, ...answers) {
      script.set(kind, { answers, used: 0 });
    },
    calls: () =>
      fx.http.requestsTo('POST', MESSAGES).map((r) => {
        const body = r.json<any>();
        const system = systemOf(body);
        return { kind: kindOf(system), model: body.model, max_tokens: body.max_tokens, system, content: contentOf(body) };
      }),
    async insertLead(columns) {
      const row: Record<string, unknown> = {
        name: 'Corner Bakery',
        address: '12 Main St, Denver, CO',
        industry: 'Bakery',
        status: 'audited',
        email: 'ana@corner.test',
        created_at: '2026-12-01T00:00:00Z',
        updated_at: '2026-12-01T00:00:00Z',
        ...columns,
      };
      await insertRow(fx.handle, 'leads', row);
      return String(row.id);
    },
    drafts: (leadId) => fx.handle.select('SELECT * FROM drafts WHERE lead_id = $1 ORDER BY created_at, rowid', [leadId]),
  };
}
