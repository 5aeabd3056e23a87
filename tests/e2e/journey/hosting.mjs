// Settings → Hosting filled in for the loopback host (sshd, with php -S serving its web folder) and its login tested.
import { eventually } from '../harness.mjs';
import { choose, openSettings, press, shoot, storeSecret, text, type } from '../ui.mjs';

const LOGGED_IN = 'Logged in and the Snapshot folder is reachable.';
const panel = "//*[contains(@class,'hosting-panel')]";

export async function connectHost(ctx) {
  const { app, host } = ctx;
  await openSettings(app, 'Hosting');
  await choose(app, 'Your web host', 'other');
  await choose(app, 'Connection', 'sftp');
  await type(app, 'Host', host.host);
  await type(app, 'Port', String(host.sshPort));
  await type(app, 'Username', host.user);
  await type(app, 'Folder on the server', 'public_html/photo-review');
  await type(app, 'Public URL of that folder', `${host.webUrl}/photo-review`);
  await storeSecret(app, 'Password', host.password);
  await app.script(`document.querySelector('.hosting-panel .btn.primary').click()`);
  await press(app, 'Test login', panel);
  await eventually(async () => (await text(app, '.hosting-panel .notice .outcome')) === LOGGED_IN, 'the host login', 60000);
  await shoot(app, 'journey-hosting');
}
