import { afterEach, describe, expect, it, vi } from 'vitest';
import { mailFixture, type MailFixture } from './testing/fixture';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

describe('buildVoiceProfile', () => {
  it('refuses when nothing was given, even when every page fails', async () => {
    fx = await mailFixture({ settings: { voiceUrls: ['down.test', ' '] } });
    fx.http.on('GET', 'https://down.test', { fail: "Couldn't reach down.test" });
    await expect(fx.mail.buildVoiceProfile()).rejects.toThrow('Add at least one URL, a bio or a sample email first.');
    expect(fx.claudeRequests()).toHaveLength(0);
  });

  it('sends the sections in order, leaves out failed pages and stores the trimmed profile', async () => {
    fx = await mailFixture({
      settings: {
        voiceUrls: ['studio.test/about', 'https://gone.test/', 'http://blog.test/'],
        voiceBio: 'Event shooter in Denver.',
        voiceSamples: 'yeah we can do that, no stress',
        voiceInstagram: '- ha thanks',
      },
    });
    fx.http
      .on('GET', 'https://studio.test/about', { body: '<html><style>p{}</style><script>var x=1</script><p>I shoot <b>nights</b> mostly.</p></html>' })
      .on('GET', 'https://gone.test/', { status: 404, body: 'Not here' })
      .on('GET', 'http://blog.test/', { body: `<p>${'word '.repeat(2000)}</p>` });
    fx.claude('  - Plain and short.\n- Never gushes.  ');
    expect(await fx.mail.buildVoiceProfile()).toBe('- Plain and short.\n- Never gushes.');
    expect(await fx.setting('voiceProfile')).toBe('- Plain and short.\n- Never gushes.');

    const [ask] = fx.claudeRequests();
    expect(ask.max_tokens).toBe(2400);
    expect(await fx.usageKinds()).toEqual(['voice']);
    const content = String(ask.messages[0].content);
    const heads = content.split('\n\n').map((p) => p.split('\n')[0].replace(/ \(.*$/, ''));
    expect(heads).toEqual(['BIO:', 'HOW THEY TALK', 'ON INSTAGRAM', 'PAGE 1', 'PAGE 3']);
    expect(content).toContain('PAGE 1 (studio.test/about):\nI shoot nights mostly.');
    expect(content.split('PAGE 3 (http://blog.test/):\n')[1]).toHaveLength(6000);
    expect(fx.http.requestsTo('GET', 'https://studio.test/about')[0].connectTimeout).toBe(15000);
  });

  it('saves nothing when the AI fails', async () => {
    fx = await mailFixture({ settings: { voiceBio: 'Bio', voiceProfile: 'kept' } });
    fx.http.on('POST', 'https://api.anthropic.com/v1/messages', { status: 401, body: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } });
    await expect(fx.mail.buildVoiceProfile()).rejects.toThrow('invalid x-api-key');
    expect(await fx.setting('voiceProfile')).toBe('kept');
  });
});

describe('experience', () => {
  it('adds a finished job once, unchecked', async () => {
    fx = await mailFixture();
    const job = { genre: 'wedding_party', when: '2025-10-18', location: 'Main St, Springfield, IL', company: 'Acme' };
    await fx.mail.addProjectExperience(job);
    await fx.mail.addProjectExperience({ ...job, genre: 'WEDDING-party' });
    await fx.mail.addProjectExperience({ genre: '', when: '', location: 'Boulder', company: '' });
    const list = (await fx.setting('experience')) as { text: string; use: boolean; source: string; link: string }[];
    expect(list.map((e) => [e.text, e.use, e.source, e.link])).toEqual([
      ['Wedding party for Acme in Springfield, Oct 2025', false, 'project', ''],
      ['Shoot in Boulder', false, 'project', ''],
    ]);
  });

  it('appends new suggestions and keeps everything on an AI error', async () => {
    const mine = { id: 'e1', text: 'Shot a rave', link: '', use: true, source: 'you' as const };
    fx = await mailFixture({ settings: { voiceBio: 'Bio', styleUrls: ['https://s.test/night-life/'], experience: [mine] } });
    fx.claude(
      { items: [{ text: ' shot a RAVE ' }, { text: 'Menu shoot \u2014 two cafés', link: ' https://s.test/food/ ' }, { text: '' }] },
      'not json',
    );
    expect((await fx.mail.suggestExperience()).added).toBe(1);
    const list = (await fx.setting('experience')) as { text: string; link: string; source: string }[];
    expect(list.slice(1).map((e) => [e.text, e.link, e.source])).toEqual([['Menu shoot, two cafés', 'https://s.test/food/', 'claude']]);
    expect(String(fx.claudeRequests()[0].messages[0].content)).toContain('GALLERIES:\n- night life: https://s.test/night-life/');
    await expect(fx.mail.suggestExperience()).rejects.toThrow("The AI's answer wasn't in the expected format.");
    expect(((await fx.setting('experience')) as unknown[]).length).toBe(2);
  });

  it('writes the pitch block from used entries and the gallery index', async () => {
    fx = await mailFixture();
    const block = fx.mail.experienceForPitch(
      [
        { id: 'a', text: 'Shot a rave', link: 'https://s.test/night/', use: true, source: 'you' },
        { id: 'b', text: 'Unchecked', link: '', use: false, source: 'project' },
      ],
      ['https://s.test/night', 'https://s.test/food_and_drink/'],
      [{ url: 'https://s.test/night/', label: 'nightlife', title: 'Night', fits: 'clubs, bars', photos: 9 }],
    );
    expect(block).toBe(
      "SENDER'S EXPERIENCE (real; use at most one, only if it truly fits this lead):\n- Shot a rave [link: https://s.test/night/]\n\n" +
        "SENDER'S PORTFOLIO GALLERIES (link the closest match to this lead's kind of shoot; null only if none is close):\n" +
        '- nightlife (fits: clubs, bars): https://s.test/night\n- food and drink: https://s.test/food_and_drink/',
    );
  });
});
