import { afterEach, describe, expect, it } from 'vitest';
import { mailFixture, type MailFixture } from '../mail/testing/fixture';
import { servicesFixture } from '../testing/services';
import { splitDraft, repairDraft } from './contractWriter';

const GOOD_BODY = '# Event agreement\n\nFee **{{total}}**, retainer {{deposit}}, rest {{balance}} by {{balance_due}}. Laws of {{state}}.';

describe('reading the draft', () => {
  it.each([
    ['all three markers', `===NAME===\n# Gala contract\nignored\n===BODY===\n${GOOD_BODY}\n===CHECK===\n- Check the fees\n• Ask a lawyer\n\n* Third`, 'Gala contract', GOOD_BODY, ['Check the fees', 'Ask a lawyer', 'Third']],
    ['no check marker', `===NAME===\nX\n===BODY===\n${GOOD_BODY}`, 'X', GOOD_BODY, []],
    ['a fenced body', `===NAME===\nX\n===BODY===\n\`\`\`markdown\n${GOOD_BODY}\n\`\`\`\n===CHECK===\nOne`, 'X', GOOD_BODY, ['One']],
    ['no markers, a title line', `Sure! Here it is.\n${GOOD_BODY}`, '', GOOD_BODY, []],
    ['no markers, no title', 'I cannot do that.', '', '', []],
  ])('%s', (_, answer, name, body, check) => {
    expect(splitDraft(answer)).toEqual({ name, body, check });
  });
});

describe('mending the body', () => {
  it.each([
    ['a known fill-in in mixed case with blanks', '{{ Client_Name }} and {{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}', '{{client_name}} and {{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}', []],
    [
      'an invented fill-in',
      'Call {{venue_contact}} and {{venue_contact}}. {{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}',
      'Call [venue contact] and [venue contact]. {{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}',
      ["Claude used fill-ins the app doesn't know (venue_contact). They're shown in [brackets]; swap them for your own words or a fill-in from the list."],
    ],
    [
      'a draft without the deposit',
      '{{total}} {{balance}} {{balance_due}} {{state}}',
      '{{total}} {{balance}} {{balance_due}} {{state}}',
      ["The draft never uses {{deposit}}, so that part won't fill in from the proposal. Add it where it belongs."],
    ],
    ['em dashes', 'Fees — {{total}} {{deposit}}—{{balance}} {{balance_due}} {{state}}', 'Fees, {{total}} {{deposit}}, {{balance}} {{balance_due}} {{state}}', []],
    [
      'a signatures section and signature lines',
      '# T\n\n{{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}\n\nDate: ________\n\n## Signatures\n\nClient: ______',
      '# T\n\n{{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}',
      [],
    ],
  ])('%s', (_, body, mended, warnings) => {
    expect(repairDraft(body)).toEqual({ body: mended, warnings });
  });
});

describe('writeContract', () => {
  let fx: MailFixture | null = null;
  afterEach(() => {
    fx?.dispose();
    fx = null;
  });

  it('asks with the contract kind, two web searches and 8000 tokens, and returns the mended draft', async () => {
    fx = await mailFixture({ settings: { businessName: 'Field Photo', homeState: 'CO', homeLabel: 'Denver, CO' } });
    const { writeContract } = await import('./contractWriter');
    fx.claude(`===NAME===\nGala\n===BODY===\n# Gala\n\n{{total}} {{balance}} {{balance_due}} {{state}}\n===CHECK===\n- Read the fees`);
    const draft = await writeContract({ what: 'corporate galas', terms: ['retainer', 'travel'], notes: 'Drones are fine.' });
    expect(draft).toMatchObject({
      name: 'Gala',
      body: '# Gala\n\n{{total}} {{balance}} {{balance_due}} {{state}}',
      check: ["The draft never uses {{deposit}}, so that part won't fill in from the proposal. Add it where it belongs.", 'Read the fees'],
    });
    expect(draft.costUsd).toBeGreaterThan(0);
    const [ask] = fx.claudeRequests() as unknown as { max_tokens: number; tools: { max_uses: number }[]; system: { text: string }[]; messages: { content: string }[] }[];
    expect([ask.max_tokens, ask.tools[0].max_uses]).toEqual([8000, 2]);
    expect(ask.system[0].text).toContain('working photographer in Colorado');
    expect(ask.system[0].text).toContain('- {{addons_line}}: either empty or ", plus " and the add-ons, placed right after {{package}}');
    expect(ask.messages[0].content).toBe(
      'Write a contract for: corporate galas\n\nMake sure it covers:\n- Retainer is non-refundable\n- Travel fees past a set distance\n\nAlso: Drones are fine.\n\nBusiness: Field Photo, based in Denver, CO.',
    );
    expect(await fx.usageKinds()).toEqual(['contract']);
  });

  it('revises a base with an instruction, and refuses an answer without a body', async () => {
    fx = await mailFixture({ settings: { fromName: 'Sam Field' } });
    const { writeContract } = await import('./contractWriter');
    fx.claude('Sorry, I was unable to help with that.');
    await expect(writeContract({ what: 'Portraits', terms: [], base: '# Old', instruction: 'stricter fees' })).rejects.toThrow(
      "Claude's draft didn't come back in a usable form. Try again.",
    );
    const content = (fx.claudeRequests()[0].messages[0] as { content: string }).content;
    expect(content).toBe(
      "Revise this contract. Keep everything the change doesn't touch, word for word where you can.\n\nThe change: stricter fees\n\nThe contract now:\n# Old\n\nBusiness: Sam Field, based in Arizona.",
    );
  });

  it('without an AI key asks for one and sends nothing', async () => {
    const bare = await servicesFixture();
    try {
      const { writeContract } = await import('./contractWriter');
      await expect(writeContract({ what: 'x', terms: [] })).rejects.toThrow('Add your AI key in Settings → AI Assistance first.');
      expect(bare.http.requests).toHaveLength(0);
    } finally {
      bare.dispose();
    }
  });
});
