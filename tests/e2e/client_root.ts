// Lays out a client root as the program publishes it: the fixed files and one client page built with
// the page frame, whose form posts to the inbox address given (on another origin in the tests).
//
//   cd ui && npx vite-node ../tests/e2e/client_root.ts <folder> <inbox address>

import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { INBOX_POST_SCRIPT, pageShell } from '../../ui/src/publish/page';
import { studioFixedFiles } from '../../ui/src/publish/studio';
import { CLIENT_PAGE_SETTINGS } from './client_settings';

const [folder, inbox] = process.argv.slice(2);
if (!folder || !inbox) throw new Error('usage: client_root.ts <folder> <inbox address>');

const settings = CLIENT_PAGE_SETTINGS;

const body = `<h1>Tell us about your shoot</h1>
<p class="muted">A few words are enough; we answer within a day.</p>
<div class="card">
  <label for="name">Your name</label>
  <input type="text" id="name" value="Ann Example">
  <input type="text" id="website" class="hp" tabindex="-1" autocomplete="off">
  <div class="row" style="margin-top:12px"><button class="btn" id="send">Send</button><span class="spacer"></span><span class="pill" id="status">Not sent yet</span></div>
</div>`;

const script = `${INBOX_POST_SCRIPT}
document.getElementById("send").addEventListener("click", function () {
  var status = document.getElementById("status");
  tq(${JSON.stringify(inbox)}, "p-demo-0001", "inquire", { name: document.getElementById("name").value })
    .then(function () { status.textContent = "Sent"; status.className = "pill good"; })
    .catch(function (e) { status.textContent = "Not sent: " + e.message; status.className = "pill"; });
});`;

const files = [
  ...studioFixedFiles(),
  { path: 'p-demo-0001/index.html', html: pageShell(settings, { title: 'Your inquiry', body, script }) },
];
for (const f of files) {
  mkdirSync(dirname(join(folder, f.path)), { recursive: true });
  writeFileSync(join(folder, f.path), f.html);
}
chmodSync(join(folder, '_studio'), 0o777);
