// Claude's Messages API as the audit and contact tests script it: the address, a made-up key and the
// answer shape.

import { claudeAnswer } from '../../mail/testing/fixture';

export { MESSAGES } from '../../mail/testing/fixture';
export const BATCHES = 'https://api.anthropic.com/v1/messages/batches';
// Made up: long enough to look real, never a working credential.
export const CLAUDE_KEY = 'sk-ant-test-0000000000000000fakekey';

export function claudeMessage(text: string, extra: Record<string, unknown> = {}) {
  return { ...claudeAnswer(text).body, usage: { input_tokens: 1000, output_tokens: 400 }, ...extra };
}

/** A Messages answer whose text is the JSON of the value. */
export const claudeJson = (value: unknown, extra: Record<string, unknown> = {}) => ({
  body: claudeMessage(JSON.stringify(value), extra),
});
