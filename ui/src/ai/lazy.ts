// The AI module loaded on first use: `const ai = await aiModule(); await ai.callClaude(...)`.

export type AiModule = typeof import('./index');

let loading: Promise<AiModule> | null = null;

export function aiModule(): Promise<AiModule> {
  loading ??= import('./index').catch((e) => {
    // A failed load (e.g. an interrupted update) is tried again on the next call.
    loading = null;
    throw e;
  });
  return loading;
}
