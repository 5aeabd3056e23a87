import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUDIT, BASE, snapshotFixture, type SnapshotFixture } from '../publish/testing/snapshotFixture';
import { CSS_LIMIT, siteStyles } from './themeSite';

let f: SnapshotFixture | null = null;
afterEach(() => {
  f?.fx.dispose();
  f = null;
  vi.restoreAllMocks();
});

const CLAUDE = 'https://api.anthropic.com/v1/messages';
const claudeAnswer = (answer: unknown) => ({
  body: { content: [{ type: 'text', text: JSON.stringify(answer) }], usage: { input_tokens: 10, output_tokens: 10 } },
});

describe('siteStyles', () => {
  it('sorts rules into variables, base elements, own rules and buttons, once each, fonts first', () => {
    const theirs = [
      '/* a comment {x:y} */ .card{padding:4px}',
      '.hero .btn-big{background:#f00}',
      'h1, .title{font-size:40px}',
      ':root{--wp--preset--color--black:#000;--brand-blue:#123456}',
      '@font-face{font-family:"Lora";src:url(x.woff2)}',
      '.elementor-element-9 h1{color:red}',
      'h1, .title{font-size:40px}',
      '@media (max-width:600px){body{font-size:15px}}',
      '.x{}',
    ].join('\n');
    const out = siteStyles([
      { css: theirs, own: false },
      { css: '.footer-note{color:#777}', own: true },
    ]);
    expect(out.split('\n')).toEqual([
      '/* fonts the site loads: Lora */',
      ':root{--brand-blue:#123456}',
      'h1, .title{font-size:40px}',
      'body{font-size:15px}',
      '.footer-note{color:#777}',
      '.hero .btn-big{background:#f00}',
    ]);
    expect(out).not.toContain('wp--preset');
    expect(out).not.toContain('.card');
  });

  it('cuts at the limit', () => {
    const big = Array.from({ length: 3000 }, (_, i) => `.p${i} p{margin:${i}px 0 0 0;color:#abcdef}`).join('\n');
    expect(siteStyles([{ css: big, own: false }])).toHaveLength(CSS_LIMIT);
  });
});

describe('designThemeFromSite', () => {
  const PAGE = [
    '<html><head>',
    '<link rel="stylesheet" href="/wp-content/themes/astra/style.css?ver=1&amp;x=2">',
    '<link rel="stylesheet" href="/wp-content/plugins/icons/fontawesome.css">',
    '<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Lora">',
    '<style>body{color:#222}</style>',
    '</head><body><img src="/img/hero.jpg"><img class="site-logo" src="/img/logo.png"></body></html>',
  ].join('');

  const site = async (answer: unknown) => {
    f = await snapshotFixture();
    f.fx.http
      .on('GET', 'https://studio.test/', { body: PAGE })
      .on('GET', 'https://studio.test/wp-content/themes/astra/style.css?ver=1&x=2', { body: '.button{border-radius:3px}\n.site-footer{color:#555}' })
      .on('POST', CLAUDE, claudeAnswer(answer));
    return (await import('./themeSite')).designThemeFromSite('studio.test');
  };

  it('reads the page, its theme sheet and font link, and keeps only the sound parts of the answer', async () => {
    const got = await site({
      theme: { bg: '#fafafa', fontSize: 17, pageCss: 'body{display:none}', btnCss: 'x:y', nonsense: 1 },
      accent: 'blue',
      fontFamily: '"Lora"',
      fontCss: 'https://evil.test/font.css',
      notes: ' Matched the serif. ',
    });
    expect(got).toMatchObject({
      theme: { bg: '#fafafa', fontSize: 17 },
      accent: '',
      fontFamily: 'Lora',
      fontCss: '',
      logoUrl: 'https://studio.test/img/logo.png',
      notes: 'Matched the serif.',
    });
    expect(Object.keys(got.theme)).toEqual(['bg', 'fontSize']);
    expect(f!.fx.http.requests.some((r) => r.url.includes('fontawesome'))).toBe(false);
    const [asked] = f!.fx.http.requestsTo('POST', CLAUDE);
    const body = asked.json<{ system: unknown; messages: unknown }>();
    const system = JSON.stringify(body.system);
    const content = JSON.stringify(body.messages);
    expect(content).toContain('SITE: https://studio.test/');
    expect(content).toContain('https://fonts.googleapis.com/css2?family=Lora');
    expect(content).toContain('.site-footer{color:#555}');
    expect(content).toContain('body{color:#222}');
    expect(system).toContain('Keys you may use:');
    expect(system).not.toMatch(/pageCss|btnCss|ctaCss/);
  });

  it('keeps a hex accent and a font sheet that was among the links', async () => {
    const got = await site({ theme: {}, accent: ' #a1b2c3 ', fontCss: 'https://fonts.googleapis.com/css2?family=Lora' });
    expect(got.accent).toBe('#a1b2c3');
    expect(got.fontCss).toBe('https://fonts.googleapis.com/css2?family=Lora');
  });

  it.each([
    ['a bad address', 'http://exa mple', undefined, "That doesn't look like a web address."],
    ['a failing page', 'https://down.test', { status: 503 }, 'https://down.test/ answered 503.'],
    ['a page without styles', 'https://bare.test', { body: '<html><body>hi</body></html>' }, "Couldn't read any styles from that site."],
  ])('fails on %s', async (_, address, reply, message) => {
    f = await snapshotFixture();
    if (reply) f.fx.http.on('GET', /.*/, reply);
    const { designThemeFromSite } = await import('./themeSite');
    await expect(designThemeFromSite(address)).rejects.toThrow(message);
    expect(f.fx.http.requestsTo('POST', CLAUDE)).toEqual([]);
  });
});

describe('republishLivePages', () => {
  it('republishes each live Snapshot and, with a client root, the other pages, counting failures', async () => {
    f = await snapshotFixture();
    const audit = JSON.stringify(AUDIT);
    await f.addLead({ snapshot_slug: 'aaaaaaaaaaaaaaaaaaa1', snapshot_url: 'https://example.com/photo-review/aaaaaaaaaaaaaaaaaaa1/', audit });
    await f.addLead({ snapshot_slug: 'aaaaaaaaaaaaaaaaaaa2', snapshot_url: 'https://example.com/photo-review/aaaaaaaaaaaaaaaaaaa2/', audit, status: 'closed' });
    await f.addLead({ snapshot_slug: 'aaaaaaaaaaaaaaaaaaa3', snapshot_url: '', audit });
    await f.addLead({ snapshot_slug: 'aaaaaaaaaaaaaaaaaaa4', snapshot_url: 'https://example.com/photo-review/aaaaaaaaaaaaaaaaaaa4/', audit });
    await f.fx.handle.execute("INSERT INTO proposals (id, project_id, slug, status, created_at) VALUES ('p1', 'j1', 'pslug1', 'sent', 'x'), ('p2', 'j1', 'pslug2', 'draft', 'x')", []);
    // The first Snapshot's tracker files and page both fail.
    f.host.failNext('sftp_publish', 'The host did not answer.', 2);
    const calls: unknown[] = [];
    const { republishLivePages } = await import('./themeSite');
    const result = await republishLivePages((...a) => calls.push(a));
    // The sent proposal's project is gone, so there is nothing to republish for it; without session types
    // the booking pages publish nothing and succeed.
    expect(result).toEqual({ done: 3, failed: 1 });
    expect(calls).toEqual([
      ['Snapshots', 0, 4],
      ['Snapshots', 1, 4],
      ['Proposals', 2, 4],
      ['Booking pages', 3, 4],
      ['Done', 4, 4],
    ]);
    expect(f.text('aaaaaaaaaaaaaaaaaaa4/index.html')).toContain('<html');
    expect(f.host.files.has(`${BASE}/aaaaaaaaaaaaaaaaaaa2/index.html`)).toBe(false);
  });

  it('with hosting not set up does nothing', async () => {
    f = await snapshotFixture({ settings: { sftpHost: '' } });
    await f.addLead({ snapshot_slug: 'aaaaaaaaaaaaaaaaaaa1', snapshot_url: 'https://x.test/a/', audit: JSON.stringify(AUDIT) });
    const { republishLivePages } = await import('./themeSite');
    expect(await republishLivePages()).toEqual({ done: 0, failed: 0 });
    expect(f.host.calls).toEqual([]);
  });
});
