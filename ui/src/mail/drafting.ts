// Shared rules of every writing prompt, and the one link a pitch may hold.

/** Stays in a stored draft; sending puts the lead's Snapshot page address in its place. */
export const SNAPSHOT_TOKEN = '{{snapshot}}';

const NEVER_USE = [
  'delve',
  'elevate',
  'leverage',
  'seamless',
  'vibrant',
  'stunning',
  'showcase',
  'captivating',
  'unlock',
  'game-changer',
  '"not just X, but Y"',
  '"I came across"',
  '"I noticed that"',
  '"I wanted to reach out"',
  '"I hope this finds you well"',
  `"I'd love to"`,
];

/** Put at the top of every prompt that writes for the user. */
export const HUMAN_RULES = [
  'Write like a person typing a quick, considered note, not like marketing copy.',
  '- No em dashes or en dashes. Use a comma, a period or parentheses instead.',
  `- Never use: ${NEVER_USE.join(', ')}.`,
  "- Vary sentence length. A short sentence is fine. Don't list things in threes.",
  '- Contractions are fine. No exclamation points, emojis or bold.',
].join('\n');
