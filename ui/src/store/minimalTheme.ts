// The plain black-and-white look a new install starts with; the settings seed it on first run and
// the theme panel offers it again.

export const MINIMAL_ACCENT = '#000000';

export const MINIMAL_THEME: Readonly<Record<string, string>> = {
  bg: '#ffffff',
  card: '#ffffff',
  ink: '#000000',
  muted: '#666666',
  line: '#e0e0e0',
  good: '#000000',
  bgDark: '#000000',
  cardDark: '#000000',
  inkDark: '#ffffff',
  mutedDark: '#999999',
  lineDark: '#2a2a2a',
  goodDark: '#ffffff',
  accentDark: '#ffffff',
  onAccent: 'var(--bg)',
  btnBg: 'var(--ink)',
  btnColor: 'var(--bg)',
  ghostBg: 'transparent',
  ghostColor: 'var(--ink)',
  ghostBorder: '1px solid var(--ink)',
  ctaBg: 'var(--ink)',
  ctaColor: 'var(--bg)',
  emailBg: '#ffffff',
  emailCard: '#ffffff',
  emailBorder: '#e0e0e0',
  emailInk: '#000000',
  emailMuted: '#666666',
  emailBgDark: '#000000',
  emailCardDark: '#000000',
  emailBorderDark: '#2a2a2a',
  emailInkDark: '#ffffff',
  emailMutedDark: '#999999',
  emailLinkDark: '#ffffff',
};
