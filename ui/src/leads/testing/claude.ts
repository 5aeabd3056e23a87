// Claude's Messages answers as the fake HTTP bridge sends them back to lead sources under test.

import type { ScriptedReply } from '../../testing/httpFake';

export const CLAUDE_MESSAGES = 'https://api.anthropic.com/v1/messages';

/** A finished Messages answer carrying the given text. */
export const claudeMessage = (text: string) => ({
  id: 'msg_01',
  type: 'message',
  role: 'assistant',
  model: 'claude-sonnet-5-5',
  content: [{ type: 'text', text }],
  stop_reason: 'end_turn',
  usage: { input_tokens: 900, output_tokens: 400, server_tool_use: { web_search_requests: 3 } },
});

/** An answer whose text carries {"results": …} in a JSON block, as the prompts ask. */
export const claudeResults = (results: unknown[]): ScriptedReply => ({
  body: claudeMessage(`Here is what I found.\n\`\`\`json\n${JSON.stringify({ results })}\n\`\`\``),
});
