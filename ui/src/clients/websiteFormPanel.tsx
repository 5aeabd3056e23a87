// Settings → Website form: the booking form on the photographer's site, and the webhook their
// Elementor forms post to.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { Field, SaveRow, Unread } from '../kit/components';
import { useSettingsForm } from '../kit/settingsHooks';
import { errorText, useToast } from '../kit';
import { GENRES } from '../leads/catalogs';
import { publishWebhook, studioReady, webhookUrl } from '../publish';
import { openExternal } from '../shell/links';
import { DEFAULT_INTRO, DEFAULT_KINDS, DEFAULT_TITLE, inquiryEmbedCode, inquiryUrl, publishInquiryForm } from './inquiry';
import { copyText } from '../kit/components';

const COPIED_MS = 1600;

/** A value in a read-only field, selected on focus, with a Copy button. */
function CopyField({ label, hint, value, rows }: { label: string; hint?: string; value: string; rows?: number }) {
  const toast = useToast();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const select = (e: Event) => (e.target as HTMLInputElement | HTMLTextAreaElement).select();
  const copy = () =>
    copyText(value).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      (e) => toast(errorText(e), 'error'),
    );
  return (
    <Field label={label} hint={hint}>
      <div class="row" style={{ alignItems: 'flex-start', flexWrap: 'nowrap' }}>
        {rows ? (
          <textarea readOnly rows={rows} value={value} onFocus={select} style={{ flex: 1, fontFamily: 'monospace' }} />
        ) : (
          <input type="text" readOnly value={value} onFocus={select} style={{ flex: 1 }} />
        )}
        <button type="button" class="btn" onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
    </Field>
  );
}

export function WebsiteFormPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  if (!s) return <Unread what="your settings" read={read} />;
  if (!studioReady(s))
    return (
      <p class="muted">
        Set up hosting first (Settings → Hosting). The form lives in your clients folder, next to proposals and galleries.
      </p>
    );
  const published = Boolean(String(s.inquiryPublished || ''));
  const kinds = Array.isArray(s.inquiryKinds) && s.inquiryKinds.length ? s.inquiryKinds : [...DEFAULT_KINDS];
  const toggleKind = (id: string, on: boolean) =>
    set({ inquiryKinds: GENRES.map((g) => g.id).filter((g) => (g === id ? on : kinds.includes(g))) });
  const hasToken = /^[0-9a-f]{36}$/.test(String(s.webhookToken || ''));
  const publish = () =>
    run(
      'publish',
      async () => {
        if (dirty) await save();
        return publishInquiryForm();
      },
      'Form published.',
    );
  const webhook = () => run('webhook', publishWebhook, hasToken ? 'Webhook refreshed.' : 'Webhook ready. Copy the URL into your form.');
  const value = (e: Event) => (e.target as HTMLInputElement).value;
  return (
    <div class="website-form">
      <p class="muted">
        A booking request form for your website. Every request lands in Clients as a new inquiry with everything they told you, sends them a short
        thank-you (edit it under Client emails), and shows up as a notification.
      </p>

      <h3 class="subhead">1. The booking form</h3>
      <Field label="Heading">
        <input type="text" value={s.inquiryTitle} placeholder={DEFAULT_TITLE} onInput={(e) => set({ inquiryTitle: value(e) })} />
      </Field>
      <Field label="Intro line">
        <textarea rows={2} value={s.inquiryIntro} placeholder={DEFAULT_INTRO} onInput={(e) => set({ inquiryIntro: value(e) })} />
      </Field>
      <Field label="What people can pick" hint="'Something else' is always there.">
        <div class="grid3">
          {GENRES.map((g) => (
            <label class="check" key={g.id}>
              <input type="checkbox" checked={kinds.includes(g.id)} onChange={(e) => toggleKind(g.id, (e.target as HTMLInputElement).checked)} /> {g.label}
            </label>
          ))}
        </div>
      </Field>
      <p class="small muted">
        The budget choices come from Services and pricing. If you have a public call type in Scheduling, the thank-you screen offers it. Once the form is
        published, it updates itself a few seconds after you save a change that shows on it.
      </p>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={publish}>
          {busy === 'publish' ? 'Publishing…' : published ? 'Update the form' : 'Publish the form'}
        </button>
        {published && (
          <button type="button" class="btn ghost" onClick={() => openExternal(inquiryUrl(s))}>
            Open it
          </button>
        )}
      </div>

      {published && (
        <div class="stack" style={{ marginTop: '14px' }}>
          <CopyField label="Link to it" hint="For a Book button, your Instagram bio or an email signature." value={inquiryUrl(s)} />
          <div>
            <b>Put it on a page with Elementor</b>
            <ol class="small">
              <li>
                Edit the page in Elementor and drag in an <b>HTML</b> widget (it's in the free set).
              </li>
              <li>
                Paste this code into it, then Update. The form draws right into the page and sizes itself. If you pasted the older code with an iframe in
                it, swap it for this one.
              </li>
            </ol>
            <CopyField label="Embed code" value={inquiryEmbedCode(s)} rows={3} />
          </div>
        </div>
      )}

      <h3 class="subhead">2. Your existing Elementor forms</h3>
      <p class="muted">
        Elementor Pro forms, like the one on your Contact page, can send a copy of each submission here too. They keep emailing you as they do now.
      </p>
      {hasToken && (
        <div class="stack">
          <CopyField label="Webhook URL" value={webhookUrl(s)} />
          <ol class="small">
            <li>
              In Elementor, click the form, then Content → <b>Actions After Submit</b>, and add <b>Webhook</b> (keep Email in the list).
            </li>
            <li>
              Open the new Webhook section, paste the URL and turn on <b>Advanced Data</b>.
            </li>
            <li>Update the page and send yourself a test. It shows up in Clients within a few minutes.</li>
          </ol>
          <p class="small muted">
            Name, email, phone, date, time, location, budget and message fields are picked up by their labels. Anything else is added to the inquiry's
            notes, so nothing gets lost. Keep the address private, since anyone who has it can post to it.
          </p>
        </div>
      )}
      <div class="row">
        <button type="button" class="btn" disabled={busy !== null} onClick={webhook}>
          {busy === 'webhook' ? 'Setting up…' : hasToken ? 'Re-upload the webhook' : 'Set up the webhook'}
        </button>
      </div>

      <SaveRow dirty={dirty} onSave={() => save()} />
    </div>
  );
}
