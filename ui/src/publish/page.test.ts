import { describe, expect, it } from 'vitest';
import { DEFAULTS, type Settings } from '../store/settings';
import { INBOX_POST_SCRIPT, escapeHtml, markdownToHtml, pageShell, textToBase64 } from './page';

const settings = (patch: Partial<Settings> = {}): Settings => ({ ...DEFAULTS, theme: {}, ...patch });

describe('escapeHtml', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    [12, '12'],
    [`Tom & Jerry's "<b>"`, 'Tom &amp; Jerry&#39;s &quot;&lt;b&gt;&quot;'],
    ['&amp;', '&amp;amp;'],
  ])('%s', (value, want) => {
    expect(escapeHtml(value)).toBe(want);
  });
});

describe('textToBase64', () => {
  it('encodes UTF-8 bytes, also past one slice', () => {
    const text = 'æøå ✓ '.repeat(20000);
    expect(textToBase64(text)).toBe(Buffer.from(text, 'utf8').toString('base64'));
    expect(textToBase64('')).toBe('');
  });
});

describe('markdownToHtml', () => {
  it.each([
    ['a heading line followed by a list', '## Terms\n- one\n• two', '<h3>Terms</h3>\n<ul><li>one</li><li>two</li></ul>'],
    ['paragraphs with breaks and bold', 'a **b** <c>\r\nd\n\n\n\ne', '<p>a <strong>b</strong> &lt;c&gt;<br>d</p>\n<p>e</p>'],
    ['a list only when every line is an item', '- a\nb', '<p>- a<br>b</p>'],
    ['four marks are no heading', '#### x', '<p>#### x</p>'],
    ['empty text', ' \n\n ', ''],
    ['headings right under the title at level 2, drawn as level 3', '# Terms\nSee below.', '<h2 class="sub">Terms</h2>\n<p>See below.</p>', 2],
  ] as const)('%s', (_, text, want, level?: 2) => {
    expect(markdownToHtml(text, level)).toBe(want);
  });
});

describe('pageShell', () => {
  it('builds a private, escaped page with the name in title and footer', () => {
    const html = pageShell(
      settings({ businessName: 'Ann & "Co"', postalAddress: '1 <Main> St', fromEmail: 'ann@x.test', logoUrl: 'https://x.test/l.png?a=1&b="2"' }),
      { title: 'Your <proposal>', body: '<p>hello</p>' },
    );
    expect(html.startsWith('<!doctype html>')).toBe(true);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<meta name="robots" content="noindex, nofollow">');
    expect(html).toContain('<title>Your &lt;proposal&gt; · Ann &amp; &quot;Co&quot;</title>');
    expect(html).toContain('<img src="https://x.test/l.png?a=1&amp;b=&quot;2&quot;" alt="Ann &amp; &quot;Co&quot;">');
    expect(html).toContain(
      '<footer>Ann &amp; &quot;Co&quot; · 1 &lt;Main&gt; St · <a href="mailto:ann@x.test">ann@x.test</a><br>This page is private to you. Please don\'t share the link.</footer>',
    );
    expect(html).not.toContain('<script>');
  });

  it('falls back for name and accent and uses the wide column', () => {
    const html = pageShell(settings({ snapshotAccent: '', brandColor: '', fromName: 'Bo' }), {
      title: 'T',
      body: '',
      wide: true,
      footerNote: 'Note',
      script: 'go()',
    });
    expect(html).toContain('--accent:#d6006f');
    expect(html).toContain('h1{font-size:clamp(26px,5vw,38px)');
    expect(html).toContain('<b>Bo</b>');
    expect(html).toContain('max-width:1180px');
    expect(html).toContain('<br>Note</footer>');
    expect(html.trimEnd().endsWith('<script>go()</script>\n</body>\n</html>')).toBe(true);
  });

  it('takes theme tokens and the theme tail, with dark values in a dark rule', () => {
    const html = pageShell(settings({ theme: { ink: '#123456', inkDark: '#abcdef', pageWidth: 600, btnCss: 'color:red' } }), {
      title: 'T',
      body: '',
    });
    expect(html).toContain('--ink:#123456');
    expect(html).toMatch(/@media \(prefers-color-scheme:dark\)\{:root\{--ink:#abcdef/);
    expect(html).toContain('max-width:600px');
    expect(pageShell(settings({ theme: { titleSize: 20 } }), { title: 'T', body: '' })).toContain('h1{font-size:clamp(18px,5vw,20px)');
    expect(html).toContain('.btn,.btn.ghost{color:red}');
  });

  it('lets no setting or token close the style element or a rule', () => {
    const hostile = '</style><script>alert(1)</script>';
    const html = pageShell(
      settings({
        snapshotAccent: `red;}</style><script>x</script>`,
        snapshotFontFamily: `A"}</style>`,
        theme: { ink: hostile, pageCss: hostile, btnCss: hostile },
      }),
      { title: hostile, body: '' },
    );
    const style = html.slice(html.indexOf('<style>'), html.indexOf('</style>'));
    expect(html.match(/<\/style>/g)).toHaveLength(1);
    expect(style).not.toMatch(/--accent:[^;}]*[;}][^-]*script/);
    expect(html.slice(html.indexOf('</style>'))).not.toContain('alert');
  });

  it('defines tq for the page scripts', () => {
    expect(INBOX_POST_SCRIPT).toContain('function tq(u,s,k,d,hp)');
  });
});
