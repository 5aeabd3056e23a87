// What the user typed and did not save, left behind at the smallest window in both themes: a setup step left by
// Next, a Settings panel left for another with Save lit, and a queue draft left through its Open lead. Each
// comes back with what was typed, in the page and in the database. Then every editor with a Save of its own
// (a contract, a call note, a proposal's opening note, a reply) and the queue's Skip and Previous, left and
// come back to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appSetting, appSql, eventually, runSql, saveAppSettings, startApp } from './harness.mjs';
import { choose, field, openPage, openSettings, press, shoot, text, type } from './ui.mjs';

const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const SMALLEST = { width: 980, height: 640 };

const TYPED = [
  ['SMTP server', 'mail.lumen-studio.test'],
  ['Username', 'mara@lumen-studio.test'],
  ['From name', 'Mara Lumen'],
  ['From email', 'mara@lumen-studio.test'],
];
const values = (app) =>
  Promise.all(TYPED.map(async ([label]) => [label, await (await field(app, label)).getAttribute('value')])).then(Object.fromEntries);
// The panel's fields read as typed once it has loaded again.
const shownAgain = (app, what) =>
  eventually(async () => JSON.stringify(await values(app)) === JSON.stringify(Object.fromEntries(TYPED)), what, 30000);
const title = (app) => text(app, '.card .card-head h2');

for (const [theme, env] of THEMES) {
  test(`typed work survives leaving it (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await app.waitFor('.side .nav-item');
      await app.driver.manage().window().setRect(SMALLEST);
      await eventually(async () => (await app.script('return window.innerWidth')) <= SMALLEST.width, 'the window to shrink');

      // The setup guide, step 3 on a fresh profile: Custom, then the fields, then Next without Save.
      await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the guide');
      await app.script(`[...document.querySelectorAll('.step-list .step')][2].click()`);
      await eventually(async () => (await title(app)) === '3. Sending mailbox', 'step 3');
      await choose(app, 'Email provider', 'custom');
      for (const [label, value] of TYPED) await type(app, label, value);
      await shoot(app, `typed-setup-step-${theme}`, { top: true });
      await press(app, 'Next');
      await eventually(async () => (await title(app)) === '4. Domain health', 'step 4 after Next');
      assert.equal(await appSetting(app, 'fromEmail'), 'mara@lumen-studio.test');
      assert.equal(await appSetting(app, 'providerId'), 'custom');
      await press(app, 'Back');
      await eventually(async () => (await title(app)) === '3. Sending mailbox', 'step 3 after Back');
      await shownAgain(app, 'the typed step after Next and Back');
      assert.equal(await (await field(app, 'Email provider', 'select')).getAttribute('value'), 'custom');
      await shoot(app, `typed-setup-back-${theme}`, { top: true });

      // Settings: the From name changed, another panel opened with Save lit, then Sending again.
      await openSettings(app, 'Sending');
      await shownAgain(app, 'the sending panel in Settings');
      await type(app, 'From name', 'Mara Lumen Studio');
      await openSettings(app, 'Inbox');
      await openSettings(app, 'Sending');
      await eventually(async () => (await (await field(app, 'From name')).getAttribute('value')) === 'Mara Lumen Studio', 'the changed From name');
      assert.equal(await appSetting(app, 'fromName'), 'Mara Lumen Studio');
      await shoot(app, `typed-settings-${theme}`, { top: true });

      // The queue: a draft edited, left through Open lead, opened again.
      await saveAppSettings(app, { setupDismissed: true, setupDone: { claude: true, home: true, sending: true, domain: true } });
      const at = new Date().toISOString();
      await runSql(app, [
        ["INSERT INTO leads (id, name, email, status, audit, tags, created_at, updated_at) VALUES ('l1', 'Crumb Bakery', 'owner@crumb.test', 'drafted', '{}', '[]', $1, $1)", [at]],
        [
          "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step, reader) VALUES ('d1', 'l1', 'Morning light', $1, 'Morning light', $1, 'pending', $2, 0, '')",
          ['Your trays deserve window light.\n\n{{snapshot}}', at],
        ],
      ]);
      await app.driver.navigate().refresh();
      await openPage(app, 'Approval queue');
      // Typed again while the page's first reads still render: WebDriver's clear sends no input event, so a
      // render after it puts the old subject back in front of the typing.
      await eventually(async () => {
        const subject = await app.waitFor('.main input[type=text]');
        await subject.clear();
        await subject.sendKeys('Window light for Crumb');
        return (await subject.getAttribute('value')) === 'Window light for Crumb';
      }, 'the typed subject');
      const body = await app.waitFor('.main textarea');
      await body.sendKeys(' P.S. I shoot before you open.');
      await press(app, 'Open lead');
      await eventually(async () => (await text(app, '.page h1')) === 'Crumb Bakery', 'the lead page');
      const [row] = await appSql(app, 'select', "SELECT subject, body FROM drafts WHERE id = 'd1'");
      assert.equal(row.subject, 'Window light for Crumb');
      assert.ok(row.body.endsWith('P.S. I shoot before you open.'), row.body);
      await openPage(app, 'Approval queue');
      await eventually(async () => (await (await app.waitFor('.main input[type=text]')).getAttribute('value')) === 'Window light for Crumb', 'the kept subject');
      assert.ok((await (await app.waitFor('.main textarea')).getAttribute('value')).endsWith('P.S. I shoot before you open.'));
      await shoot(app, `typed-queue-${theme}`, { top: true });
    } finally {
      await app.quit();
    }
  });
}

// The value of the first field the selector finds, or '' while there is none.
const valueOf = (app, css) => app.script(`return document.querySelector(arguments[0])?.value ?? ''`, css);
// Types at the end of what the field holds, as a user adding a line does.
async function addTo(app, css, words) {
  const el = await app.waitFor(css);
  await app.script('arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus()', el);
  await el.sendKeys(words);
  await eventually(async () => (await el.getAttribute('value')).endsWith(words), `"${words}" in ${css}`);
}
async function openRow(app, page, css, name) {
  await openPage(app, page);
  await eventually(
    () => app.script(`const r = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1])); if (r) r.click(); return !!r;`, css, name),
    `the row of ${name}`,
  );
  await eventually(async () => (await text(app, '.page h1')) === name, `the page of ${name}`);
}

test('every editor with a Save of its own, and the queue, keep what was typed when left', async () => {
  const app = await startApp();
  try {
    await app.waitFor('.side .nav-item');
    await app.driver.manage().window().setRect(SMALLEST);
    await saveAppSettings(app, { setupDismissed: true, setupDone: { claude: true, home: true, sending: true, domain: true }, fromName: 'Mara Lumen', fromEmail: 'mara@lumen.test', postalAddress: '1 Main St, Denver, CO' });
    const at = new Date().toISOString();
    const lead = (id, name) => [
      "INSERT INTO leads (id, name, email, status, audit, tags, created_at, updated_at) VALUES ($1, $2, $3, 'drafted', '{}', '[]', $4, $4)",
      [id, name, `owner@${id}.test`, at],
    ];
    const draft = (id, leadId, body) => [
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step, reader) VALUES ($1, $2, 'Morning light', $3, 'Morning light', $3, 'pending', $4, 0, '')",
      [id, leadId, body, at],
    ];
    await runSql(app, [
      lead('crumb', 'Crumb Bakery'),
      lead('dock', 'Dock Diner'),
      draft('d1', 'crumb', 'Your trays deserve window light.\n\n{{snapshot}}'),
      draft('d2', 'dock', 'Your plates deserve window light.\n\n{{snapshot}}'),
      [
        "INSERT INTO replies (id, lead_id, message_id, from_email, from_name, subject, received_at, body, kind, summary, next_step, handled, created_at, draft_subject, draft_body) VALUES ('r1', 'crumb', 'q1@crumb.test', 'owner@crumb.test', 'Ann', 'Re: Morning light', $1, 'How long would it take?', 'question', 'Asks how long.', 'Answer.', 0, $1, 'Re: Morning light', 'About two hours, before you open.')",
        [at],
      ],
      ["INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada Lovelace', 'ada@example.org', $1, $1)", [at]],
      ["INSERT INTO projects (id, client_id, title, slug, status, created_at, updated_at) VALUES ('p1', 'c1', 'Spring gala', 'spring-gala', 'booked', $1, $1)", [at]],
    ]);
    await app.driver.navigate().refresh();
    await app.waitFor('.side .nav-item');
    const PS = ' P.S. I shoot before you open.';

    // Settings → Contracts → Edit: a line added, then another panel, then Contracts again.
    await openSettings(app, 'Contracts');
    await press(app, 'Edit');
    await addTo(app, '.contract-editor textarea', '\nDrone shots need a day of notice.');
    await openSettings(app, 'Sending');
    await openSettings(app, 'Contracts');
    await eventually(async () => (await valueOf(app, '.contract-editor textarea')).endsWith('Drone shots need a day of notice.'), 'the contract as typed');
    await shoot(app, 'typed-contract', { css: '.contract-editor textarea', block: 'center' });

    // A lead's call note, then Today, then the lead again.
    await openRow(app, 'Leads', '.page tr.click', 'Crumb Bakery');
    await press(app, 'Log a call or note');
    await type(app, 'What was said', 'Ann called: they moved it to the 20th, same room.', 'textarea');
    await openPage(app, 'Today');
    await openRow(app, 'Leads', '.page tr.click', 'Crumb Bakery');
    await eventually(async () => (await (await field(app, 'What was said', 'textarea')).getAttribute('value')) === 'Ann called: they moved it to the 20th, same room.', 'the call note as typed');
    await shoot(app, 'typed-call-note', { section: 'Calls and notes' });

    // A project's New proposal with an opening note, then Today, then the project again.
    await openRow(app, 'Clients', 'table.projects .row-link', 'Spring gala');
    await press(app, 'New proposal');
    await type(app, 'Opening note', 'Thanks for having me at the gala.', 'textarea');
    await openPage(app, 'Today');
    await openRow(app, 'Clients', 'table.projects .row-link', 'Spring gala');
    await eventually(async () => (await valueOf(app, '.proposal-editor textarea')) === 'Thanks for having me at the gala.', 'the opening note as typed');
    await shoot(app, 'typed-proposal', { section: 'Proposal and contract' });

    // Replies → Open your reply, a P.S. added, then Today, then Replies again.
    await openPage(app, 'Replies');
    await eventually(
      () => app.script(`const b = [...document.querySelectorAll('.finding.reply button')].find((x) => x.textContent.trim() === 'Open your reply'); if (b) b.click(); return !!b;`),
      'Open your reply',
    );
    await addTo(app, '.finding.reply textarea', PS);
    await openPage(app, 'Today');
    await openPage(app, 'Replies');
    await eventually(async () => (await valueOf(app, '.finding.reply textarea')).endsWith(PS), 'the reply as typed');
    await shoot(app, 'typed-reply', { css: '.finding.reply textarea', block: 'center' });

    // The queue: the first draft edited, Skip, the second edited, Previous, Skip.
    await openPage(app, 'Approval queue');
    await addTo(app, '.main textarea', PS);
    await press(app, 'Skip →');
    await eventually(async () => (await valueOf(app, '.main textarea')).startsWith('Your plates'), 'the second draft');
    await addTo(app, '.main textarea', ' P.S. Plates at noon.');
    await press(app, '← Previous');
    await eventually(async () => (await valueOf(app, '.main textarea')).endsWith(PS), 'the first draft with its P.S.');
    await press(app, 'Skip →');
    await eventually(async () => (await valueOf(app, '.main textarea')).endsWith(' P.S. Plates at noon.'), 'the second draft with its P.S.');
    await shoot(app, 'typed-queue-skip', { top: true });
    const rows = await appSql(app, 'select', 'SELECT id, body FROM drafts ORDER BY id');
    assert.ok(rows[0].body.endsWith(PS) && rows[1].body.endsWith(' P.S. Plates at noon.'), JSON.stringify(rows));
  } finally {
    await app.quit();
  }
});
