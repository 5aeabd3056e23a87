// The Google sign-in on the program's own loopback listener (through the command runner), with a stand-in
// browser that calls it back; Google's token endpoint stays on the fake HTTP bridge.
import { afterEach, describe, expect, it } from 'vitest';
import { fakeBrowser, type FakeBrowser } from '../../../tests/e2e/browser.mjs';
import { createRunnerBridge, servicesFixture, type RunnerBridge, type ServicesFixture } from '../testing';

const TOKEN = 'https://oauth2.googleapis.com/token';
const SECRET = 'GOCSPX-client-secret-value';
const REFRESH = '1//refresh-token-value-xyz';

let f: ServicesFixture | null = null;
let runner: RunnerBridge | null = null;
let browser: FakeBrowser | null = null;
afterEach(() => {
  f?.dispose();
  runner?.dispose();
  browser?.dispose();
  f = runner = browser = null;
});

async function signIn(reply: string) {
  browser = fakeBrowser();
  f = await servicesFixture({
    secrets: { google_client_secret: SECRET },
    settings: { calendarProvider: 'google', googleClientId: 'id-123.apps.googleusercontent.com' },
  });
  f.http.on('POST', TOKEN, { body: { access_token: 'ya29.first', expires_in: 3599, refresh_token: REFRESH } });
  runner = createRunnerBridge({ commands: ['oauth_loopback'], fallback: f.sql.bridge, env: { PATH: browser.path, TOLV_FAKE_BROWSER_REPLY: reply } });
  f.store.ipc.setIpcBridge(runner);
  const calendar = await import('./calendar');
  const outcome = await calendar.connectGoogleCalendar().then(
    () => 'connected',
    (e: unknown) => (e instanceof Error ? e.message : String(e)),
  );
  const [opened] = browser.opened();
  const redirect = new URL(new URL(opened).searchParams.get('redirect_uri')!);
  const exchanges = f.http.requestsTo('POST', TOKEN).map((r) => Object.fromEntries(new URLSearchParams(r.body ?? '')));
  return { outcome, redirect, exchanges, answers: (await browser.settled()).trim().split('\n'), stored: f.secrets.values.get('google_refresh_token') };
}

describe('the Google sign-in on the real loopback listener', () => {
  it('takes the code the browser brings back and exchanges it for the port that listened', async () => {
    const got = await signIn('code=4/0RealCode&scope=calendar');
    expect(got.outcome).toBe('connected');
    expect(got.redirect.hostname).toBe('127.0.0.1');
    expect(Number(got.redirect.port)).toBeGreaterThan(0);
    expect(got.exchanges).toHaveLength(1);
    expect(got.exchanges[0]).toMatchObject({ code: '4/0RealCode', redirect_uri: `http://127.0.0.1:${got.redirect.port}`, grant_type: 'authorization_code' });
    expect(got.answers).toEqual(['404 ', expect.stringMatching(/^200 .*Connected\. You can close this tab and go back to TOLVANDREKSA\./)]);
    expect(got.stored).toBe(REFRESH);
  });

  it.each([
    ['a cancelled sign-in', 'error=access_denied', 'Google sign-in was cancelled.', ['404 ', expect.stringMatching(/^200 .*Google didn't connect/)]],
    ['another error from Google', 'error=invalid_scope', 'Google said: invalid_scope', ['404 ', expect.stringMatching(/^200 /)]],
  ])('%s stores nothing and asks Google for no token', async (_, reply, sentence, answers) => {
    const got = await signIn(reply);
    expect(got.outcome).toBe(sentence);
    expect(got.exchanges).toEqual([]);
    expect(got.answers).toEqual(answers);
    expect(got.stored).toBeUndefined();
  });

  it('a reply with another state is refused and the wait goes on for the real one', async () => {
    const got = await signIn('code=4/0Stray&state=someone-else|code=4/0RealCode');
    expect(got.answers).toEqual(['404 ', expect.stringMatching(/^400 /), expect.stringMatching(/^200 .*Connected\./)]);
    expect(got.outcome).toBe('connected');
    expect(got.exchanges.map((e) => e.code)).toEqual(['4/0RealCode']);
  });
});
