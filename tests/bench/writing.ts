// Sounds-human score speed: the score runs on every keystroke of the composers, so a 150-word body is
// scored against 15 recent mails and timed against splitting the same texts into words, the least any
// such check must do. Prints the ratio; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/writing_run.ts            (full size)
//   cd ui && WRITING_BENCH_ROUNDS=5 npx vite-node ../tests/bench/writing_run.ts

import { humanScore, wordsOf } from '../../ui/src/mail/writing';

const VOCABULARY =
  'patio lights corner booth dusk bar sign street crowd night menu shot regulars garden stage music friday door neon glass table'.split(' ');

function mail(seed: number, words: number): string {
  const out: string[] = [];
  for (let i = 0; i < words; i++) {
    out.push(VOCABULARY[(seed * 7 + i * 13 + (i % 5)) % VOCABULARY.length]);
    if (i % (9 + (seed % 5)) === 8) out[out.length - 1] += '.';
  }
  return `${out.join(' ')}. Want a sample?`;
}

export interface WritingBenchResult {
  rounds: number;
  scoreMs: number;
  splitMs: number;
  score: number;
  /** Words split per round, so the split can't be skipped. */
  words: number;
}

export function runWritingBench(rounds: number): WritingBenchResult {
  const body = mail(99, 150);
  const recent = Array.from({ length: 15 }, (_, i) => mail(i, 90));
  let score = 0;
  let started = performance.now();
  for (let r = 0; r < rounds; r++) score = humanScore(body, recent).score;
  const scoreMs = performance.now() - started;
  let words = 0;
  started = performance.now();
  for (let r = 0; r < rounds; r++) {
    words = wordsOf(body).length;
    for (const m of recent) words += wordsOf(m).length;
  }
  const splitMs = performance.now() - started;
  return { rounds, scoreMs, splitMs: Math.max(splitMs, 1e-3), score, words };
}

export function main(): void {
  const rounds = Number(process.env.WRITING_BENCH_ROUNDS ?? '2000') || 2000;
  const r = runWritingBench(rounds);
  const per = (ms: number) => `${((ms / r.rounds) * 1000).toFixed(1)} µs`;
  console.log(
    `sounds-human score of a 150-word body against 15 recent mails: ${per(r.scoreMs)} a keystroke; splitting the same texts into words: ${per(r.splitMs)}; ratio ${(r.scoreMs / r.splitMs).toFixed(2)}`,
  );
}
