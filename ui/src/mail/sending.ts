// The sending module: the mailbox settings as the native command wants them, whether sending is set up,
// and the test sends of the settings panels.

import { invoke } from '../shell/ipc';
import type { Settings } from '../store/settings';
import { composePitch, SAMPLE_PITCH } from './compose';
import { measureEmailLogo } from '../publish';

export interface SmtpConfig {
  host: string;
  port: number;
  security: 'ssl' | 'starttls';
  username: string;
  fromName: string;
  fromEmail: string;
}

export interface OutgoingEmail {
  to: string;
  subject: string;
  text: string;
  html: string | null;
  replyTo: string | null;
  listUnsubscribe: string | null;
  messageId?: string | null;
  inReplyTo?: string | null;
  references?: string | null;
}

type MailboxSettings = Pick<Settings, 'smtpHost' | 'smtpPort' | 'smtpSecurity' | 'smtpUsername' | 'fromName' | 'fromEmail'>;

export function smtpConfig(settings: MailboxSettings): SmtpConfig {
  return {
    host: settings.smtpHost,
    port: settings.smtpPort,
    security: settings.smtpSecurity,
    username: settings.smtpUsername,
    fromName: settings.fromName,
    fromEmail: settings.fromEmail,
  };
}

export function sendingProblem(settings: MailboxSettings & Pick<Settings, 'postalAddress'>): string | null {
  if (!settings.smtpHost || !settings.smtpUsername || !settings.fromEmail || !settings.fromName) {
    return 'Finish Settings → Sending.';
  }
  if (!String(settings.postalAddress ?? '').trim()) {
    return 'Add your business postal address (US law requires it in every email).';
  }
  return null;
}

/** The domain of an address: after its first "@", up to a second one, lower-cased; "" when none. */
export function mailDomain(email: string): string {
  const parts = String(email ?? '').split('@');
  return parts.length > 1 ? parts[1].trim().toLowerCase() : '';
}

export function testSmtp(settings: Settings): Promise<string> {
  return invoke<string>('smtp_test', { config: smtpConfig(settings) });
}

export function sendTestEmail(settings: Settings): Promise<string> {
  const email: OutgoingEmail = {
    to: settings.fromEmail,
    subject: 'TOLVANDREKSA test email',
    text: "If you're reading this, TOLVANDREKSA can send from your mailbox.",
    html: null,
    replyTo: null,
    listUnsubscribe: null,
  };
  return invoke<string>('smtp_send', { config: smtpConfig(settings), email });
}

const PLACEHOLDER_BASE = 'https://example.com/snapshot';

/** The Snapshot address the samples link to: the real base when set, else a placeholder. */
export function sampleSnapshotUrl(settings: Pick<Settings, 'snapshotBaseUrl'>, slug: string): string {
  const base = String(settings.snapshotBaseUrl ?? '').trim().replace(/\/+$/, '') || PLACEHOLDER_BASE;
  return `${base}/${slug}/`;
}

export async function sendDesignSample(settings: Settings): Promise<string> {
  if (settings.logoUrl) await measureEmailLogo(settings.logoUrl).catch(() => undefined);
  const { text, html } = composePitch(SAMPLE_PITCH, sampleSnapshotUrl(settings, 'sample'), settings, '{{snapshot}}');
  const email: OutgoingEmail = {
    to: settings.fromEmail,
    subject: 'TOLVANDREKSA design test: new photos for Salt & Ember',
    text,
    html,
    replyTo: settings.replyTo || null,
    listUnsubscribe: null,
  };
  return invoke<string>('smtp_send', { config: smtpConfig(settings), email });
}
