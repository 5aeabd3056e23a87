// What a first-run failure of an outside service means and what to try, in one sentence in front of
// the service's own words. Failures that match none of the common kinds keep their words as they are.
// These are told apart by their words on purpose: the words come from the other programs (the mail
// servers, the host, the AI companies, libcurl), which give no kind of their own.

import { KindError, kindOf, type ErrorKind } from '../shell/errors';
import { errorText } from '../shell/redact';

export type FailureKind =
  | 'key'
  | 'login'
  | 'unreachable'
  | 'timeout'
  | 'tls'
  | 'expired'
  | 'certificate'
  | 'no-starttls'
  | 'wants-ssl'
  | 'wants-starttls'
  | 'no-mechanism'
  | 'after-data'
  | 'busy';

/** An AI company by its name ("Claude", "OpenAI", "Gemini"), the sending or inbox server, or the web host. */
export type FailureService = { ai: string } | 'smtp' | 'imap' | 'host';

// Tried in this order: a certificate or timeout failure also reads "Couldn't reach …".
const KINDS: readonly [FailureKind, RegExp][] = [
  // The server was reached and took the message's bytes: never "couldn't reach".
  ['after-data', /after the message was sent; it may or may not have been delivered/i],
  ['no-mechanism', /No compatible authentication mechanism/i],
  ['wants-ssl', /expects SSL\/TLS, not STARTTLS/i],
  ['wants-starttls', /expects STARTTLS, not SSL\/TLS/i],
  ['no-starttls', /STARTTLS (is not supported|was not offered)|doesn't offer STARTTLS/i],
  ['expired', /certificate has expired|certificate expired|expired certificate/i],
  ['certificate', /certificate|verify failed|self[- ]signed|unknown ca\b|couldn't be trusted/i],
  ['timeout', /timed? ?out|timeout|no (answer|TLS handshake) within|took longer/i],
  ['tls', /\btls\b|\bssl\b|handshake|wrong version number/i],
  ['login', /\(53[45]\)|authentication (failed|unsuccessful|credentials)|credentials (invalid|rejected)|invalid credentials|AUTHENTICATIONFAILED|login (failed|denied|incorrect)|invalid (user|password|login)|not accepted/i],
  ['unreachable', /couldn't (reach|find|connect)|could not (resolve|connect)|resolve host|connection (refused|error|reset)|network error|no route|unreachable|name or service not known|failed to connect/i],
];

const HOST_WORDED = /secure \(TLS\) FTP|isn't an SFTP server|No hosting password|^This port speaks|didn't start SFTP for this account|^Logged in/;
// The HTTP bridge words each TLS failure in full, its case and what to do, with the library's words after.
const BRIDGE_WORDED = /^The secure connection to \S+ (couldn't be (trusted|set up), so nothing was sent|broke off)/;

const AI_KEY = /api[ _-]?key|x-api-key|invalid.*\bkey\b|unauthori[sz]ed|authenticat|permission/i;

/**
 * The kind of a failure from its words and, for a web service, its status; null when it is none of the common
 * ones. `kind` is the failure's own: a changed host key is worded in full by the hosting side, whatever its words.
 */
export function failureKind(service: FailureService, words: string, status?: number, kind: ErrorKind = 'plain'): FailureKind | null {
  if (kind === 'host_key_changed') return null;
  // The hosting side already words these in full.
  if (service === 'host' && HOST_WORDED.test(words)) return null;
  if (BRIDGE_WORDED.test(words)) return null;
  if (typeof service === 'object') {
    if (status === 401 || status === 403) return 'key';
    if (status === 429 || status === 529 || status === 503) return 'busy';
    if (status !== undefined && status >= 400) return AI_KEY.test(words) && status < 500 ? 'key' : null;
  }
  for (const [kind, pattern] of KINDS) if (pattern.test(words)) return kind === 'login' && typeof service === 'object' ? 'key' : kind;
  return null;
}

const SERVER: Record<Exclude<FailureService, { ai: string }>, string> = {
  smtp: 'the mail server',
  imap: 'the inbox server',
  host: 'the web host',
};

function sentence(service: FailureService, kind: FailureKind, words: string): string {
  if (typeof service === 'object') {
    const name = service.ai;
    switch (kind) {
      case 'key':
        return `${name} refused the API key. Copy the whole key again from your ${name} account (no spaces before or after), or make a new one there.`;
      case 'busy':
        return `${name} is busy right now and didn't take the request. Try again in a few minutes.`;
      case 'unreachable':
        return `TOLVANDREKSA couldn't reach ${name}. Check that this computer is online, then try again.`;
      case 'timeout':
        return `${name} took too long to answer. Check your connection, then try again.`;
      default:
        return `The secure connection to ${name} couldn't be made. A network filter or proxy may be in the way; try another network.`;
    }
  }
  const server = SERVER[service];
  switch (kind) {
    case 'login':
      return service === 'host'
        ? 'The web host refused the username or password. Check them against your host\'s FTP or SFTP account details.'
        : `${capital(server)} refused the username or password. Check both; Gmail and iCloud need an app password, and Microsoft 365 needs SMTP AUTH turned on for the mailbox.`;
    case 'unreachable':
      return `TOLVANDREKSA couldn't reach ${server}. Check the server name and port, and that this computer is online.`;
    case 'timeout':
      return `${capital(server)} didn't answer in time. Check the server name and port; a firewall may be holding the connection.`;
    case 'no-starttls':
      // Never advice to send without it: its absence is what someone reading the mail on the way would cause.
      return `${capital(server)}'s answer didn't offer STARTTLS, so nothing was sent, not even the password. Something on this network may be removing it to read your mail (a public Wi-Fi, a proxy or a security program); try another network, and if it keeps happening, tell your provider.`;
    case 'no-mechanism':
      // An answer changed on the way can hide the methods too, as it can hide STARTTLS.
      return `${capital(server)} offered no login method TOLVANDREKSA can use (it logs in with PLAIN or LOGIN), so nothing was sent, not even the password. If your provider's details say the server takes one of them, something on this network may be changing its answer; try another network, and if it keeps happening, tell your provider.`;
    case 'after-data':
      return `The connection to ${server} ended after the message went out and before the server confirmed it, so it may or may not have been delivered. Check the inbox it was sent to before sending it again.`;
    case 'wants-ssl':
      return `${port(words)} expects SSL/TLS, not STARTTLS. Choose SSL/TLS under Security, or use port 587 with STARTTLS.`;
    case 'wants-starttls':
      return `${port(words)} expects STARTTLS, not SSL/TLS. Choose STARTTLS under Security, or use port 465 with SSL/TLS.`;
    case 'expired':
      return `${capital(server)}'s certificate has expired, so nothing was sent. The server name is right; ask your provider to renew the certificate.`;
    case 'certificate':
      return `${capital(server)}'s certificate couldn't be trusted, so nothing was sent. Check the server name (it must match the certificate), or ask your provider for the right one.`;
    default:
      return service === 'imap'
        ? `${capital(server)} didn't start a secure connection on this port. Check the port against your provider's details; most providers take the inbox on 993.`
        : `${capital(server)} didn't accept a secure connection on this port. Check the port and the security setting against your provider's details.`;
  }
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** "Port 465" from the native words ("port 465 began a TLS handshake …"), or "This port". */
const port = (words: string) => {
  const n = /\bport (\d+)/i.exec(words)?.[1];
  return n ? `Port ${n}` : 'This port';
};

/** "What failed. What to try. {Who} said: {their words}", or the words alone when the failure is not a common one. */
export function explainFailure(service: FailureService, words: string, status?: number, errorKind: ErrorKind = 'plain'): string {
  const said = String(words ?? '').trim();
  const kind = failureKind(service, said, status, errorKind);
  if (!kind) return said;
  const who = typeof service === 'object' ? service.ai : 'The server';
  return said ? `${sentence(service, kind, said)} ${who} said: ${said}` : sentence(service, kind, said);
}

/**
 * An error whose message explains the failure of `service`; the first words stay findable in the message.
 * It keeps the failure's kind; an AI company's refusal of the key is of the api_key kind.
 */
export function explainedError(service: FailureService, e: unknown, status?: number): Error {
  const words = errorText(e);
  const refusedKey = typeof service === 'object' && failureKind(service, words.trim(), status) === 'key';
  return new KindError(refusedKey ? 'api_key' : kindOf(e), explainFailure(service, words, status, kindOf(e)));
}
