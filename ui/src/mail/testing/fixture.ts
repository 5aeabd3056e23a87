// The mail tests' fixture: the services fixture with a Claude key, scripted Claude answers, the usage
// rows they leave, and this folder's modules loaded against it.

import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../../testing/services';

export const MESSAGES = 'https://api.anthropic.com/v1/messages';
// Made up, never a working credential.
const CLAUDE_KEY = 'sk-ant-test-0000000000000000fakekey';

/** The Messages API's answer shape around one text. */
export function claudeAnswer(text: string) {
  return {
    body: {
      id: 'msg_01Test',
      type: 'message',
      role: 'assistant',
      model: 'claude-sonnet-5-5',
      content: [{ type: 'text', text }],
      stop_reason: 'end_turn',
      usage: { input_tokens: 1000, output_tokens: 100 },
    },
  };
}

export interface MailFixture extends ServicesFixture {
  mail: typeof import('../index');
  /** Scripts Claude's next answers, in order (objects are sent as JSON text). */
  claude(...answers: unknown[]): void;
  /** The Claude requests sent, their bodies parsed. */
  claudeRequests(): { model: string; max_tokens: number; system?: { text: string }[]; messages: { content: unknown }[] }[];
  usageKinds(): Promise<string[]>;
  setting(key: string): Promise<unknown>;
}

export async function mailFixture(options: ServicesOptions = {}): Promise<MailFixture> {
  const fx = await servicesFixture({ ...options, secrets: { claude_api_key: CLAUDE_KEY, ...options.secrets } });
  const mail = await import('../index');
  return {
    ...fx,
    mail,
    claude(...answers) {
      fx.http.on('POST', MESSAGES, ...answers.map((a) => claudeAnswer(typeof a === 'string' ? a : JSON.stringify(a))));
    },
    claudeRequests: () => fx.http.requestsTo('POST', MESSAGES).map((r) => r.json()),
    usageKinds: async () => (await fx.handle.select<{ kind: string }>('SELECT kind FROM usage ORDER BY rowid')).map((r) => r.kind),
    async setting(key) {
      const rows = await fx.handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [key]);
      return rows.length ? JSON.parse(rows[0].value) : undefined;
    },
  };
}
