// Settings → Sending, Domain health, Do-not-contact and Email design.

import { useEffect, useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { FailureLine, Field, Notice, ReadFailed, SaveRow, SecretField, Unread } from '../kit/components';
import { useSettingsForm } from '../kit/settingsHooks';
import { useRead } from '../kit/useRead';
import { useDraft } from '../kit/drafts';
import { useToast } from '../kit/toast';
import { listSuppression, unsuppress, type SuppressionEntry } from '../leads';
import { MAIL_PROVIDERS, SEND_CAP_CHOICES, mailProviderById } from '../leads/catalogs';
import { measureEmailLogo } from '../publish';
import { loadSettings, markStep } from '../store/settings';
import { composePitch, SAMPLE_PITCH } from './compose';
import { addByHand, importList, importMessage } from './doNotContact';
import { checkDomain, type DomainHealth, type RecordCheck } from './domain';
import { mailDomain, sampleSnapshotUrl, sendDesignSample, sendTestEmail, testSmtp } from './sending';

const value = (e: Event) => (e.target as HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement).value;

export const PORT_PROBLEM = 'The port must be a number from 1 to 65535.';

export function portProblem(port: unknown): string | null {
  const n = Number(port);
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? null : PORT_PROBLEM;
}

const FREE_MAIL = /^(?:gmail|googlemail|yahoo|outlook|hotmail|live|aol|icloud|me|proton|protonmail)\./i;

export function isFreeAddress(email: string): boolean {
  return FREE_MAIL.test(mailDomain(email));
}

/** A port field that keeps what is typed (an empty or out-of-range entry is refused on save). */
export function PortInput({ port, onChange }: { port: number; onChange: (port: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  // The typed text stays while it still means the port; a preset's port replaces it.
  const current = typed !== null && (typed.trim() === '' ? Number.isNaN(port) : Number(typed) === port);
  return (
    <input
      type="number"
      min={1}
      max={65535}
      value={current ? typed : String(port)}
      onInput={(e) => {
        setTyped(value(e));
        onChange(value(e).trim() === '' ? Number.NaN : Number(value(e)));
      }}
    />
  );
}

// ---- Sending ----

export function SendingPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run, failed } = useBusy();
  const [answer, setAnswer] = useState('');
  if (!s) return <Unread what="your settings" read={read} />;

  const checkedSave = async () => {
    const problem = portProblem(s.smtpPort);
    if (problem) throw new Error(problem);
    await save();
  };
  const chooseProvider = (id: string) => {
    const preset = mailProviderById(id);
    if (!preset || id === 'custom') return set({ providerId: id });
    set({
      providerId: id,
      smtpHost: preset.smtpHost,
      smtpPort: preset.smtpPort,
      smtpSecurity: preset.smtpSecurity,
      imapHost: preset.imapHost,
      imapPort: preset.imapPort,
    });
  };
  const testConnection = () =>
    run('test', async () => {
      setAnswer('');
      await checkedSave();
      const said = await testSmtp(await loadSettings());
      setAnswer(said);
      return said;
    }, (said) => said);
  const sendTest = () =>
    run(
      'mail',
      async () => {
        setAnswer('');
        await checkedSave();
        const stored = await loadSettings();
        await sendTestEmail(stored);
        await markStep('sending');
        const said = `Test email sent to ${stored.fromEmail}. Check your inbox.`;
        setAnswer(said);
        return said;
      },
      (said) => said,
    );

  const preset = mailProviderById(s.providerId);
  const days = s.followUpDays ?? [];
  const first = Number(days[0] ?? 3) || 3;
  const last = Number(days[1] ?? 5) || 5;

  return (
    <div class="stack sending-panel">
      <p class="muted">Pitches go out from your own mailbox, one at a time, after you approve them.</p>
      <Field label="Email provider">
        <select value={s.providerId} onChange={(e) => chooseProvider(value(e))}>
          {MAIL_PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
      </Field>
      {preset?.note && <Notice>{preset.note}</Notice>}
      <div class="grid3">
        <Field label="SMTP server">
          <input type="text" value={s.smtpHost} onInput={(e) => set({ smtpHost: value(e).trim() })} />
        </Field>
        <Field label="Port">
          <PortInput port={s.smtpPort} onChange={(smtpPort) => set({ smtpPort })} />
        </Field>
        <Field label="Security">
          <select value={s.smtpSecurity} onChange={(e) => set({ smtpSecurity: value(e) as 'ssl' | 'starttls' })}>
            <option value="ssl">SSL/TLS (465)</option>
            <option value="starttls">STARTTLS (587)</option>
          </select>
        </Field>
      </div>
      <div class="grid2">
        <Field label="Username" hint="usually your full email address">
          <input type="text" autoComplete="off" value={s.smtpUsername} onInput={(e) => set({ smtpUsername: value(e).trim() })} />
        </Field>
        <SecretField label="Mailbox password" hint="or app password" secretKey="smtp_password" />
      </div>
      <div class="grid3">
        <Field label="From name">
          <input type="text" placeholder="Alex Rivera" value={s.fromName} onInput={(e) => set({ fromName: value(e) })} />
        </Field>
        <Field label="From email">
          <input type="email" value={s.fromEmail} onInput={(e) => set({ fromEmail: value(e).trim() })} />
        </Field>
        <Field label="Reply-to" hint="optional">
          <input type="email" value={s.replyTo} onInput={(e) => set({ replyTo: value(e).trim() })} />
        </Field>
      </div>
      {isFreeAddress(s.fromEmail) && (
        <Notice kind="warn">
          This is a free email address. In Hunter's 2026 data, cold emails from a business domain got about twice the replies (5.2%
          against 2.5%). An address at your own domain also lets you set SPF, DKIM and DMARC.
        </Notice>
      )}
      <Field label="Daily send cap" hint="20 to 49 a day per mailbox replied best in Hunter's 2026 data; your provider's own limit still applies">
        <select value={String(s.dailySendCap)} onChange={(e) => set({ dailySendCap: Number(value(e)) })}>
          {SEND_CAP_CHOICES.map((n) => (
            <option key={n} value={String(n)}>
              {n} emails a day
            </option>
          ))}
        </select>
      </Field>

      <h3>Follow-ups</h3>
      <p class="muted">
        When a pitch gets no reply, TOLVANDREKSA drafts a short follow-up in the same thread and puts it in the approval queue. Nothing
        sends until you approve it, and any reply, unsubscribe or bounce stops the sequence. In Hunter's 2026 data, three emails
        averaged 6.8% replies against 3.3% for one.
      </p>
      <div class="grid3">
        <Field label="Follow-ups per lead">
          <select value={String(s.followUps)} onChange={(e) => set({ followUps: Number(value(e)) })}>
            <option value="0">None (one email only)</option>
            <option value="1">1 follow-up</option>
            <option value="2">2 follow-ups</option>
          </select>
        </Field>
        {s.followUps >= 1 && (
          <Field label="First follow-up after">
            <select value={String(first)} onChange={(e) => set({ followUpDays: [Number(value(e)), Number(days[1] ?? 5) || 5] })}>
              {[2, 3, 4, 5, 7].map((n) => (
                <option key={n} value={String(n)}>
                  {n} days
                </option>
              ))}
            </select>
          </Field>
        )}
        {s.followUps >= 2 && (
          <Field label="Last one after another">
            <select value={String(last)} onChange={(e) => set({ followUpDays: [Number(days[0] ?? 3) || 3, Number(value(e))] })}>
              {[3, 4, 5, 7, 10, 14].map((n) => (
                <option key={n} value={String(n)}>
                  {n} days
                </option>
              ))}
            </select>
          </Field>
        )}
      </div>
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', checkedSave)}>
        <button type="button" class="btn" disabled={!!busy} onClick={testConnection}>
          {busy === 'test' ? 'Testing…' : 'Test connection'}
        </button>
        <button type="button" class="btn" disabled={!!busy || !s.fromEmail} onClick={sendTest}>
          {busy === 'mail' ? 'Sending…' : 'Send test email to myself'}
        </button>
      </SaveRow>
      {answer && <p class="muted sending-answer">{answer}</p>}
      <FailureLine failed={failed} label={['test', 'mail', 'save']} />
    </div>
  );
}

// ---- Domain health ----

function RecordRow({ name, check }: { name: string; check: RecordCheck }) {
  return (
    <div class="card domain-row">
      <div class="row">
        <strong>{name}</strong>
        <span class={check.ok ? 'badge ok' : 'badge bad'}>{check.ok ? 'Pass' : 'Missing'}</span>
      </div>
      {check.record && <div class="mono pre">{check.record}</div>}
      {!check.ok && check.fix && <p class="small">{check.fix}</p>}
    </div>
  );
}

export function DomainHealthPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run, failed } = useBusy();
  const [result, setResult] = useState<DomainHealth | null>(null);
  if (!s) return <Unread what="your settings" read={read} />;

  const check = () =>
    run('check', async () => {
      await save();
      const stored = await loadSettings();
      const include = mailProviderById(stored.providerId)?.spfInclude ?? '';
      setResult(null);
      const r = await checkDomain(stored.fromEmail, stored.dkimSelector, include);
      setResult(r);
      if (String(stored.postalAddress ?? '').trim()) await markStep('domain');
      return r;
    });

  return (
    <div class="stack domain-panel">
      <p class="muted">These DNS records prove your emails really come from you. Without them, pitches land in spam.</p>
      <Field label="Business postal address" hint="required in every email by US law (CAN-SPAM); a PO box works">
        <input type="text" value={s.postalAddress} onInput={(e) => set({ postalAddress: value(e) })} />
      </Field>
      <Field label="DKIM selector" hint="shown in your provider's DKIM settings">
        <input type="text" placeholder="default" value={s.dkimSelector} onInput={(e) => set({ dkimSelector: value(e).trim() })} />
      </Field>
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', () => save())}>
        <button type="button" class="btn" disabled={!!busy || !s.fromEmail} onClick={check}>
          {busy ? 'Checking…' : 'Check my domain'}
        </button>
      </SaveRow>
      <FailureLine failed={failed} label={['check', 'save']} />
      {!s.fromEmail && <Notice kind="warn">Set your sending email in the Sending step first.</Notice>}
      {result && (
        <div class="stack domain-result">
          <RecordRow name="SPF" check={result.spf} />
          <RecordRow name="DKIM" check={result.dkim} />
          <RecordRow name="DMARC" check={result.dmarc} />
        </div>
      )}
    </div>
  );
}

// ---- Do-not-contact ----

export function DoNotContactPanel() {
  const toast = useToast();
  const { busy, run } = useBusy();
  const list = useRead(listSuppression, []);
  const entries: SuppressionEntry[] | null = list.data ?? null;
  // Kept as typed until added.
  const [typed, setTyped] = useDraft('do-not-contact:typed', '');
  const [pasted, setPasted] = useDraft('do-not-contact:pasted', '');
  const reread = () => void list.reload();

  const add = () =>
    run('add', async () => {
      await addByHand(typed);
      setTyped('');
      reread();
    });
  const importAll = () =>
    run('import', async () => {
      const r = await importList(pasted);
      setPasted('');
      reread();
      toast(importMessage(r), r.refused.length ? 'error' : 'info');
    });
  const remove = (v: string) =>
    run('remove', async () => {
      await unsuppress(v);
      reread();
    });

  return (
    <div class="stack dnc-panel">
      <p class="muted">
        Nobody on this list gets pitched, and nobody on it is added as a new lead. Everyone you've already pitched is added
        automatically and stays here permanently. Anyone who unsubscribes, or that you add here yourself, also comes off your leads
        (clients stay).
      </p>
      <div class="row" style={{ flexWrap: 'nowrap' }}>
        <input
          type="text"
          aria-label="Entry to add"
          placeholder="email, domain or business name"
          value={typed}
          onInput={(e) => setTyped(value(e))}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && typed.trim() && !busy) {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" class="btn" disabled={!typed.trim() || !!busy} onClick={add}>
          Add
        </button>
      </div>
      <Field label="Import" hint="paste emails, domains or names, one per line (e.g. current clients)">
        <textarea rows={4} value={pasted} onInput={(e) => setPasted(value(e))} />
      </Field>
      <div class="row">
        <button type="button" class="btn" disabled={!pasted.trim() || !!busy} onClick={importAll}>
          {busy === 'import' ? 'Importing…' : 'Import list'}
        </button>
      </div>
      {list.failed && <ReadFailed what="the do-not-contact list" failed={list.failed} onRetry={reread} />}
      {(entries || !list.failed) && (
        <table class="list dnc-list">
          <thead>
            <tr>
              <th>Entry</th>
              <th>Type</th>
              <th>Why</th>
              <th>
                <span class="sr-only">Remove</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {entries && entries.length === 0 && (
              <tr>
                <td colSpan={4} class="muted">
                  Empty.
                </td>
              </tr>
            )}
            {(entries ?? []).map((e) => (
              <tr key={e.value}>
                <td class="mono">{e.value}</td>
                <td>{e.kind}</td>
                <td>{e.reason}</td>
                <td>
                  {!e.reason.startsWith('Pitched') && (
                    <button type="button" class="btn ghost small" disabled={!!busy} onClick={() => remove(e.value)}>
                      Remove
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

// ---- Email design ----

const escapePre = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/** The preview frame's document: the mail's HTML, or its text on a plain page. */
export function previewDocument(mail: { text: string; html: string | null }, format: 'html' | 'text', dark: boolean): string {
  if (format === 'html' && mail.html) {
    return dark ? mail.html.split('@media (prefers-color-scheme:dark){').join('@media all{') : mail.html;
  }
  return (
    '<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;padding:20px 24px;background:#ffffff">' +
    `<pre style="margin:0;white-space:pre-wrap;word-wrap:break-word;font:14px/1.55 ui-monospace,Menlo,Consolas,monospace;color:#1a1a1a">${escapePre(mail.text)}</pre>` +
    '</body></html>'
  );
}

const SIGNATURE_SAMPLE = 'Alex Rivera\nRivera Photo · rivera.photo\n(303) 555-0142';
const HTML_SIGNATURE_SAMPLE =
  '<table cellpadding="0" cellspacing="0"><tr><td style="font:14px Arial;color:#333">\n  <b>Alex Rivera</b><br>\n  <a href="https://rivera.photo" style="color:#1a5fb4">rivera.photo</a>\n</td></tr></table>';

export function EmailDesignPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  const [editor, setEditor] = useState<'plain' | 'html' | null>(null);
  const [format, setFormat] = useState<'html' | 'text'>('html');
  const [width, setWidth] = useState<'desktop' | 'mobile'>('desktop');
  const [dark, setDark] = useState(false);
  const [, setMeasured] = useState(0);
  const logoUrl = s?.logoUrl ?? '';
  useEffect(() => {
    if (!logoUrl) return;
    let live = true;
    measureEmailLogo(logoUrl).then(
      () => live && setMeasured((n) => n + 1),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [logoUrl]);
  if (!s) return <Unread what="your settings" read={read} />;

  const shownEditor = editor ?? (String(s.signatureHtml ?? '').trim() ? 'html' : 'plain');
  const mail = composePitch(SAMPLE_PITCH, sampleSnapshotUrl(s, 'k3x9q2mfa7'), s);
  const shownFormat = mail.html ? format : 'text';
  const sendSample = () =>
    run(
      'sample',
      async () => {
        await save();
        const stored = await loadSettings();
        await sendDesignSample(stored);
        return stored.fromEmail;
      },
      (to) => `Sample sent to ${to}. Check it in your inbox.`,
    );
  const seg = (on: boolean) => (on ? 'on' : '');

  return (
    <div class="stack design-panel">
      <Field label="Style">
        <select value={s.emailStyle} onChange={(e) => set({ emailStyle: value(e) as 'personal' | 'branded' })}>
          <option value="personal">Personal (plain look, best for first contact)</option>
          <option value="branded">Branded (logo and link color)</option>
        </select>
      </Field>
      <Field
        label="First pitch"
        hint="Gmail files designed email from someone new under Promotions. Plain text reads like you wrote it by hand and usually reaches the main inbox."
      >
        <label class="check">
          <input type="checkbox" checked={s.plainFirstPitch} onChange={(e) => set({ plainFirstPitch: (e.target as HTMLInputElement).checked })} />{' '}
          Send the first pitch as plain text
        </label>
      </Field>
      {s.plainFirstPitch && <p class="small muted">Follow-ups and client emails still use the style below. The preview shows that style.</p>}
      <div class="field">
        <span>
          Signature <span class="hint">· added under every pitch, above the required footer</span>
        </span>
        <div class="seg">
          <button type="button" class={seg(shownEditor === 'plain')} onClick={() => setEditor('plain')}>
            Plain text
          </button>
          <button type="button" class={seg(shownEditor === 'html')} onClick={() => setEditor('html')}>
            HTML
          </button>
        </div>
        {shownEditor === 'plain' ? (
          <textarea aria-label="Plain-text signature" rows={4} placeholder={SIGNATURE_SAMPLE} value={s.signature} onInput={(e) => set({ signature: value(e) })} />
        ) : (
          <>
            <textarea
              aria-label="HTML signature"
              class="mono"
              spellcheck={false}
              style={{ minHeight: '160px' }}
              placeholder={HTML_SIGNATURE_SAMPLE}
              value={s.signatureHtml}
              onInput={(e) => set({ signatureHtml: value(e) })}
            />
            <p class="small muted">
              Use inline styles and tables; most email clients ignore &lt;style&gt; blocks and web fonts. Images need full https://
              links. Scripts are removed. When an HTML signature is set, it's used instead of the plain-text one, and a text copy goes
              in the plain-text part automatically.
            </p>
          </>
        )}
      </div>
      {s.emailStyle === 'branded' && (
        <Field label="Link color">
          <input type="text" value={s.brandColor} onInput={(e) => set({ brandColor: value(e).trim() })} />
        </Field>
      )}

      <div class="card-head">
        <h3>Preview</h3>
        <div class="row">
          {mail.html && (
            <div class="seg">
              <button type="button" class={seg(shownFormat === 'html')} onClick={() => setFormat('html')}>
                HTML
              </button>
              <button type="button" class={seg(shownFormat === 'text')} onClick={() => setFormat('text')}>
                Plain text
              </button>
            </div>
          )}
          <div class="seg">
            <button type="button" class={seg(width === 'desktop')} onClick={() => setWidth('desktop')}>
              Desktop
            </button>
            <button type="button" class={seg(width === 'mobile')} onClick={() => setWidth('mobile')}>
              Phone
            </button>
          </div>
          <div class="seg">
            <button type="button" class={seg(dark)} title="Approximates a mail app in dark mode" onClick={() => setDark(!dark)}>
              Dark
            </button>
          </div>
        </div>
      </div>
      <div class={`mail-preview${width === 'mobile' ? ' mobile' : ''}${dark ? ' dark' : ''}`}>
        <div class="mail-head">
          <div>
            <b>{s.fromName || 'Your name'}</b> <span class="muted">&lt;{s.fromEmail || 'you@yourstudio.com'}&gt;</span>
          </div>
          <div class="muted small">To: Maria at Salt &amp; Ember</div>
          <div>
            <b>A fresh look for Salt &amp; Ember</b>
          </div>
        </div>
        <iframe class="mail-frame" title="Email preview" sandbox="" srcdoc={previewDocument(mail, shownFormat, dark)} />
      </div>
      <p class="small muted">
        {'Sample pitch with your current settings, including unsaved changes. '}
        {mail.html ? 'This sends as HTML with a plain-text copy.' : 'This sends as plain text only.'}
      </p>
      <Notice>
        Every email ends with your name, postal address and a reply-to-unsubscribe line, as US law requires. That footer can't be
        removed.
      </Notice>
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', () => save())}>
        <button type="button" class="btn" disabled={!!busy || !s.fromEmail} onClick={sendSample}>
          {busy === 'sample' ? 'Sending…' : 'Send the sample to myself'}
        </button>
      </SaveRow>
    </div>
  );
}
