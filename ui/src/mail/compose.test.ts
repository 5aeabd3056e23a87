// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { forgetLogoSizes } from '../publish/theme';
import { DEFAULTS } from '../store/settings';
import { composePitch, emailHtml, htmlToText, pitchFooter, sanitizeHtml, SAMPLE_PITCH } from './compose';
import { mailDomain, sendingProblem, smtpConfig } from './sending';

const base = { ...DEFAULTS, fromName: 'Ana Ruiz', postalAddress: '12 Elm St, Denver, CO' };
const LOGO = 'https://studio.test/logo.png';

afterEach(() => {
  localStorage.clear();
  forgetLogoSizes();
});

describe('sanitizeHtml', () => {
  it.each([
    ['scripts go with their content', '<p>a<SCRIPT type="x">alert(1)</script>b</p>', '<p>ab</p>'],
    ['frames, objects, embeds and forms lose their opening tag', '<iframe src="x"></iframe><FORM action="y">z</form>', '</iframe>z</form>'],
    ['handlers in any quoting go with the space before them', '<a href="/" onclick="x()" onMouseOver=\'y\' onload = z>t</a>', '<a href="/">t</a>'],
    ['a double-quoted javascript: link becomes "#"', '<a href=" JavaScript:alert(1)">t</a>', '<a href="#">t</a>'],
    ['a single-quoted one too', "<img src='javascript:x'>", '<img src="#">'],
    ['an unquoted one too', '<a href=javascript:alert(document.cookie) title="t">t</a>', '<a href="#" title="t">t</a>'],
    ['ordinary links stay', '<a href="https://x.test/?a=1&b=2" style="color:red">t</a>', '<a href="https://x.test/?a=1&b=2" style="color:red">t</a>'],
  ])('%s', (_name, input, out) => {
    expect(sanitizeHtml(input)).toBe(out);
  });
});

describe('htmlToText', () => {
  it.each([
    ['a link whose text is its address gives the address once', '<a href="https://x.test">https://x.test</a>', 'https://x.test'],
    ['a mailto link gives only its text', "<a href='mailto:a@x.test'>Write me</a>", 'Write me'],
    ['other links add the address', '<a href="https://x.test/p"><b>My site</b></a>', 'My site (https://x.test/p)'],
    ['an empty link gives the address', '<a href="https://x.test/p"><img src="i"></a>', 'https://x.test/p'],
    ['breaks, blocks and entities', '<style>p{x:1}</style><p>Ana&nbsp;Ruiz  </p><div>Tom &amp; Jo &lt;3</div><br/>x<br>y', 'Ana Ruiz\nTom & Jo <3\n\nx\ny'],
    ['three or more line breaks become two', '<p>a</p><p></p><p></p><p>b</p>', 'a\n\nb'],
  ])('%s', (_name, input, out) => {
    expect(htmlToText(input)).toBe(out);
  });
});

describe('pitchFooter', () => {
  it('names stand-ins for an empty name and address', () => {
    expect(pitchFooter({ fromName: '', postalAddress: '' }).split('\n')).toEqual([
      '—',
      'Your name · Your postal address',
      'Not interested? Reply "unsubscribe" and you won\'t hear from me again.',
    ]);
  });
});

describe('composePitch', () => {
  it('puts the link in every place of the token, then the signature and the footer', () => {
    const { text, html } = composePitch('See {{snapshot}} and {{snapshot}}.', 'https://s.test/a/', { ...base, signature: '  Ana\nStudio Ruiz ' });
    expect(text).toBe(`See https://s.test/a/ and https://s.test/a/.\n\nAna\nStudio Ruiz\n\n${pitchFooter(base)}`);
    expect(html).toBeNull();
    expect(composePitch('No link here.', 'https://s.test/a/', base).text.startsWith('No link here.\n\n—\n')).toBe(true);
  });

  it('the personal style with a plain signature sends text only; an HTML signature makes it a letter', () => {
    const plain = { ...base, emailStyle: 'personal' as const, signature: 'Ana' };
    expect(composePitch(SAMPLE_PITCH, 'https://s.test/', plain).html).toBeNull();

    localStorage.setItem('emailLogoSizes', JSON.stringify({ [LOGO]: { width: 120, height: 40 } }));
    const withHtml = { ...plain, logoUrl: LOGO, signatureHtml: '<b onclick="x()">Ana</b> <a href="https://ana.test">site</a>' };
    const { text, html } = composePitch(SAMPLE_PITCH, 'https://s.test/', withHtml);
    expect(html).toContain('color:#1a5fb4');
    expect(html).not.toContain('<img');
    expect(html).toContain('<b>Ana</b>');
    expect(html).not.toContain('onclick');
    expect(text).toContain('Ana site (https://ana.test)');
    expect(text).not.toContain('\nAna\n');
  });

  it('the branded style links in the brand colour, or near-black when none is set', () => {
    expect(composePitch('x https://a.test', 'u', { ...base, emailStyle: 'branded', brandColor: '#0a7' }).html).toContain('color:#0a7');
    expect(composePitch('x https://a.test', 'u', { ...base, emailStyle: 'branded', brandColor: '' }).html).toContain('color:#1a1a1a');
  });

  it('the plain switch wins over the branded style', () => {
    const out = composePitch('x', 'u', { ...base, emailStyle: 'branded' }, '{{snapshot}}', { plain: true });
    expect(out.html).toBeNull();
  });

  it('shows a measured logo in the branded style and leaves an unmeasured one out', () => {
    const branded = { ...base, emailStyle: 'branded' as const, logoUrl: LOGO, fromName: 'Ana "Studio"' };
    expect(composePitch('x', 'u', branded).html).not.toContain('<img');
    localStorage.setItem('emailLogoSizes', JSON.stringify({ [LOGO]: { width: 120, height: 40 } }));
    forgetLogoSizes();
    const html = composePitch('x', 'u', branded).html!;
    expect(html).toContain(`<img src="${LOGO}" alt="Ana &quot;Studio&quot;" width="120" height="40"`);
    expect(html).toContain('max-width:120px;border:0;outline:none;text-decoration:none;margin:0 0 24px');
  });

  it("links the plain signature's web address in the HTML as mail programs link it in the text", () => {
    const { text, html } = composePitch('x', 'u', { ...base, emailStyle: 'branded', brandColor: '#123456', signature: 'Ana Ruiz\nhttps://ana.test/work & <more>' });
    expect(text).toContain('Ana Ruiz\nhttps://ana.test/work & <more>');
    expect(html).toContain('Ana Ruiz<br><a class="em-link" href="https://ana.test/work" style="color:#123456;word-break:break-all">https://ana.test/work</a> &amp; &lt;more&gt;');
  });

  it('escapes the plain signature and the footer into the HTML', () => {
    const html = composePitch('x', 'u', { ...base, emailStyle: 'branded', fromName: 'Tom & <Jo>', signature: 'a<b\nc' }).html!;
    expect(html).toContain('a&lt;b<br>c');
    expect(html).toContain('—<br>Tom &amp; &lt;Jo&gt; · 12 Elm St');
  });
});

describe('emailHtml', () => {
  const theme = { emailCard: '#ff0000', emailBg: '#00ff00', emailInk: '#222222', emailFont: 'Lora"', emailPadY: 10 };

  it('a letter keeps its white page and fixed padding whatever the theme, taking only type and ink', () => {
    const html = emailHtml({ look: 'letter', theme, bodyHtml: '<p>hi</p>' });
    expect(html).toContain('<body class="em-bg" style="margin:0;padding:0;background:#ffffff">');
    expect(html).not.toContain('#ff0000');
    expect(html).not.toContain('#00ff00');
    expect(html).toContain('padding:28px 28px');
    expect(html).toContain('color:#222222');
    expect(html).toContain("font-family:'Lora',-apple-system");
    expect(html).toContain('.em-bg{background:#1c1c1e!important}');
    expect(html).toContain('@media (max-width:620px){.em-outer{padding:0!important}.em-pad{padding:22px 20px!important}}');
  });

  it('a card takes every token, the logo at the theme height, signature and footer in their boxes', () => {
    localStorage.setItem('emailLogoSizes', JSON.stringify({ [LOGO]: { width: 200, height: 50 } }));
    const html = emailHtml({ look: 'card', theme: { ...theme, emailLogoHeight: 30 }, logoUrl: LOGO, bodyHtml: '<p>b</p>', signatureHtml: 'S', footHtml: 'F' });
    expect(html).toContain('background:#00ff00');
    expect(html).toContain('background:#ff0000;border:1px solid #e4e4e8;border-radius:12px');
    expect(html).toContain('padding:10px 40px');
    expect(html).toContain('width="120" height="30"');
    expect(html).toMatch(/<img[^>]+><p>b<\/p><div class="em-ink" style="margin-top:8px">S<\/div><div class="em-muted" style="margin-top:28px;font-size:12px;line-height:1.5;color:#7a7a82">F<\/div>/);
    expect(html.startsWith('<!doctype html>\n<html lang="en">')).toBe(true);
  });
});

describe('sending set-up', () => {
  const ready = { ...base, smtpHost: 'smtp.x.test', smtpUsername: 'ana', fromEmail: 'ana@x.test' };
  it.each([
    ['no host', { smtpHost: '' }, 'Finish Settings → Sending.'],
    ['no login', { smtpUsername: '' }, 'Finish Settings → Sending.'],
    ['no name', { fromName: '' }, 'Finish Settings → Sending.'],
    ['a blank address', { postalAddress: '  ' }, 'Add your business postal address (US law requires it in every email).'],
    ['all set', {}, null],
  ])('%s', (_name, patch, problem) => {
    expect(sendingProblem({ ...ready, ...patch })).toBe(problem);
  });

  it('hands the mailbox settings to the native command', () => {
    expect(smtpConfig({ ...ready, smtpPort: 587, smtpSecurity: 'starttls' })).toEqual({
      host: 'smtp.x.test', port: 587, security: 'starttls', username: 'ana', fromName: 'Ana Ruiz', fromEmail: 'ana@x.test',
    });
  });

  it.each([
    ['Ana@Studio.TEST', 'studio.test'],
    ['a@b.test@c.test', 'b.test'],
    ['no-at-sign', ''],
  ])('the domain of %s is "%s"', (email, domain) => {
    expect(mailDomain(email)).toBe(domain);
  });
});
