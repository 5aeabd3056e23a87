// The harness every outside service of the front end is tested with.
//
// Fakes: the fake HTTP bridge, the fake clock for retry waits, an in-memory secret store, and the fixture
// that puts them behind a real store (servicesFixture).
//
// Real native code and real servers:
//   const { smtp, smtpTls, imap, hosting, ca } = await realServers();   // started once per Vitest run, on first use
//   const bridge = createRunnerBridge({ trust: ca, fallback: fixture.sql.bridge });
//   setIpcBridge(bridge);   // smtp_send, imap_*, sftp_*, resize_images, zip_photos, secret_* … now run the
//                           // program's own code (RUNNER_COMMANDS); the rest stays on the fallback
//   … bridge.events holds the progress events, bridge.dispose() at the end.
//   servicesFixture({ database: 'runner' })   // the database on the real SQL bridge, one runner session
//                                             // holding its connection; fx.sql.failWrite as on the fake
// Secrets set through the runner live in the session's test keyring (scripts/test-suites starts it), so run
// these tests inside its wrappers. The servers are shared by every file of the run: tell your messages,
// files and folders apart by a unique subject or name. readMessage(path) reads a recorded message with
// Python's email package, smtpMessages(smtp) lists them, deliverMail(imap, text) fills the INBOX, and
// hosting.www is the SFTP user's web folder, served by `php -S` at hosting.webUrl.

export { createHttpFake } from './httpFake';
export type { HttpFake, RecordedRequest, Responder, ScriptedReply } from './httpFake';
export { createFakeClock } from './clock';
export type { FakeClock } from './clock';
export { createSecretsFake } from './secretsFake';
export type { SecretsFake } from './secretsFake';
export { servicesFixture } from './services';
export type { ServicesDatabase, ServicesFixture, ServicesOptions } from './services';
export { buttonMatching, mountWithToasts, until, WAIT_MS } from './panel';
export type { Mounted } from './panel';
export { createRunnerBridge, runnerPath, RUNNER_COMMANDS, SQL_COMMANDS } from './runner';
export { hostingRunner, siteOn } from './hostSite';
export type { FailWriteOptions, RunnerBridge, RunnerEvent, RunnerOptions } from './runner';
export { createRunnerSql } from './runnerSql';
export type { RunnerSql } from './runnerSql';
export { deliverMail, readMessage, realServers, restartSshd, smtpMessages } from './servers';
export type { AllServers, DovecotServer, HostingServer, ReadMessage, SmtpServer } from './servers';
