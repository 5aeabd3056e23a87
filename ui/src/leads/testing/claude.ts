// Claude's Messages API as the lead tests script it: the addresses, a made-up key and the answer shapes.

import type { ScriptedReply } from '../../testing/httpFake';
import { claudeAnswer } from '../../mail/testing/fixture';

export { MESSAGES, MESSAGES as CLAUDE_MESSAGES } from '../../mail/testing/fixture';
export const BATCHES = 'https://api.anthropic.com/v1/messages/batches';
// Made up: long enough to look real, never a working credential.
export const CLAUDE_KEY = 'sk-ant-test-0000000000000000fakekey';

/** A finished Messages answer carrying the given text. */
export function claudeMessage(text: string, extra: Record<string, unknown> = {}) {
  return { ...claudeAnswer(text).body, usage: { input_tokens: 1000, output_tokens: 400 }, ...extra };
}

/** A Messages answer whose text is the JSON of the value. */
export const claudeJson = (value: unknown, extra: Record<string, unknown> = {}) => ({
  body: claudeMessage(JSON.stringify(value), extra),
});

/** An answer whose text carries {"results": …} in a JSON block, as the search prompts ask. */
export const claudeResults = (results: unknown[]): ScriptedReply => ({
  body: claudeMessage(`Here is what I found.\n\`\`\`json\n${JSON.stringify({ results })}\n\`\`\``),
});
