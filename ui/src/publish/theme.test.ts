// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  MINIMAL_THEME,
  RAINBOW,
  THEME_DEFAULTS,
  emailLogoSize,
  emailParagraphs,
  escapeEmailHtml,
  fitEmailLogo,
  forgetLogoSizes,
  headingFontLink,
  mainButton,
  measureEmailLogo,
  safeCss,
  themeOf,
  themeTail,
  titleClamp,
} from './theme';

describe('themeOf', () => {
  it.each([
    ['a number token given as text', { fontSize: '18' }, {}],
    ['a number token given as a number', { fontSize: 18 }, { fontSize: 18 }],
    ['a number that is not finite', { fontSize: Infinity, radius: NaN }, {}],
    ['a text token given as a number', { ink: 5 }, {}],
    ['a name that is no token', { nope: 'x', __proto__x: 'y' }, {}],
    ['null and empty values', { ink: null, muted: '' }, {}],
    ['a link that would close its rule', { link: 'red;} body{display:none' }, { link: 'red body' + 'display:none' }],
    ['style tags in a plain token', { ink: '</STYLE><style>#000' }, { ink: '/STYLEstyle#000' }],
    ['a value that is only punctuation', { ink: ' ;{} ' }, {}],
    ['page CSS keeps its braces, loses a closing tag', { pageCss: 'a{b:c}</style><script>x</script>' }, { pageCss: 'a{b:c}<\\/style><script>x</script>' }],
  ])('%s', (_, theme, want) => {
    expect(themeOf({ theme })).toEqual(want);
  });

  // Whatever a token holds, no page can end its style element, open a tag or run script through it.
  it.each([
    ['a closing tag rebuilt by one removal', '</st</styleyle><script>alert(1)</script>'],
    ['a script tag rebuilt by one removal', '<sc<scriptript>alert(1)</sc</scriptript>'],
    ['an old engine expression', 'expression(alert(1))'],
    ['an expression split by a comment', 'expr/**/ession (alert(1))'],
    ['a script address', 'url(javascript:alert(1))'],
    ['a script address in capitals and spaces', 'url( JavaScript : alert(1))'],
    ['a value that leaves an e-mail style attribute', 'red" onmouseover="alert(1)'],
    ['an escaped character', 'red\\3c /style\\3e'],
  ])('keeps %s harmless in plain tokens and free CSS', (_, hostile) => {
    const clean = themeOf({ theme: { ink: hostile, btnBg: hostile, pageCss: hostile, btnCss: hostile } });
    for (const token of ['ink', 'btnBg'] as const) expect(clean[token] ?? '').toMatch(/^[^<>"\\;{}]*$/);
    for (const text of [clean.ink, clean.btnBg, clean.pageCss, clean.btnCss]) {
      expect(text ?? '').not.toMatch(/<\/style|expression\s*\(|javascript\s*:/i);
    }
    const tail = themeTail(clean, { button: '.btn' });
    expect(tail).not.toMatch(/<\/style|expression\s*\(|javascript\s*:/i);
  });

  it('keeps what real values hold', () => {
    const theme = {
      btnBg: 'linear-gradient(150deg,rgb(255,242,196),rgba(0,0,0,.5) 40%)',
      ghostBorder: '1px solid var(--ink)',
      headingFont: 'Playfair Display',
      headingFontCss: 'https://fonts.test/css2?family=Playfair+Display:wght@400;700&display=swap',
      titleTracking: '-.01em',
      lightboxBg: 'url(https://cdn.test/bg.png) center/cover',
      pageCss: '.a > .b::after{content:"\\201C"}',
    };
    expect(themeOf({ theme })).toEqual({
      ...theme,
      headingFontCss: 'https://fonts.test/css2?family=Playfair+Display:wght@400700&display=swap',
    });
  });

  it('answers nothing for a stored value that is not an object', () => {
    for (const theme of [undefined, null, 'x', 3, ['ink']]) expect(themeOf({ theme })).toEqual({});
  });

  it('takes the whole black-and-white preset as it stands', () => {
    expect(themeOf({ theme: MINIMAL_THEME })).toEqual(MINIMAL_THEME);
  });

  it('knows every token of the preset', () => {
    for (const k of Object.keys(MINIMAL_THEME)) expect(THEME_DEFAULTS).toHaveProperty(k);
  });
});

describe('small theme helpers', () => {
  it('clamps titles with an 18 px floor', () => {
    expect(titleClamp(20)).toBe('clamp(18px,5vw,20px)');
    expect(titleClamp(38)).toBe('clamp(26px,5vw,38px)');
  });

  it('neutralises every closing style tag', () => {
    expect(safeCss('a</style>b</StYlE >')).toBe('a<\\/style>b<\\/style >');
  });

  it('links the heading font with quotes escaped', () => {
    expect(headingFontLink({})).toBe('');
    expect(headingFontLink({ headingFontCss: 'https://f.test/css?family="A"' })).toBe(
      '<link rel="stylesheet" href="https://f.test/css?family=&quot;A&quot;">',
    );
  });

  it('builds the main button from overrides over its own fallbacks', () => {
    expect(mainButton({})).toEqual({ bg: RAINBOW, color: '#000', radius: 8, pad: '12px 24px', weight: 600, border: '0' });
    expect(mainButton({ btnBg: 'var(--ink)', btnPadX: 30, btnRadius: 0 })).toMatchObject({ bg: 'var(--ink)', pad: '12px 30px', radius: 0 });
  });
});

describe('themeTail', () => {
  const sel = { button: '.btn,.btn.ghost', ghost: '.btn.ghost', cta: '.cta' };

  it('is empty without overrides, also with selectors', () => {
    expect(themeTail({}, sel)).toBe('');
  });

  it('writes one rule a line in the fixed order, after a line feed', () => {
    const tail = themeTail({ pageCss: 'body{x:y}', error: '#f00', headingFont: "O'Brien Sans", titleWeight: 800 }, sel);
    expect(tail).toBe(
      '\n' +
        [
          `h1,h2,h3{font-family:'OBrien Sans',-apple-system,BlinkMacSystemFont,"Helvetica Neue",Arial,sans-serif}`,
          'h1{font-weight:800}',
          '.err{color:#f00}',
          'body{x:y}',
        ].join('\n'),
    );
  });

  it('turns the hover tokens into hover rules of each selector', () => {
    const tail = themeTail({ btnHoverBg: '#111', ctaHoverColor: '#222' }, sel);
    expect(tail).toContain('.btn:hover,.btn.ghost:hover{filter:none;background:#111}');
    expect(tail).toContain('.cta:hover{color:#222}');
  });

  it('leaves out button rules without their selector', () => {
    expect(themeTail({ btnSize: 20, ghostBg: 'red', ctaSize: 3, btnCss: 'color:red' })).toBe('');
  });

  it('wraps bare button CSS in a rule and takes rules as written', () => {
    expect(themeTail({ btnCss: ' color:red;border:0 ' }, sel)).toBe('\n.btn,.btn.ghost{color:red;border:0}');
    expect(themeTail({ btnCss: '.x{color:red}' }, sel)).toBe('\n.x{color:red}');
  });

  it('puts the dark accent and dark link colour in one dark-scheme rule', () => {
    expect(themeTail({ accentDark: '#fff', linkDark: '#eee' })).toBe(
      '\n@media (prefers-color-scheme:dark){:root{--accent:#fff}a{color:#eee}}',
    );
  });

  it('pads fields with the built-in value of the missing side', () => {
    expect(themeTail({ fieldPadY: 4 })).toBe('\ninput[type=text],input[type=email],input[type=tel],textarea,select{padding:4px 12px}');
  });

  it('keeps a hostile page CSS inside the style element', () => {
    const tail = themeTail(themeOf({ theme: { pageCss: '</style><script>alert(1)</script>' } }));
    expect(tail).not.toMatch(/<\/style/i);
  });
});

describe('e-mail helpers', () => {
  beforeEach(() => {
    localStorage.clear();
    forgetLogoSizes();
  });

  it.each([
    [400, 100, { width: 160, height: 40 }],
    [1000, 100, { width: 220, height: 22 }],
    [100000, 10, { width: 220, height: 1 }],
  ])('sizes a %i by %i logo for e-mail', (w, h, want) => {
    expect(fitEmailLogo(w, h)).toEqual(want);
  });

  it('reads remembered sizes back, keeping only whole ones', async () => {
    localStorage.setItem(
      'emailLogoSizes',
      JSON.stringify({ 'https://a.test/l.png': { width: 80, height: 40 }, 'https://b.test/l.png': { width: 0, height: 40 } }),
    );
    expect(emailLogoSize('https://a.test/l.png')).toEqual({ width: 80, height: 40 });
    expect(emailLogoSize('https://b.test/l.png')).toBeUndefined();
    expect(await measureEmailLogo('https://a.test/l.png')).toEqual({ width: 80, height: 40 });
  });

  it('survives a damaged stored map', () => {
    localStorage.setItem('emailLogoSizes', '{oops');
    expect(emailLogoSize('https://a.test/l.png')).toBeUndefined();
  });

  it('escapes for e-mail, keeping the apostrophe', () => {
    expect(escapeEmailHtml(`<a href="x">Tom & Jerry's</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry\'s&lt;/a&gt;');
  });

  it('makes paragraphs with links and line breaks', () => {
    expect(emailParagraphs('  Hi <you>\nsee https://x.test/a?b=1&c=2 now\n\n\n\nBye  ', '#"f', 8)).toBe(
      '<p style="margin:0 0 8px">Hi &lt;you&gt;<br>see <a class="em-link" href="https://x.test/a?b=1&amp;c=2" style="color:#&quot;f;word-break:break-all">https://x.test/a?b=1&amp;c=2</a> now</p>' +
        '<p style="margin:0 0 8px">Bye</p>',
    );
    expect(emailParagraphs('', '#000')).toBe('');
  });

  it.each([
    ['a sentence end', 'Join at https://zoom.us/j/123.', 'https://zoom.us/j/123', '.'],
    ['brackets and a sentence end', 'on Zoom (https://zoom.us/j/123).', 'https://zoom.us/j/123', ').'],
    ['a bracket the address pairs', 'see https://w.test/wiki/Rose_(flower)!', 'https://w.test/wiki/Rose_(flower)', '!'],
    ['square brackets', '[https://a.test/b]', 'https://a.test/b', ']'],
    ['quotes', "'https://a.test/q'?", 'https://a.test/q', "'?"],
    ['a double quote', 'at "https://a.test/d";', 'https://a.test/d', '&quot;;'],
    ['typographic quotes', '“https://a.test/t”:', 'https://a.test/t', '”:'],
    ['the scheme in capitals', 'Book at HTTPS://Cal.test/Sam.', 'HTTPS://Cal.test/Sam', '.'],
    ['a scheme in mixed case', 'or Http://a.test/x', 'Http://a.test/x', ''],
  ])('keeps %s outside the link', (_, text, href, after) => {
    const html = emailParagraphs(text, '#000');
    expect(html).toContain(`href="${href}" style="color:#000;word-break:break-all">${href}</a>${after}</p>`);
  });
});
