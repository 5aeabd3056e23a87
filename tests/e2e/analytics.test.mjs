import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, By, eventually, runSql } from './harness.mjs';
import { sawToast, shoot } from './ui.mjs';

const DB = 'sqlite:tolvandreksa.db';
const DAY = 86400000;
const ago = (days, hours = 0) => new Date(Date.now() - days * DAY - hours * 3600000).toISOString();


async function select(app, query, values = []) {
  const answer = await app.invoke('plugin:sql|select', { db: DB, query, values });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value;
}

const insert = (table, row) => {
  const keys = Object.keys(row);
  return [`INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => row[k])];
};

/**
 * 40 leads found in the last 20 days, 30 of them pitched; the 10 with a priority gap near home and 5 of the
 * others replied, odd ones to the pitch and even ones after the first follow-up. One more lead pitched 60
 * days ago, five archived records (and one unreadable), 52 sends with 2 bounces, and $12.856 of AI spend.
 */
function seedStatements() {
  const out = [];
  const audit = JSON.stringify({ findings: [{ check: 'hero', severity: 'high' }] });
  let reply = 0;
  const addReply = (leadId, kind, at) => out.push(insert('replies', { id: `r${++reply}`, lead_id: leadId, message_id: `<r${reply}@x>`, kind, received_at: at, created_at: at }));
  let send = 0;
  const addSend = (leadId, at) => out.push(insert('sends', { id: `s${++send}`, lead_id: leadId, to_email: 'owner@example.com', subject: 'Photos', sent_at: at }));
  for (let i = 0; i < 41; i++) {
    const id = `lead${i}`;
    const old = i === 40;
    const pitched = i < 30 || old;
    const near = i < 10;
    const industry = i % 3 === 0 ? 'Cafes' : i % 3 === 1 ? 'Bakeries' : 'Florists';
    const created = old ? ago(60) : ago(20 - (i % 15));
    out.push(insert('leads', {
      id,
      name: `Business ${i}`,
      address: `${i} Mill Ave, ${i % 2 ? 'Tempe, AZ 85281' : 'Denver, CO, USA'}`,
      industry,
      distance_km: near ? 5 : 60,
      stage: near ? 'new' : 'established',
      status: i === 3 ? 'call' : pitched ? 'sent' : 'audited',
      score: 50,
      tags: JSON.stringify([
        ...(near ? [{ group: 'gap', value: 'Hero', severity: 'high' }] : [{ group: 'gap', value: 'Stock', severity: 'low' }]),
        ...(i % 4 === 0 ? [{ group: 'signal', value: 'Just opened', trigger: true }] : []),
      ]),
      audit,
      snapshot_slug: `slug${i}`,
      created_at: created,
      updated_at: created,
      sent_at: pitched ? (old ? ago(59) : ago(14 - (i % 10))) : null,
    }));
    if (!pitched) continue;
    const first = old ? 59 : 14 - (i % 10);
    addSend(id, ago(first));
    if (i % 2 === 0) addSend(id, ago(first - 1));
    if (i % 6 === 0) addSend(id, ago(first - 2));
    if (i < 5) out.push(insert('snapshot_views', { slug: `slug${i}`, opens: 2 }));
    // The ten near leads and five others answer, some after the pitch and some after the follow-up.
    if (near || (i >= 20 && i < 25)) addReply(id, i % 3 ? 'interested' : 'question', ago(first, i % 2 === 0 ? -30 : -2));
  }
  // Two of the 52 e-mails bounced.
  addReply('lead29', 'bounce', ago(2));
  addReply('lead28', 'bounce', ago(2));
  out.push(insert('usage', { id: 'u1', at: ago(2), kind: 'audit', cost_usd: 12.4 }));
  out.push(insert('usage', { id: 'u2', at: ago(2), kind: 'draft', cost_usd: 0.456 }));
  for (let k = 0; k < 5; k++) {
    const at = ago(25);
    out.push(insert('lead_history', { created_at: at, data: JSON.stringify({ createdAt: at, sentAt: null, industry: 'Archived', stage: 'unknown', state: 'AZ', distMi: null, signals: ['No signal (map search)'], gaps: [], highGap: false, score: null, audited: false, sent: false, viewed: false, replied: false, positive: false, answered: false, call: false, client: false, bounced: false, unsubscribed: false }) }));
  }
  out.push(insert('lead_history', { created_at: ago(25), data: '{broken' }));
  return out;
}

async function figure(app, label) {
  return app.script(
    `const c = [...document.querySelectorAll('.stat')].find((s) => s.querySelector('span')?.textContent === arguments[0]);
     return c ? [...c.children].map((x) => x.textContent) : null;`,
    label,
  );
}

async function sectionRows(app, title, css = 'tr') {
  return app.script(
    `const s = [...document.querySelectorAll('section.card')].find((x) => x.querySelector('h2')?.textContent.startsWith(arguments[0]));
     return s ? [...s.querySelectorAll(arguments[1])].map((r) => [...r.children].map((c) => c.textContent.trim())) : null;`,
    title,
    css,
  );
}

// The page marks itself busy until every figure of the period picked is in.
const allCounted = (app, what) => eventually(() => app.script(`return document.querySelector('.stack[aria-busy="false"]') !== null && !document.querySelector('[aria-busy="true"]')`), what);

async function sectionText(app, title) {
  return app.script(
    `return [...document.querySelectorAll('section.card')].find((x) => x.querySelector('h2')?.textContent.startsWith(arguments[0]))?.textContent ?? null;`,
    title,
  );
}

async function clickButton(app, label, within = 'body') {
  const clicked = await app.script(
    `const b = [...document.querySelector(arguments[1]).querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false;
     b.click();
     return true;`,
    label,
    within,
  );
  assert.equal(clicked, true, `button ${label}`);
}

async function openAnalytics(app) {
  await app.waitFor('.side .nav-item');
  await runSql(app, seedStatements());
  await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='Analytics']]`)).click();
  await eventually(async () => (await figure(app, 'Pitched'))?.[2] === '46 found', 'the figures');
  await eventually(() => app.script(`return !document.body.innerText.includes('Counting…')`), 'the breakdowns');
}

test('the Analytics page on a seeded database: figures, breakdowns, spend, sending, threads, periods and re-scoring', async () => {
  const app = await startApp();
  try {
    await openAnalytics(app);
    // 90 days: 40 recent leads, the one pitched 60 days ago and five archived records (the broken one is left out).
    assert.deepEqual(await figure(app, 'Pitched'), ['Pitched', '31', '46 found']);
    assert.deepEqual(await figure(app, 'Reply rate'), ['Reply rate', '48%', '15 replied']);
    assert.deepEqual(await figure(app, 'Interested'), ['Interested', '48%', '15 leads · 1 calls booked']);
    assert.deepEqual(await figure(app, 'Claude per reply'), ['Claude per reply', '$0.86', '$13 spent in total']);
    // The near leads all replied: 10 of 10 against 15 of 31 overall.
    assert.equal(
      await app.script(`return document.querySelector('.notice.success')?.textContent ?? '';`),
      'Working best so far: Gap "Hero" replies at 2.1× your average (10 of 10 pitched).',
    );

    const funnel = (await sectionRows(app, 'Funnel')).map((r) => [r[0], r[2], r[3]]);
    assert.deepEqual(funnel, [
      ['Found', '46', ''],
      ['Audited', '41', '89%'],
      ['Pitched', '31', '76%'],
      ['Opened Snapshot', '5', '16%'],
      ['Replied', '15', '300%'],
      ['Interested', '15', '100%'],
      ['Sent shoot brief', '0', '0%'],
      ['Call booked', '1', '–'],
      ['Became a client', '0', '0%'],
    ]);

    const breakdowns = {
      Signal: ['Signal', 'No signal (map search)'],
      Gap: ['Gap', 'Stock'],
      Score: ['Score', '45 to 69'],
      Stage: ['Stage', 'Established'],
      Industry: ['Industry', 'Bakeries'],
      State: ['State', 'CO'],
      Distance: ['Distance', '30 mi or more'],
    };
    for (const [label, [head, firstRow]] of Object.entries(breakdowns)) {
      await clickButton(app, label, '.seg[aria-label="Breakdown"]');
      await eventually(async () => (await sectionRows(app, 'What gets replies', 'thead tr'))?.[0]?.[0] === head, `the ${label} breakdown`);
      const rows = await sectionRows(app, 'What gets replies', 'tbody tr');
      assert.equal(rows[0][0], firstRow, label);
      assert.equal(rows[0].length, 7, label);
      if (label === 'State') assert.deepEqual(rows.map((r) => r[0]).sort(), ['AZ', 'CO']);
    }
    await clickButton(app, 'Signal', '.seg[aria-label="Breakdown"]');

    assert.deepEqual(await sectionRows(app, 'Spend', 'table tr'), [['Audits', '', '$12'], ['Pitch drafts', '', '$0.46']]);
    assert.equal((await figure(app, 'Per pitch sent'))[1], '$0.41');

    const delivery = await sectionRows(app, 'Deliverability', 'tr');
    assert.deepEqual(delivery, [['Emails sent', '52'], ['Bounced', '2 · 4% ● Watch this'], ['Unsubscribed', '0 · 0% ● Healthy']]);
    assert.match(await sectionText(app, 'Deliverability'), /Bounces above 2% can push your mail into spam folders\./);

    const steps = await sectionRows(app, 'Which email got the reply', 'tbody tr');
    assert.deepEqual(steps, [
      ['Pitch', '31', '7 · 23%'],
      ['Follow-up 1', '16', '8 · 50%'],
      ['Follow-up 2', '5', '0 · 0%'],
      ['Whole thread', '31', '15 · 48%'],
    ]);

    await shoot(app, 'analytics-light', { top: true });
    await shoot(app, 'analytics-light-2', { section: 'What gets replies' });
    await shoot(app, 'analytics-light-3', { section: 'Score tuning' });

    // The period switch: 30 days leaves out the lead first pitched 60 days ago; all time keeps everything.
    // Each period's figures are read once the page says they are all in: All time and 90 days both pitch 31.
    await clickButton(app, '30 days', '.seg[aria-label="Period"]');
    await allCounted(app, 'the 30-day figures');
    assert.deepEqual((await figure(app, 'Pitched')).slice(1), ['30', '45 found']);
    await clickButton(app, 'All time', '.seg[aria-label="Period"]');
    await allCounted(app, 'the all-time figures');
    assert.equal((await figure(app, 'Pitched'))[1], '31');
    await clickButton(app, '90 days', '.seg[aria-label="Period"]');
    await allCounted(app, 'the 90-day figures and breakdowns');
    assert.equal((await figure(app, 'Pitched'))[1], '31');
    assert.ok(!(await app.script(`return document.body.innerText.includes('Counting…')`)), 'the breakdowns are counted');

    // Re-scoring with the suggested weights changes the stored scores.
    const tuning = await sectionRows(app, 'Score tuning', 'tbody tr');
    assert.deepEqual(tuning.map((r) => r[0]), ['Gap size', 'Stage and signals', 'Distance']);
    assert.ok(tuning.some((r) => r[2] !== r[3]), 'a weight moves');
    const before = await select(app, 'SELECT id, score FROM leads ORDER BY id');
    await clickButton(app, 'Use these weights and re-score');
    const toast = await sawToast(app, /^New weights saved\. (\d+) lead scores changed\.$/, 'of the new weights');
    const changedCount = Number(/(\d+) lead scores/.exec(toast)[1]);
    const after = await select(app, 'SELECT id, score FROM leads ORDER BY id');
    const changed = after.filter((r, i) => r.score !== before[i].score).length;
    assert.ok(changed > 0);
    assert.equal(changedCount, changed);
    const weights = await select(app, "SELECT key, value FROM settings WHERE key IN ('weightGap', 'weightStage', 'weightDistance') ORDER BY key");
    assert.deepEqual(weights.map((w) => [w.key, JSON.parse(w.value)]), [['weightDistance', Number(tuning[2][3])], ['weightGap', Number(tuning[0][3])], ['weightStage', Number(tuning[1][3])]]);
    await eventually(async () => /Last tuned [A-Z][a-z]{2} \d{1,2}, \d{4}\./.test(await sectionText(app, 'Score tuning')), 'the tuned date');
  } finally {
    await app.quit();
  }
});

test('the Analytics page in the dark theme', async () => {
  const app = await startApp({ env: { GTK_THEME: 'Adwaita:dark' } });
  try {
    await openAnalytics(app);
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await shoot(app, 'analytics-dark', { top: true });
    await shoot(app, 'analytics-dark-2', { section: 'What gets replies' });
    await shoot(app, 'analytics-dark-3', { section: 'Score tuning' });
  } finally {
    await app.quit();
  }
});
