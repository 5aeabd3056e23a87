import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// Text colors of the style sheet against the backgrounds they sit on, by the WCAG formula.
const css = readFileSync(join(import.meta.dirname, 'app.css'), 'utf8');
const dark = css.slice(css.indexOf('@media (prefers-color-scheme: dark) {\n  :root'));
const variable = (sheet: string, name: string) => new RegExp(`--${name}: (#[0-9a-f]{6})`).exec(sheet)![1];
const luminance = (hex: string) => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

describe('contrast', () => {
  it('the light About version line and the dark links read at 4.5:1 or more', () => {
    const aboutMuted = /\.about-hero \.muted \{ color: (#[0-9a-f]{6}); \}/.exec(css)![1];
    expect(ratio(aboutMuted, '#000000')).toBeGreaterThanOrEqual(4.5);
    const darkLink = /@media \(prefers-color-scheme: dark\) \{ a \{ color: (#[0-9a-f]{6}); \} \}/.exec(css)![1];
    for (const bg of ['bg', 'panel', 'soft']) expect(ratio(darkLink, variable(dark, bg)), bg).toBeGreaterThanOrEqual(4.5);
  });

  it('status green, the stage badge, outlined accent badges and the done dot read at 4.5:1 on every panel', () => {
    const light = css.slice(0, css.indexOf('@media (prefers-color-scheme: dark)'));
    for (const [name, sheet] of [['light', light], ['dark', dark]] as const) {
      const panels = ['bg', 'panel', 'soft'].map((bg) => variable(sheet, bg) ?? variable(light, bg));
      for (const ink of ['good', 'accent-2-text', 'accent-text', 'warn', 'bad', 'muted'])
        for (const bg of panels) expect(ratio(variable(sheet, ink), bg), `${name} ${ink} on ${bg}`).toBeGreaterThanOrEqual(4.5);
      // The done dot's mark is the panel colour on green.
      expect(ratio(variable(sheet, 'panel'), variable(sheet, 'good')), `${name} done dot`).toBeGreaterThanOrEqual(4.5);
    }
    expect(css).toContain('.badge.stage { color: var(--accent-2-text)');
    expect(css).toContain('.badge.medium { border-color: var(--accent); color: var(--accent-text)');
    expect(css).toContain('.step.done .dot { background: var(--good); color: var(--panel); }');
  });

  it('long words wrap inside notices and toasts', () => {
    for (const rule of ['.notice {', '.toast {']) expect(css.slice(css.indexOf(rule)).split('}')[0]).toContain('overflow-wrap: anywhere');
  });
});
