// Settings panels of this subsystem: Inbox, Digest and schedules, Newsletter; the others live in their own files.
import { useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { FailureLine, Field, Notice, SaveRow, SecretField, Unread } from '../kit/components';
import { MACHINE_WORD } from '../kit/platform';
import { useSettingsForm } from '../kit/settingsHooks';
import { rescheduleSearches } from '../leads';
import { loadSettings, markStep } from '../store/settings';
import { sendDigestNow } from './digest';
import { checkInbox, testInbox } from './inbox';
import { NEWSLETTER_PROVIDERS, newsletterProvider, syncNewsletter, testNewsletter } from './newsletter';
import { PortInput, portProblem } from './sendingPanels';

const value = (e: Event) => (e.target as HTMLInputElement | HTMLSelectElement).value;
const ticked = (e: Event) => (e.target as HTMLInputElement).checked;
const localTime = (at: string) => new Date(at).toLocaleString();

export const INBOX_CHECK_CHOICES = [
  { value: 0, label: 'Never, just live and Check now' },
  { value: 5, label: 'Every 5 minutes' },
  { value: 15, label: 'Every 15 minutes' },
  { value: 30, label: 'Every 30 minutes' },
  { value: 60, label: 'Every hour' },
] as const;

export const HOUR_CHOICES = Array.from({ length: 24 }, (_, hour) => ({
  value: hour,
  label: new Date(2000, 0, 1, hour).toLocaleTimeString([], { hour: 'numeric' }),
}));

function HourSelect({ hour, onChange }: { hour: number; onChange: (h: number) => void }) {
  return (
    <select value={String(hour)} onChange={(e) => onChange(Number(value(e)))}>
      {HOUR_CHOICES.map((h) => (
        <option key={h.value} value={String(h.value)}>
          {h.label}
        </option>
      ))}
    </select>
  );
}

// ---- Inbox ----

export function InboxPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run, failed } = useBusy();
  const [ownPassword, setOwnPassword] = useState(false);
  if (!s) return <Unread what="your settings" read={read} />;

  const checkedSave = async () => {
    const problem = portProblem(s.imapPort);
    if (problem) throw new Error(problem);
    await save();
  };
  const test = () =>
    run(
      'test',
      async () => {
        await checkedSave();
        const said = await testInbox(await loadSettings());
        await markStep('inbox');
        return said;
      },
      (said) => said,
    );
  const checkNow = () =>
    run(
      'check',
      async () => {
        await checkedSave();
        return checkInbox();
      },
      (r) => r.skipped ?? `Checked ${r.scanned} new emails: ${r.replies} replies, ${r.unsubscribes} unsubscribes, ${r.bounces} bounces.`,
    );

  return (
    <div class="stack inbox-panel">
      <p class="muted">
        TOLVANDREKSA reads your inbox for answers to pitches. Replies wait for you on the Replies page. Unsubscribe requests and bounced
        addresses are handled on their own, so nobody who asks to be left alone hears from you again. Only mail tied to a pitch is
        read, and nothing gets marked read, moved or deleted.
      </p>
      <p class="muted">
        While the app is open it keeps a line open to your mailbox, so a reply shows up seconds after it lands, with an answer already
        written for you to read. Nothing sends until you do. The timed check below is a backup for when your {MACHINE_WORD} sleeps or
        the connection drops.
      </p>
      <div class="grid3">
        <Field label="IMAP server">
          <input type="text" value={s.imapHost} onInput={(e) => set({ imapHost: value(e).trim() })} />
        </Field>
        <Field label="Port" hint="usually 993">
          <PortInput port={s.imapPort} onChange={(imapPort) => set({ imapPort })} />
        </Field>
        <Field label="Username" hint="blank uses your sending username">
          <input
            type="text"
            autoComplete="off"
            placeholder={s.smtpUsername}
            value={s.imapUsername}
            onInput={(e) => set({ imapUsername: value(e).trim() })}
          />
        </Field>
      </div>
      <label class="check">
        <input type="checkbox" checked={ownPassword} onChange={(e) => setOwnPassword(ticked(e))} /> This inbox uses a different password
        from sending
      </label>
      {ownPassword && <SecretField label="Inbox password" hint="or app password" secretKey="imap_password" />}
      <label class="check">
        <input type="checkbox" checked={!!s.replyMentionPrice} onChange={(e) => set({ replyMentionPrice: ticked(e) })} /> When someone's
        interested or asks a question, the drafted answer can mention your starting price (your cheapest package in Settings → Services)
      </label>
      <Field label="Backup check" hint="only while the app is open">
        <select value={String(s.inboxCheckMinutes)} onChange={(e) => set({ inboxCheckMinutes: Number(value(e)) })}>
          {INBOX_CHECK_CHOICES.map((c) => (
            <option key={c.value} value={String(c.value)}>
              {c.label}
            </option>
          ))}
        </select>
      </Field>
      {s.inboxLastCheck && <p class="small muted">Last checked {localTime(s.inboxLastCheck)}.</p>}
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', checkedSave)}>
        <button type="button" class="btn" disabled={!!busy} onClick={test}>
          {busy === 'test' ? 'Testing…' : 'Test connection'}
        </button>
        <button type="button" class="btn" disabled={!!busy} onClick={checkNow}>
          {busy === 'check' ? 'Checking…' : 'Check now'}
        </button>
      </SaveRow>
      <FailureLine failed={failed} label={['test', 'check', 'save']} />
    </div>
  );
}

// ---- Digest and schedules ----

export function DigestAndSchedulesPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  if (!s) return <Unread what="your settings" read={read} />;

  // Every save recomputes the saved searches' next runs, so they follow the hour shown.
  const saveAll = () => save(rescheduleSearches);
  const sendNow = () =>
    run(
      'send',
      async () => {
        await saveAll();
        return sendDigestNow();
      },
      (to) => `Sent a digest of the last 24 hours to ${to}.`,
    );

  return (
    <div class="stack digest-panel">
      <p class="muted">
        Both of these run only while TOLVANDREKSA is open and your {MACHINE_WORD} is awake. If the {MACHINE_WORD} was asleep at the set
        time, they run once as soon as it's open again.
      </p>
      <h3>Daily digest</h3>
      <label class="check">
        <input type="checkbox" checked={!!s.digestOn} onChange={(e) => set({ digestOn: ticked(e) })} /> Email me a summary each morning:
        replies waiting, shoot briefs sent back, Snapshot views, new leads from scheduled searches
      </label>
      <div class="grid3">
        <Field label="Send at or after">
          <HourSelect hour={Number(s.digestHour)} onChange={(digestHour) => set({ digestHour })} />
        </Field>
        <Field label="Send to" hint="blank uses your sending address">
          <input type="email" placeholder={s.fromEmail} value={s.digestTo} onInput={(e) => set({ digestTo: value(e).trim() })} />
        </Field>
        <Field label="Quiet days">
          <label class="check">
            <input type="checkbox" checked={!!s.digestSkipQuiet} onChange={(e) => set({ digestSkipQuiet: ticked(e) })} /> Skip the email
            when nothing happened
          </label>
        </Field>
      </div>
      <h3>Scheduled searches</h3>
      <Field label="Run scheduled searches at" hint="pick schedules for each saved search on Find leads">
        <HourSelect hour={Number(s.scheduleHour)} onChange={(scheduleHour) => set({ scheduleHour })} />
      </Field>
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', saveAll)}>
        <button type="button" class="btn" disabled={!!busy} onClick={sendNow}>
          {busy === 'send' ? 'Sending…' : 'Send me one now'}
        </button>
      </SaveRow>
    </div>
  );
}

// ---- Newsletter ----

export function NewsletterPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  const [answer, setAnswer] = useState('');
  if (!s) return <Unread what="your settings" read={read} />;
  const p = newsletterProvider(s);

  const test = () =>
    run(
      'test',
      async () => {
        setAnswer('');
        await save();
        const said = await testNewsletter();
        setAnswer(said);
        return said;
      },
      (said) => said,
    );
  const sync = () =>
    run(
      'sync',
      async () => {
        setAnswer('');
        await save();
        const names = await syncNewsletter();
        const said = names.length ? `${names.join(', ')} joined your list.` : 'Synced. No leads have joined yet.';
        setAnswer(said);
        return said;
      },
      (said) => said,
    );

  return (
    <div class="stack newsletter-panel">
      <p class="muted">
        Each Snapshot can end with a small invitation to your newsletter. People sign up on your newsletter service's own form, so that
        service sends the confirmation email and keeps the consent record. TOLVANDREKSA never adds anyone to the list itself. It only
        reads it: a lead who joins gets a "Joined newsletter" tag, and anyone who unsubscribes from the newsletter goes on your
        do-not-contact list.
      </p>
      <Field label="Newsletter service">
        <select
          value={p.id}
          onChange={(e) => {
            setAnswer('');
            set({ newsletterProvider: value(e), newsletterListId: '', newsletterLastSync: '' });
          }}
        >
          {NEWSLETTER_PROVIDERS.map((o, i) => (
            <option key={o.id} value={o.id}>
              {o.name}
              {i === 0 ? ' (default)' : ''}
            </option>
          ))}
        </select>
      </Field>
      <Notice>{p.tips}</Notice>
      <div class="grid2">
        <Field label="Hosted form link" hint="leave blank to keep the invitation off Snapshots">
          <input type="url" placeholder={p.example} value={s.newsletterFormUrl} onInput={(e) => set({ newsletterFormUrl: value(e).trim() })} />
        </Field>
        <Field label={p.idLabel}>
          <input type="text" value={s.newsletterListId} onInput={(e) => set({ newsletterListId: value(e).trim() })} />
        </Field>
      </div>
      <Field label="What they get" hint="one line, shown on the Snapshot next to the link">
        <input type="text" value={s.newsletterPitch} onInput={(e) => set({ newsletterPitch: value(e) })} />
      </Field>
      <SecretField key={p.secret} label={`${p.name} API key`} hint="read-only use: checks who joined or left" secretKey={p.secret} />
      {s.newsletterLastSync && <p class="small muted">Last synced {localTime(s.newsletterLastSync)}.</p>}
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', () => save())}>
        <button type="button" class="btn" disabled={!!busy} onClick={test}>
          {busy === 'test' ? 'Testing…' : 'Test connection'}
        </button>
        <button type="button" class="btn" disabled={!!busy} onClick={sync}>
          {busy === 'sync' ? 'Syncing…' : 'Sync now'}
        </button>
      </SaveRow>
      {answer && <p class="muted newsletter-answer">{answer}</p>}
    </div>
  );
}

export { VoicePanel } from './voicePanel';
export { DoNotContactPanel, DomainHealthPanel, EmailDesignPanel, SendingPanel } from './sendingPanels';
