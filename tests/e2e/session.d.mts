// Types of session.mjs for the TypeScript tests (ui/src/testing).
export interface OwnSession {
  env: Record<string, string>;
  stop(): void;
}
export function startKeyring(): OwnSession;
export function startDisplay(): Promise<OwnSession>;
