import { describe, expect, it } from 'vitest';
import { KindError, kindOf, type ErrorKind } from '../shell/errors';
import { explainFailure, explainedError, failureKind, type FailureKind, type FailureService } from './failures';

const CLAUDE = { ai: 'Claude' };
const OPENAI = { ai: 'OpenAI' };
const GEMINI = { ai: 'Gemini' };

// The words each service gives for the common first-run failures, as the native side and the APIs word them.
const CASES: [string, FailureService, string, number | undefined, FailureKind, string][] = [
  ['Claude, wrong key', CLAUDE, 'invalid x-api-key', 401, 'key', 'Claude refused the API key.'],
  ['OpenAI, wrong key', OPENAI, 'Incorrect API key provided: sk-••••.', 401, 'key', 'OpenAI refused the API key.'],
  ['Gemini, wrong key (400)', GEMINI, 'API key not valid. Please pass a valid API key.', 400, 'key', 'Gemini refused the API key.'],
  ['Claude, overloaded after the tries', CLAUDE, 'Overloaded', 529, 'busy', 'Claude is busy right now'],
  ['Claude, offline', CLAUDE, 'The request to api.anthropic.com failed: Could not resolve host: api.anthropic.com', undefined, 'unreachable', "TOLVANDREKSA couldn't reach Claude."],
  ['Gemini, timeout', GEMINI, 'The request to generativelanguage.googleapis.com failed: Timeout was reached', undefined, 'timeout', 'Gemini took too long to answer.'],
  ['SMTP, wrong password', 'smtp', 'permanent error (535): 5.7.8 Authentication credentials invalid', undefined, 'login', 'The mail server refused the username or password.'],
  ['SMTP, Gmail wants an app password', 'smtp', 'permanent error (534): 5.7.9 Application-specific password required', undefined, 'login', 'Gmail and iCloud need an app password'],
  ['SMTP, nothing on the port', 'smtp', 'Connection error: Connection refused', undefined, 'unreachable', "TOLVANDREKSA couldn't reach the mail server."],
  ['SMTP, unknown name', 'smtp', 'Connection error: could not look up smtp.nowhere.test: Name or service not known', undefined, 'unreachable', "couldn't reach the mail server"],
  ['SMTP, no answer', 'smtp', 'network error: no answer within 60 seconds', undefined, 'timeout', "The mail server didn't answer in time."],
  ['SMTP, TLS on a plain port', 'smtp', 'tls error: wrong version number', undefined, 'tls', "The mail server didn't accept a secure connection on this port."],
  ['SMTP, expired certificate', 'smtp', 'tls error: certificate verify failed: certificate has expired', undefined, 'expired', "The mail server's certificate has expired, so nothing was sent. The server name is right"],
  ['SMTP, untrusted certificate', 'smtp', 'tls error: certificate verify failed: self-signed certificate', undefined, 'certificate', "The mail server's certificate couldn't be trusted"],
  ['SMTP, no STARTTLS offered', 'smtp', "tls error: STARTTLS was not offered in the server's answer to EHLO", undefined, 'no-starttls', 'Something on this network may be removing it'],
  ['SMTP, STARTTLS refused', 'smtp', 'tls error: STARTTLS was not offered: the server refused it (454): 4.7.0 TLS not available due to local problem', undefined, 'no-starttls', 'Something on this network may be removing it'],
  ['SMTP, plain text after the 220', 'smtp', "tls error: STARTTLS was not offered: the server agreed to it but didn't start TLS (wrong version number)", undefined, 'no-starttls', 'Something on this network may be removing it'],
  ['SMTP, no usable login method', 'smtp', 'internal client error: No compatible authentication mechanism was found', undefined, 'no-mechanism', 'something on this network may be changing its answer'],
  ['SMTP, a drop at the final dot', 'smtp', 'network error: the connection was closed (after the message was sent; it may or may not have been delivered)', undefined, 'after-data', 'so it may or may not have been delivered. Check the inbox'],
  ['SMTP, no verdict in time after the data', 'smtp', 'network error: no answer within 600 seconds (after the message was sent; it may or may not have been delivered)', undefined, 'after-data', 'may or may not have been delivered'],
  ['SMTP, STARTTLS on 465', 'smtp', 'tls error: port 465 began a TLS handshake instead of an SMTP greeting (it expects SSL/TLS, not STARTTLS)', undefined, 'wants-ssl', 'Port 465 expects SSL/TLS, not STARTTLS. Choose SSL/TLS under Security'],
  ['SMTP, SSL/TLS on 587', 'smtp', 'tls error: port 587 greeted in plain text instead of starting TLS (it expects STARTTLS, not SSL/TLS): wrong version number', undefined, 'wants-starttls', 'Port 587 expects STARTTLS, not SSL/TLS. Choose STARTTLS under Security'],
  ['IMAP, wrong password', 'imap', '[AUTHENTICATIONFAILED] Authentication failed.', undefined, 'login', 'The inbox server refused the username or password.'],
  ['IMAP, certificate', 'imap', "The secure connection to imap.example.test:993 couldn't be made: certificate verify failed: self-signed certificate", undefined, 'certificate', "The inbox server's certificate couldn't be trusted"],
  ['IMAP, plain text on the port', 'imap', "The secure connection to imap.example.test:8143 couldn't be made: wrong version number", undefined, 'tls', "The inbox server didn't start a secure connection on this port."],
  ['IMAP, timeout', 'imap', "Couldn't reach imap.example.test:993: no TLS handshake within 30 seconds", undefined, 'timeout', "The inbox server didn't answer in time."],
  ['IMAP, refused', 'imap', "Couldn't reach imap.example.test:993: Connection refused", undefined, 'unreachable', "TOLVANDREKSA couldn't reach the inbox server."],
  ['host, SFTP login', 'host', 'Login failed: Authentication failed (username/password)', undefined, 'login', 'The web host refused the username or password.'],
  ['host, FTP login', 'host', 'Login failed: 530 Login incorrect.', undefined, 'login', 'The web host refused the username or password.'],
  ['host, unknown name', 'host', "Couldn't find ftp.nowhere.test: Name or service not known", undefined, 'unreachable', "TOLVANDREKSA couldn't reach the web host."],
  ['host, timeout', 'host', "Couldn't reach 10.0.0.9 on port 22: Connection timed out", undefined, 'timeout', "The web host didn't answer in time."],
];

describe('first-run failures', () => {
  it.each(CASES)('%s', (_, service, words, status, kind, start) => {
    expect(failureKind(service, words, status)).toBe(kind);
    const text = explainFailure(service, words, status);
    expect(text).toContain(start);
    // One sentence of what failed and one of what to try, then the service's own words as they came.
    const [advice, said] = text.split(/ (?:Claude|OpenAI|Gemini|The server) said: /);
    expect(said).toBe(words);
    expect(advice.match(/[.!?](?= |$)/g)?.length ?? 0).toBeGreaterThanOrEqual(2);
  });

  it('never advises turning the security off when STARTTLS goes missing', () => {
    const text = explainFailure('smtp', "tls error: STARTTLS was not offered in the server's answer to EHLO");
    expect(text).not.toMatch(/plain|turn (it )?off|without (TLS|encryption)|choose none/i);
  });

  it('leaves other failures, and the hosting texts that already say what to do, as they are', () => {
    const table: [FailureService, string, number | undefined][] = [
      [CLAUDE, 'Your credit balance is too low to access the Anthropic API.', 400],
      [CLAUDE, 'Claude API error 500', 500],
      ['smtp', 'permanent error (550): 5.1.1 No such user', undefined],
      ['host', "The secure (TLS) FTP connection to ftp.example.test couldn't be trusted, so nothing was sent: certificate verify failed. Ask your host which server name their certificate is for, or use SFTP if they offer it.", undefined],
      ['host', 'No hosting password saved yet. Add it in Settings → Hosting.', undefined],
      // The HTTP bridge's TLS sentences, one per case with the library's words after.
      [OPENAI, "The secure connection to api.openai.com couldn't be trusted, so nothing was sent: its certificate isn't signed by an authority this computer trusts. Someone on this network may be intercepting the connection; try another network. The TLS library said: SSL certificate problem: self-signed certificate in certificate chain", undefined],
      [CLAUDE, "The secure connection to api.anthropic.com broke off during the transfer. A network filter or proxy may be in the way; try another network. The TLS library said: OpenSSL SSL_read: SSL_ERROR_SYSCALL, errno 104", undefined],
      [CLAUDE, "The secure connection to api.anthropic.com couldn't be set up, so nothing was sent: the TLS handshake broke off. A network filter or proxy may be in the way; try another network. The TLS library said: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to api.anthropic.com:443", undefined],
    ];
    for (const [service, words, status] of table) expect(explainFailure(service, words, status)).toBe(words);
  });
});

describe('a changed host key', () => {
  // The hosting side's own sentence, told by its kind; a host name such as ssl.… reads as a TLS failure otherwise.
  const changed = (host: string) =>
    `The server at ${host} on port 22 now shows a different host key from the one recorded at the first connection, so nothing was sent to it. If your host confirms it changed its server key, accept the new key in Settings → Hosting; otherwise someone may be intercepting the connection.`;
  const table: [string, ErrorKind, string, FailureKind | null][] = [
    ['the hosting side, by address', 'host_key_changed', changed('127.0.0.1'), null],
    ['the hosting side, a host named ssl.…', 'host_key_changed', changed('ssl.example.test'), null],
    // The words in another program's text decide nothing: the FTP server's refusal is still a refused login.
    ['a server\'s refusal quoting the words', 'plain', 'Login failed: 530 Login incorrect. Our SFTP server now shows a different host key, see status.example.test.', 'login'],
    ['a timeout naming the words', 'timeout', "Couldn't reach hostkey.example.test on port 22: Connection timed out (different host key check skipped)", 'timeout'],
  ];
  it.each(table)('%s', (_, kind, words, explained) => {
    expect(failureKind('host', words, undefined, kind)).toBe(explained);
    const e = explainedError('host', new KindError(kind, words));
    expect(kindOf(e)).toBe(kind);
    if (explained) expect(e.message).toMatch(/ The server said: /);
    else expect(e.message).toBe(words);
  });
});
