// Platform wording, fixed once when the front end starts.
const agent = typeof navigator !== 'undefined' && typeof navigator.userAgent === 'string' ? navigator.userAgent : '';

export const IS_MAC = /mac/i.test(agent);
export const MACHINE_WORD = IS_MAC ? 'Mac' : 'PC';
export const KEY_STORE_NAME = IS_MAC ? 'Keychain' : 'Credential Manager';
