import { afterEach, describe, expect, it } from 'vitest';
import type { ServicesOptions } from '../../testing/services';
import { auditFixture, type AuditFixture } from '../testing/audit';
import { BATCHES, CLAUDE_KEY, claudeMessage } from '../testing/claude';

const GEMINI = /^https:\/\/generativelanguage\.googleapis\.com\/v1beta\/models\/[^/]+:generateContent$/;
const GEMINI_KEY = 'AIzaTest000000000000fakegeminikey';
const RESULTS = (id: string) => `${BATCHES}/${id}/results`;

let af: AuditFixture | null = null;
afterEach(() => {
  af?.dispose();
  af = null;
});

async function setup(options: ServicesOptions = {}) {
  af = await auditFixture(options);
  const { fx, insertLead } = af;
  const lead = (id: string, website = '') => insertLead({ id, name: `Lead ${id}`, website, created_at: 'x', updated_at: 'x' });
  const job = async (id: string, leadIds: string[], createdAt = '2026-12-01T00:00:00Z') => {
    await fx.handle.execute("INSERT INTO batch_jobs (id, kind, created_at, total, status) VALUES ($1, 'audit', $2, $3, 'in_progress')", [id, createdAt, leadIds.length]);
    for (const l of leadIds) {
      await fx.handle.execute("INSERT INTO batch_items (id, batch_id, lead_id, facts, emails) VALUES ($1, $2, $3, '{\"reachable\":true}', '[\"ann@site.com\"]')", [`${id}-${l}`, id, l]);
    }
  };
  return { ...af, batch: af.audit, lead, job };
}

const REVIEW = {
  stage: 'established',
  findings: [{ check: 'hero', severity: 'high', observation: 'Dark.', evidence: 'Screenshot', confidence: 0.9, pitchable: true }],
  quick_win: 'x',
  summary: 'y',
  owner_name: 'Ann',
  shoot_idea: 'z',
  shot_ideas: ['a'],
};
const line = (customId: string, result: Record<string, unknown>) => JSON.stringify({ custom_id: customId, result });
const succeeded = (customId: string, extra: Record<string, unknown> = {}) =>
  line(customId, { type: 'succeeded', message: claudeMessage(JSON.stringify(REVIEW), extra) });
const ended = (id: string) => ({ body: { id, type: 'message_batch', processing_status: 'ended', results_url: RESULTS(id) } });

describe('queueBatchAudits', () => {
  it('audits at once with another AI company and queues nothing', async () => {
    const { batch, http, lead, getLead } = await setup({ settings: { aiProvider: 'gemini' }, secrets: { gemini_api_key: GEMINI_KEY } });
    await lead('A');
    await lead('B');
    http.on('POST', GEMINI, {
      body: { candidates: [{ content: { role: 'model', parts: [{ text: '{"website": null, "email": null}' }] }, finishReason: 'STOP' }], usageMetadata: {} },
    });
    const seen: string[] = [];
    const result = await batch.queueBatchAudits([{ id: 'A', name: 'Lead A' }, { id: 'B', name: 'Lead B' }, { id: 'Z', name: 'Gone' }], (p) => seen.push(p.current));
    expect(result).toEqual({ queued: 0, finished: 2, errors: ['Gone: Lead not found.'] });
    expect(seen).toEqual(['Lead A', 'Lead B', 'Gone', '']);
    expect((await getLead('A'))?.status).toBe('audited');
    expect(http.requests.some((r) => r.url.includes('anthropic'))).toBe(false);
  });

  it('splits a set over the bounds into batches, each its own job with its items, and finishes site-less leads at once', async () => {
    const { batch, http, lead, rows } = await setup();
    for (const id of ['A', 'B', 'C']) await lead(id, `https://${id.toLowerCase()}.example.net/`);
    await lead('N');
    for (const id of ['a', 'b', 'c']) http.on('GET', `https://${id}.example.net/`, { body: `<title>${id}</title><img src="/p.jpg"> owner@${id}.example.net` });
    // The site-less lead's website search answers nothing.
    http.on('POST', 'https://api.anthropic.com/v1/messages', { body: claudeMessage('{"website": null}') });
    let n = 0;
    http.on('POST', BATCHES, () => ({ body: { id: `msgbatch_${++n}`, type: 'message_batch', processing_status: 'in_progress' } }));

    const leads = ['A', 'N', 'B', 'C'].map((id) => ({ id, name: `Lead ${id}` }));
    const result = await batch.queueBatchAudits(leads, () => {}, { maxBytes: 1_000_000, maxRequests: 2 });
    expect(result).toEqual({ queued: 3, finished: 1, errors: [] });

    const posts = http.requestsTo('POST', BATCHES).map((r) => r.json<{ requests: { custom_id: string; params: { max_tokens: number; system: unknown[] } }[] }>());
    expect(posts.map((p) => p.requests.map((r) => r.custom_id))).toEqual([['A', 'B'], ['C']]);
    expect(posts[0].requests[0].params.max_tokens).toBe(6000);
    expect(http.requestsTo('POST', BATCHES)[0].headers['x-api-key']).toBe(CLAUDE_KEY);
    expect(await rows('SELECT id, total, status FROM batch_jobs ORDER BY id')).toEqual([
      { id: 'msgbatch_1', total: 2, status: 'in_progress' },
      { id: 'msgbatch_2', total: 1, status: 'in_progress' },
    ]);
    const items = await rows('SELECT batch_id, lead_id, emails FROM batch_items ORDER BY lead_id');
    expect(items).toEqual([
      { batch_id: 'msgbatch_1', lead_id: 'A', emails: '["owner@a.example.net"]' },
      { batch_id: 'msgbatch_1', lead_id: 'B', emails: '["owner@b.example.net"]' },
      { batch_id: 'msgbatch_2', lead_id: 'C', emails: '["owner@c.example.net"]' },
    ]);
    expect([...(await batch.leadsInOpenBatches())].sort()).toEqual(['A', 'B', 'C']);
    expect((await batch.listOpenBatches()).map((b) => b.id)).toEqual(['msgbatch_1', 'msgbatch_2']);

  });

  it.each([
    ['under both bounds', [10, 10, 10], 100, 5, [3]],
    ['over the byte bound', [40, 40, 40], 100, 5, [2, 1]],
    ['over the request count', [1, 1, 1, 1, 1], 100, 2, [2, 2, 1]],
    ['one request larger than the bound goes alone', [10, 500, 10], 100, 5, [1, 1, 1]],
  ])('splits %s', async (_name, sizes, maxBytes, maxRequests, groups) => {
    const { splitBatches } = await import('./batch');
    const split = splitBatches(sizes.map((bytes) => ({ bytes })), maxBytes, maxRequests);
    expect(split.map((g) => g.length)).toEqual(groups);
    expect(split.flat().map((r) => r.bytes)).toEqual(sizes);
  });

  it("throws the provider's message when no batch could be sent", async () => {
    const { batch, http, lead, rows } = await setup();
    await lead('A', 'https://a.example.net/');
    http.on('GET', 'https://a.example.net/', { body: '<p>hi</p>' });
    http.on('POST', BATCHES, { status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: 'requests: too many items' } } });
    await expect(batch.queueBatchAudits([{ id: 'A', name: 'Lead A' }])).rejects.toThrow('requests: too many items');
    expect(await rows('SELECT * FROM batch_jobs')).toEqual([]);
  });
});

describe('collectBatchAudits', () => {
  it('stores finished audits, logs each at half price, names the failures and closes the job', async () => {
    const { batch, http, lead, job, rows, getLead } = await setup();
    for (const id of ['L1', 'L2', 'L4']) await lead(id);
    await job('b1', ['L1', 'L2', 'L3', 'L4']);
    http.on('GET', `${BATCHES}/b1`, ended('b1'));
    http.on('GET', RESULTS('b1'), {
      body: [
        succeeded('L1'),
        '',
        '{"custom_id": "L9", "result": {"type": "succ',
        succeeded('L2', { stop_reason: 'max_tokens' }),
        succeeded('L3'),
        succeeded('ghost'),
      ].join('\n'),
    });
    const result = await batch.collectBatchAudits();
    expect(result).toEqual({
      finished: 1,
      failed: 2,
      errors: ["Lead L2: Claude's answer was cut off before it finished.", 'Lead L4: No readable result came back for this lead; audit it again.'],
    });
    expect(await getLead('L1')).toMatchObject({ status: 'audited', email: 'ann@site.com', contactName: 'Ann', contactSource: 'Website' });
    expect((await getLead('L2'))?.status).toBe('new');
    const usage = await rows('SELECT kind, model, cost_usd FROM usage ORDER BY rowid');
    // Sonnet: 1000 in at $2 and 400 out at $10 per million is $0.006, halved.
    expect(usage.slice(0, 2)).toEqual([
      { kind: 'audit', model: 'claude-sonnet-5-5', cost_usd: 0.003 },
      { kind: 'audit', model: 'claude-sonnet-5-5', cost_usd: 0.003 },
    ]);
    expect(await rows('SELECT status FROM batch_jobs')).toEqual([{ status: 'done' }]);
    expect(await rows('SELECT * FROM batch_items')).toEqual([]);
  });

  it('names an answer without a findings list with the AI layer sentence and leaves its lead as it was', async () => {
    const { batch, http, lead, job, getLead } = await setup();
    await lead('L1');
    await job('b1', ['L1']);
    http.on('GET', `${BATCHES}/b1`, ended('b1'));
    http.on('GET', RESULTS('b1'), { body: line('L1', { type: 'succeeded', message: claudeMessage('{"error": "I cannot review this site."}') }) });
    const before = await getLead('L1');
    expect(await batch.collectBatchAudits()).toEqual({ finished: 0, failed: 1, errors: ["Lead L1: The AI's answer wasn't in the expected format. Try again."] });
    expect(await getLead('L1')).toEqual(before);
  });

  it('closes a job the provider no longer knows, keeps one whose results are unreadable, and skips one still running', async () => {
    const { batch, http, job, rows } = await setup();
    await job('gone', ['L1'], '2026-12-01T00:00:00Z');
    await job('cut', ['L2'], '2026-12-02T00:00:00Z');
    await job('busy', ['L3'], '2026-12-03T00:00:00Z');
    http.on('GET', `${BATCHES}/gone`, { status: 404, body: { type: 'error', error: { type: 'not_found_error', message: 'Not found' } } });
    http.on('GET', `${BATCHES}/cut`, ended('cut'));
    http.on('GET', RESULTS('cut'), { body: '{"custom_id": "L2", "result": {"type": "succeeded", "mess' });
    http.on('GET', `${BATCHES}/busy`, { body: { id: 'busy', processing_status: 'in_progress', results_url: null } });
    expect(await batch.collectBatchAudits()).toEqual({ finished: 0, failed: 0, errors: [] });
    expect(await rows('SELECT id, status FROM batch_jobs ORDER BY created_at')).toEqual([
      { id: 'gone', status: 'done' },
      { id: 'cut', status: 'in_progress' },
      { id: 'busy', status: 'in_progress' },
    ]);
    expect((await rows('SELECT lead_id FROM batch_items ORDER BY lead_id')).map((r) => r.lead_id)).toEqual(['L1', 'L2', 'L3']);

    await batch.collectBatchAudits();
    expect(http.requestsTo('GET', `${BATCHES}/gone`)).toHaveLength(1);
  });

  it('runs one collection for two calls at once', async () => {
    const { batch, http, job } = await setup();
    await job('b1', ['L1']);
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    http.on('GET', `${BATCHES}/b1`, { body: { id: 'b1', processing_status: 'in_progress' }, until: held });
    const first = batch.collectBatchAudits();
    const second = batch.collectBatchAudits();
    expect(second).toBe(first);
    release();
    await Promise.all([first, second]);
    expect(http.requestsTo('GET', `${BATCHES}/b1`)).toHaveLength(1);
  });

  it('needs the Claude key only when there is a job to collect', async () => {
    const { batch, fx, job } = await setup();
    await fx.secrets.commands.secret_delete({ key: 'claude_api_key' });
    expect(await batch.collectBatchAudits()).toEqual({ finished: 0, failed: 0, errors: [] });
    await job('b1', ['L1']);
    await expect(batch.collectBatchAudits()).rejects.toThrow('Add your Claude API key in Settings → AI Assistance first.');
  });
});
