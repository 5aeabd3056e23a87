// The harness every outside service of the front end is tested with: the fake HTTP bridge, the fake
// clock for retry waits, an in-memory secret store, and the fixture that puts them behind a real store.

export { createHttpFake } from './httpFake';
export type { HttpFake, RecordedRequest, Responder, ScriptedReply } from './httpFake';
export { createFakeClock } from './clock';
export type { FakeClock } from './clock';
export { createSecretsFake } from './secretsFake';
export type { SecretsFake } from './secretsFake';
export { servicesFixture } from './services';
export type { ServicesFixture, ServicesOptions } from './services';
export { mountWithToasts, until } from './panel';
export type { Mounted } from './panel';
