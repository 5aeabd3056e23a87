export interface FakeBrowser {
  dir: string;
  path: string;
  opened(): string[];
  answers(): string;
  settled(ms?: number): Promise<string>;
  dispose(): void;
}
export function fakeBrowser(): FakeBrowser;
