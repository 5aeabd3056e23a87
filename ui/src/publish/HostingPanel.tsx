// Settings → Hosting: which host, how to log in, where the Snapshot pages go, the brief options, and
// three buttons that test the login, publish a test page and set up view tracking.
import { useState } from 'preact/hooks';
import { ConfirmButton, Field, Notice, SecretField, TagInput, Unread } from '../kit/components';
import { MACHINE_WORD } from '../kit/platform';
import { useSettingsForm } from '../kit/settingsHooks';
import { errorText } from '../kit/text';
import { useToast } from '../kit/toast';
import { openExternal } from '../shell/links';
import { kindOf } from '../shell/errors';
import { loadSettings, markStep, saveSettings, type Settings } from '../store/settings';
import { hostingReady, sftpForgetHostKey, sftpPublish, type HostProtocol } from './hosting';
import { textToBase64 } from './page';
import {
  HOSTING_PRESETS,
  HOSTINGER_SIGNUP_URL,
  WHERE_KEYS,
  pickPreset,
  pickProtocol,
  portOf,
  presetById,
  typeBaseUrl,
} from './presets';
import { sftpConfig, testSftp } from './snapshots';
import { STUDIO_FOLDER, STUDIO_LOG_PUBLIC, studioHostLackSentence, studioRoot, type StudioHostLack } from './studio';
import { briefsHeld, checkViewTracking } from './tracker';

export const NOT_FILLED_IN = 'Fill in the host, username, folder and public URL first.';
export const TEST_FOLDER = '_tolvandreksa-test';
const TEST_PAGE =
  '<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="robots" content="noindex, nofollow"><title>TOLVANDREKSA test</title></head><body><p>TOLVANDREKSA can publish here.</p></body></html>';

/** Publishes the small test page into the Snapshot folder; answers where to look at it. */
export async function publishTestPage(s: Settings): Promise<string> {
  if (!hostingReady(s)) throw new Error(NOT_FILLED_IN);
  await sftpPublish(sftpConfig(s), [{ path: `${TEST_FOLDER}/index.html`, base64: textToBase64(TEST_PAGE) }]);
  await markStep('hosting');
  return `${String(s.snapshotBaseUrl).trim().replace(/\/+$/, '')}/${TEST_FOLDER}/`;
}

/** The record to save: a moved folder or host needs the tracker and client files published again. */
export function hostingPatch(before: Settings, form: Settings): Partial<Settings> {
  const moved = WHERE_KEYS.some((k) => String(before[k] ?? '') !== String(form[k] ?? ''));
  return moved ? { trackerVersion: 0, studioPhpVersion: 0 } : {};
}

type Outcome = { kind: 'success' | 'error'; text: string; changedKey?: boolean };

const PROTOCOLS: { id: HostProtocol; label: string }[] = [
  { id: 'sftp', label: 'SFTP (recommended)' },
  { id: 'ftps', label: 'FTP with TLS' },
  { id: 'ftps-implicit', label: 'FTP with implicit TLS (port 990)' },
  { id: 'ftp', label: 'Plain FTP (not encrypted)' },
];

export function HostingPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [portText, setPortText] = useState<string | null>(null);
  // Whether this host took a login or a page: true or false once tried here, else what the saved files say.
  const [worked, setWorked] = useState<boolean | null>(null);
  if (!s) return <Unread what="your settings" read={read} />;

  const preset = presetById(s.hostProvider);
  const input = (e: Event) => (e.target as HTMLInputElement).value;

  // Saves what is on screen; a changed host or folder sends the fixed files up again.
  const saveForm = async () => {
    const before = await loadSettings();
    const patch = hostingPatch(before, s);
    await save(async () => {
      if (Object.keys(patch).length) await saveSettings(patch);
    });
  };

  const act = async (label: string, action: () => Promise<string | void>) => {
    setBusy(label);
    setOutcome(null);
    try {
      const text = await action();
      if (label === 'login' || label === 'page') setWorked(true);
      if (text) setOutcome({ kind: 'success', text });
    } catch (e) {
      setOutcome({ kind: 'error', text: errorText(e), changedKey: kindOf(e) === 'host_key_changed' });
    } finally {
      setBusy(null);
    }
  };

  const testLogin = () =>
    act('login', async () => {
      await saveForm();
      return testSftp(await loadSettings());
    });
  const acceptKey = () =>
    act('login', async () => {
      const saved = await loadSettings();
      await sftpForgetHostKey(sftpConfig(saved));
      return testSftp(saved);
    });
  const testPage = () =>
    act('page', async () => {
      await saveForm();
      const url = await publishTestPage(await loadSettings());
      toast(`Published. Open ${url} to check it loads.`);
    });
  const tracking = () =>
    act('tracking', async () => {
      await saveForm();
      return checkViewTracking();
    });

  const running = busy !== null;
  const budget = Array.isArray(s.ostrelBudgetOptions) ? s.ostrelBudgetOptions : [];

  return (
    <div class="stack hosting-panel">
      <p class="muted">
        Snapshot pages are published as plain files to your own web host, so they stay online when your {MACHINE_WORD} is asleep.
      </p>
      <h3 class="subhead">Where pages publish</h3>
      <div class="row" style={{ alignItems: 'flex-end' }}>
        <Field label="Your web host">
          <select
            value={s.hostProvider}
            onChange={(e) => {
              setWorked(false);
              set(pickPreset(s, input(e)));
            }}
          >
            <option value="">Pick your host…</option>
            {HOSTING_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Connection" hint="SFTP when your host has it">
          <select
            value={s.hostProtocol || 'sftp'}
            onChange={(e) => {
              setPortText(null);
              setWorked(false);
              set(pickProtocol(s, input(e) as HostProtocol));
            }}
          >
            {PROTOCOLS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </Field>
      </div>
      {/* How to turn access on, until the host has taken a login or a page. */}
      {preset && !(worked ?? (Number(s.trackerVersion) > 0 || Number(s.studioPhpVersion) > 0)) && <Notice>{preset.help}</Notice>}
      <p class="muted small">
        No web host yet? TOLVANDREKSA is set up for Hostinger out of the box.{' '}
        <button type="button" class="btn ghost small" onClick={() => openExternal(HOSTINGER_SIGNUP_URL)}>
          Get Hostinger
        </button>{' '}
        (referral link; it supports the app at no extra cost to you).
      </p>
      {s.studioLogPublic && <Notice kind="error">{STUDIO_LOG_PUBLIC}</Notice>}
      {briefsHeld(s) && <Notice kind="error">{briefsHeld(s)}</Notice>}
      {s.studioHostLacks && (
        <Notice kind="error">{studioHostLackSentence(s.studioHostLacks as StudioHostLack, `${studioRoot(s).baseUrl}/${STUDIO_FOLDER}/c.php`)}</Notice>
      )}
      {s.hostProtocol === 'ftp' && <Notice kind="error">Plain FTP sends your password unencrypted. Use it only if your host offers nothing else.</Notice>}
      <div class="row" style={{ alignItems: 'flex-end' }}>
        <Field label="Host">
          <input type="text" value={s.sftpHost} placeholder="e.g. 123.45.xx.xx" onInput={(e) => set({ sftpHost: input(e) })} />
        </Field>
        <Field label="Port">
          <input
            type="number"
            min={1}
            max={65535}
            value={portText ?? String(s.sftpPort)}
            onInput={(e) => {
              setPortText(input(e));
              set({ sftpPort: portOf(input(e)) });
            }}
            onBlur={() => setPortText(null)}
          />
        </Field>
        <Field label="Username">
          <input type="text" value={s.sftpUsername} autoComplete="off" onInput={(e) => set({ sftpUsername: input(e) })} />
        </Field>
      </div>
      <SecretField label="Password" secretKey="sftp_password" />
      <Field label="Folder on the server">
        <input type="text" value={s.sftpBasePath} onInput={(e) => set({ sftpBasePath: input(e) })} />
      </Field>
      <Field label="Public URL of that folder" hint="what leads will see">
        <input
          type="text"
          value={s.snapshotBaseUrl}
          placeholder="https://yourdomain.com/photo-review"
          onInput={(e) => set(typeBaseUrl(s, input(e)))}
        />
      </Field>
      <h3 class="subhead">On each Snapshot</h3>
      <p class="muted">
        The main button books a call, using the first public call in Settings → Scheduling. Underneath, a small link offers a short written brief
        for anyone who'd rather not talk yet. Booked clients get a different brief, about the shoot itself, on their project page.
      </p>
      <Field label="Your own brief link" hint="leave blank to use the one TOLVANDREKSA publishes with each Snapshot">
        <input type="text" value={s.ostrelUrl} placeholder="https://…" onInput={(e) => set({ ostrelUrl: input(e) })} />
      </Field>
      {!String(s.ostrelUrl ?? '').trim() && (
        <Field label="Budget choices on that brief" hint={`"I'd rather not say" is always included; remove them all to skip the question`}>
          <TagInput values={budget} placeholder="$2,500 to $7,500" onChange={(v) => set({ ostrelBudgetOptions: v })} />
        </Field>
      )}
      <p class="muted">Your logo, accent color, fonts and the rest of how these pages look are in Settings → Theme.</p>
      {outcome && (
        <Notice kind={outcome.kind}>
          <span class="outcome">{outcome.text}</span>
          {outcome.changedKey && (
            <div class="row" style={{ marginTop: '8px' }}>
              <ConfirmButton label="Accept the new server key" confirmLabel="Click again to accept it" disabled={running} onConfirm={acceptKey} />
            </div>
          )}
        </Notice>
      )}
      <div class="row" style={{ marginTop: '6px' }}>
        <button type="button" class="btn primary" disabled={!dirty || running} onClick={() => act('save', saveForm)}>
          Save
        </button>
        <button type="button" class="btn" disabled={running} onClick={testLogin}>
          {busy === 'login' ? 'Testing…' : 'Test login'}
        </button>
        <button type="button" class="btn" disabled={running} onClick={testPage}>
          {busy === 'page' ? 'Publishing…' : 'Publish a test page'}
        </button>
        <button
          type="button"
          class="btn"
          disabled={running}
          title="Puts a small view counter in your Snapshot folder and checks it works"
          onClick={tracking}
        >
          {busy === 'tracking' ? 'Checking…' : 'Set up view tracking'}
        </button>
      </div>
    </div>
  );
}
