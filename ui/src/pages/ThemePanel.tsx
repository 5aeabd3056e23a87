// Settings → Theme: every token of the page theme and the brand settings, a live light and dark preview
// of sample pages, a theme matched to the user's site by the AI, and saving that updates live pages.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ConfirmButton, Field, Notice, SaveRow, Unread } from '../kit/components';
import { useSettingsForm } from '../kit/settingsHooks';
import { errorText } from '../kit/text';
import { useToast } from '../kit/toast';
import type { Settings } from '../store/settings';
import { MINIMAL_ACCENT, MINIMAL_THEME, THEME_DEFAULTS, themeOf, type Theme, type ThemeToken } from '../publish/theme';
import { PREVIEW_KINDS, previewHtml, type PreviewKind, type Scheme } from './themePreview';
import { designThemeFromSite, republishLivePages, siteOrigin, type SiteTheme } from './themeSite';

type Kind = 'color' | 'number' | 'text' | 'area' | 'case' | 'underline';
type Brand = 'snapshotBrandName' | 'snapshotAccent' | 'logoUrl' | 'snapshotFontCss' | 'snapshotFontFamily' | 'brandColor';
/** A token field, a brand-setting field (`setting`), or a small heading. */
type Entry =
  | { token: ThemeToken; label: string; hint?: string; kind?: Kind; placeholder?: string }
  | { setting: Brand; label: string; hint?: string; kind?: Kind; pickerDefault?: string }
  | { heading: string };

export interface Group {
  name: string;
  note?: string;
  entries: Entry[];
}

const t = (token: ThemeToken, label: string, hint?: string, kind?: Kind, placeholder?: string): Entry => ({ token, label, hint, kind, placeholder });
const h = (heading: string): Entry => ({ heading });
const colors = (dark: boolean): Entry[] =>
  (
    [
      ['bg', 'Page background'],
      ['card', 'Cards and panels'],
      ['ink', 'Text'],
      ['muted', 'Secondary text'],
      ['line', 'Lines and borders'],
      ['good', 'Paid and done'],
    ] as const
  ).map(([k, label]) => t((dark ? `${k}Dark` : k) as ThemeToken, label, undefined, 'color'));
const button = (p: 'btn' | 'cta', hints: Record<string, string>): Entry[] =>
  (
    [
      ['Bg', 'Background', 'color'],
      ['Color', 'Text color', 'color'],
      ['Radius', 'Corners'],
      ['PadY', 'Padding, top and bottom'],
      ['PadX', 'Padding, sides'],
      ['Weight', 'Text weight'],
      ['Border', 'Border'],
      ['Size', 'Text size'],
      ['Case', 'Text case', 'case'],
      ['Tracking', 'Letter spacing'],
      ['HoverBg', 'Hover background', 'color'],
      ['HoverColor', 'Hover text color', 'color'],
    ] as const
  ).map(([k, label, kind]) => t(`${p}${k}` as ThemeToken, label, hints[k], kind as Kind | undefined));
const email = (dark: boolean): Entry[] =>
  (
    [
      ['emailBg', 'Background'],
      ['emailCard', 'Card'],
      ['emailBorder', 'Card border'],
      ['emailInk', 'Text'],
      ['emailMuted', 'Small print'],
    ] as const
  ).map(([k, label]) => t((dark ? `${k}Dark` : k) as ThemeToken, label, undefined, 'color'));

export const GROUPS: Group[] = [
  {
    name: 'Brand',
    entries: [
      { setting: 'snapshotBrandName', label: 'Name on pages' },
      { setting: 'snapshotAccent', label: 'Accent color', hint: 'links, highlights, Snapshot button', kind: 'color', pickerDefault: '#d6006f' },
      { setting: 'logoUrl', label: 'Logo URL', hint: 'pages and emails' },
      t('logoHeight', 'Logo height on pages', 'px; Snapshots use 36 until you change it'),
    ],
  },
  {
    name: 'Colors',
    entries: [
      h('Light'),
      ...colors(false),
      h('Dark'),
      ...colors(true),
      t('accentDark', 'Accent', 'blank keeps your light accent', 'color'),
      t('linkDark', 'Links', 'blank follows the accent', 'color'),
      h('Links and states'),
      t('link', 'Link color', 'var(--accent) follows your accent', 'color'),
      t('linkUnderline', 'Link underline', undefined, 'underline'),
      t('error', 'Error messages', undefined, 'color'),
      t('onAccent', 'Text on accent', 'the Priority tag', 'color'),
      t('focus', 'Focus ring on fields', 'blank keeps the built-in', 'color'),
    ],
  },
  {
    name: 'Typography',
    entries: [
      { setting: 'snapshotFontCss', label: 'Font stylesheet URL', hint: 'optional, like an Adobe Fonts or Google Fonts link' },
      { setting: 'snapshotFontFamily', label: 'Font family', hint: 'as named in that stylesheet; blank uses the system font' },
      t('headingFontCss', 'Heading font stylesheet', 'only if headings use a different font'),
      t('headingFont', 'Heading font family', 'blank matches the body font'),
      t('fontSize', 'Text size'),
      t('lineHeight', 'Line height'),
      t('smallSize', 'Small text size'),
      t('fineSize', 'Fine print size', 'px; footers and notes'),
      t('h3Size', 'Card title size'),
      t('headingLineHeight', 'Heading line height'),
      t('summarySize', 'Snapshot summary size'),
      t('tagSize', 'Tag text size', 'px; Paid, Priority and so on'),
      t('titleSize', 'Page title size', 'px, largest screens'),
      t('titleWeight', 'Page title weight', '100 to 900'),
      t('titleTracking', 'Page title letter spacing', 'like -.01em'),
      t('labelSize', 'Section label size'),
      t('labelTracking', 'Section label letter spacing', 'like .06em'),
      t('labelCase', 'Section labels', undefined, 'case'),
    ],
  },
  {
    name: 'Spacing and shape',
    note: 'Snapshots and lead briefs have their own built-in widths and spacing. A value you change here applies to them too.',
    entries: [
      t('pageWidth', 'Page width', 'px, most pages'),
      t('padTop', 'Space above the page'),
      t('padSide', 'Space at the sides'),
      t('padBottom', 'Space below the page'),
      t('sectionGap', 'Space above sections'),
      t('cardPadY', 'Card padding, top and bottom'),
      t('cardPadX', 'Card padding, sides'),
      t('cardGap', 'Space between cards'),
      t('radius', 'Card corners'),
      t('headerGap', 'Space under the logo'),
      t('paraGap', 'Space between paragraphs'),
      t('tableRowPad', 'Table row padding'),
      t('footerGap', 'Space above the footer'),
    ],
  },
  {
    name: 'Cards, tags and forms',
    entries: [
      t('borderWidth', 'Card border width'),
      t('cardShadow', 'Card shadow', 'a CSS box-shadow, or none'),
      t('tagRadius', 'Tag corners', 'px; 99 is a pill'),
      t('imageRadius', 'Photo corners', 'px; Snapshot thumbnails and gallery photos'),
      h('Form fields'),
      t('fieldBg', 'Background', 'var(--bg) follows the page', 'color'),
      t('fieldBorder', 'Border color', 'var(--line) follows your lines', 'color'),
      t('fieldRadius', 'Corners'),
      t('fieldPadY', 'Padding, top and bottom'),
      t('fieldPadX', 'Padding, sides'),
    ],
  },
  {
    name: 'Galleries',
    entries: [
      t('galleryWidth', 'Gallery width'),
      t('galleryCols', 'Columns on a computer', 'tablets show 2, phones 1'),
      t('galleryGap', 'Space between photos'),
      t('lightboxBg', 'Full-screen background', 'any CSS color'),
    ],
  },
  {
    name: 'Main button',
    note: 'Proposals, invoices, booking pages, shoot briefs, galleries and the website form. The selected day, time and chip on booking pages use it too.',
    entries: [
      ...button('btn', {
        Bg: 'a color, or a CSS gradient',
        Radius: 'px; also day and time picks, form chips and the gallery heart',
        Border: 'like 1px solid #000, or 0',
        Tracking: 'like .05em, or normal',
        HoverBg: 'blank keeps the built-in brighten',
        HoverColor: 'blank keeps it',
      }),
      h('Secondary button'),
      t('ghostBg', 'Background', 'like transparent, or a color', 'color'),
      t('ghostColor', 'Text color', undefined, 'color'),
      t('ghostBorder', 'Border'),
      t('btnCss', 'Custom CSS', 'added to the button; write declarations, or full rules for hover and more', 'area'),
    ],
  },
  {
    name: 'Snapshot button',
    note: '"Book a quick call" on Snapshots, and the send button on lead briefs.',
    entries: [
      ...button('cta', {
        Bg: 'var(--accent) follows your accent color',
        Radius: "px; 999 is a pill. Also the lead brief's answer chips",
        Border: 'like 2px solid #000, or 0',
        HoverBg: 'blank: no hover change',
        HoverColor: 'blank keeps it',
      }),
      t('ctaCss', 'Custom CSS', 'added to the button; write declarations, or full rules', 'area'),
    ],
  },
  {
    name: 'Emails',
    note: 'Client emails and your morning digest. First pitches stay plain, like a personal note; they only take the font, size and text color.',
    entries: [
      t('emailFont', 'Font family', 'many mail apps fall back to the system font', 'text', 'System font'),
      t('emailFontSize', 'Text size'),
      t('emailLineHeight', 'Line height'),
      { setting: 'brandColor', label: 'Link color', kind: 'color', pickerDefault: '#1a5fb4' },
      t('emailRadius', 'Card corners'),
      t('emailPadY', 'Padding, top and bottom'),
      t('emailPadX', 'Padding, sides'),
      t('emailWidth', 'Card width'),
      t('emailParaGap', 'Space between paragraphs'),
      t('emailFineSize', 'Small print size'),
      t('emailLogoHeight', 'Logo height', 'px; width follows its shape'),
      h('Light'),
      ...email(false),
      h('Dark'),
      ...email(true),
      t('emailLinkDark', 'Links', undefined, 'color'),
    ],
  },
  {
    name: 'Custom CSS',
    note: "For anything the fields above don't cover. Emails ignore it, since most mail apps strip page styles.",
    entries: [t('pageCss', 'Added to every client page', 'full CSS rules, applied last', 'area')],
  },
];

const tokensOf = (g: Group) => g.entries.flatMap((e) => ('token' in e ? [e.token] : []));

/** What a colour picker can show: six-digit hex as is, three-digit expanded, anything else black. */
export function pickerValue(value: string): string {
  const v = value.trim();
  if (/^#[0-9a-f]{6}$/i.test(v)) return v;
  if (/^#[0-9a-f]{3}$/i.test(v)) return `#${[...v.slice(1)].map((c) => c + c).join('')}`;
  return '#000000';
}

/** The stored overrides after one field edit: an empty or unusable entry removes the override. */
export function withOverride(theme: Theme, token: ThemeToken, raw: string): Theme {
  const next: Record<string, unknown> = { ...theme };
  const text = raw.trim();
  if (typeof THEME_DEFAULTS[token] === 'number') {
    const n = text === '' ? NaN : Number(text);
    if (Number.isFinite(n)) next[token] = n;
    else delete next[token];
  } else if (text === '') delete next[token];
  else next[token] = text;
  return next as Theme;
}

const stepOf = (token: ThemeToken) => (/lineheight/i.test(token) ? 0.05 : /Weight$/.test(token) ? 100 : 1);

/** The settings the preview renders: the unsaved form with the suggestion on top. */
export function previewSettings(s: Settings, suggestion: SiteTheme | null): Settings {
  if (!suggestion) return s;
  return {
    ...s,
    theme: { ...themeOf(s), ...suggestion.theme },
    snapshotAccent: suggestion.accent || s.snapshotAccent,
    snapshotFontFamily: suggestion.fontFamily || s.snapshotFontFamily,
    snapshotFontCss: suggestion.fontCss || s.snapshotFontCss,
  };
}

export function suggestionNote(x: SiteTheme, s: Settings): string {
  const n = Object.keys(x.theme).length;
  return [
    x.notes || 'A theme matched to your site.',
    ` The preview below shows it. It changes ${n} fields`,
    x.accent ? ', your accent color' : '',
    x.fontFamily ? `, and the font (${x.fontFamily})` : '',
    '.',
    x.logoUrl && !String(s.logoUrl ?? '').trim() ? ' It also found your logo.' : '',
  ].join('');
}

function PreviewFrame({ html }: { html: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [generation, setGeneration] = useState(0);
  // Each page goes into a fresh frame document, which asks for it once it is ready.
  useEffect(() => setGeneration((g) => g + 1), [html]);
  useEffect(() => {
    const listen = (e: MessageEvent) => {
      if (e.source === frame.current?.contentWindow && (e.data as { previewReady?: boolean })?.previewReady)
        frame.current?.contentWindow?.postMessage({ html }, '*');
    };
    window.addEventListener('message', listen);
    return () => window.removeEventListener('message', listen);
  }, [html]);
  return (
    <iframe
      key={generation}
      ref={frame}
      class="theme-preview"
      title="Theme preview"
      sandbox="allow-scripts"
      src="/preview-frame.html"
      style={{ width: '100%', height: '560px', border: '1px solid var(--line, #ddd)', borderRadius: '8px', background: '#fff' }}
    />
  );
}

export function ThemePanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const toast = useToast();
  const [kind, setKind] = useState<PreviewKind>('snapshot');
  const [scheme, setScheme] = useState<Scheme>('light');
  const [changed, setChanged] = useState(false);
  const [progress, setProgress] = useState('');
  const [address, setAddress] = useState<string | null>(null);
  const [suggestion, setSuggestion] = useState<SiteTheme | null>(null);
  const [aiBusy, setAiBusy] = useState(false);
  const [aiOutcome, setAiOutcome] = useState<{ kind: 'success' | 'error'; text: string } | null>(null);
  const [preview, setPreview] = useState<{ html: string } | { error: string } | null>(null);

  const shown = s ? previewSettings(s, suggestion) : null;
  useEffect(() => {
    if (!shown) return;
    let live = true;
    const timer = setTimeout(() => {
      previewHtml(kind, shown, scheme).then(
        (html) => live && setPreview({ html }),
        (e) => live && setPreview({ error: errorText(e) }),
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [kind, scheme, JSON.stringify(shown)]);
  useEffect(() => {
    if (s && address === null) {
      setAddress(siteOrigin(s));
    }
  }, [s]);
  if (!s) return <Unread what="your settings" read={read} />;

  const theme = themeOf(s);
  const setTheme = (next: Theme) => {
    set({ theme: next });
    setChanged(true);
  };
  const setBrand = (patch: Partial<Settings>) => {
    set(patch);
    setChanged(true);
  };
  const value = (e: Event) => (e.target as HTMLInputElement).value;

  const design = async () => {
    setAiBusy(true);
    setAiOutcome(null);
    try {
      const got = await designThemeFromSite(address ?? '');
      const useful = Object.keys(got.theme).length > 0 || got.accent !== '';
      setSuggestion(useful ? got : null);
      setAiOutcome({ kind: 'success', text: useful ? "Here's a suggestion. It's only in the preview for now." : 'Nothing on that site to match.' });
    } catch (e) {
      setAiOutcome({ kind: 'error', text: errorText(e) });
    } finally {
      setAiBusy(false);
    }
  };
  const useSuggestion = () => {
    if (!suggestion) return;
    const patch: Partial<Settings> = { theme: { ...theme, ...suggestion.theme } };
    if (suggestion.accent) patch.snapshotAccent = suggestion.accent;
    if (suggestion.fontFamily) patch.snapshotFontFamily = suggestion.fontFamily;
    if (suggestion.fontCss) patch.snapshotFontCss = suggestion.fontCss;
    if (suggestion.logoUrl && !String(s.logoUrl ?? '').trim()) patch.logoUrl = suggestion.logoUrl;
    setBrand(patch);
    setSuggestion(null);
    setAiOutcome(null);
    toast('Added to your theme. Look it over, then Save to put it live.');
  };

  const saveAll = async () => {
    await save();
    if (!changed) return;
    setChanged(false);
    setProgress('Updating your live pages…');
    republishLivePages((label, i, total) => setProgress(`Updating your live pages: ${label} (${i} of ${total})`)).then(
      ({ done, failed }) => {
        setProgress('');
        if (failed > 0) toast(`${done} pages updated, ${failed} couldn't be reached. Saving again retries them.`, 'error');
        else toast(`${done} live ${done === 1 ? 'page' : 'pages'} updated to the new look.`);
      },
      (e) => {
        setProgress('');
        toast(errorText(e), 'error');
      },
    );
  };

  const field = (e: Entry, i: number) => {
    if ('heading' in e) return <h4 key={`h${i}`} class="theme-subhead">{e.heading}</h4>;
    if ('setting' in e) {
      const v = String(s[e.setting] ?? '');
      return (
        <Field key={e.setting} label={e.label} hint={e.hint}>
          <div class="row">
            {e.kind === 'color' && (
              <input type="color" aria-label={`${e.label} picker`} value={/^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(v.trim()) ? pickerValue(v) : (e.pickerDefault ?? '#000000')} onInput={(ev) => setBrand({ [e.setting]: value(ev) })} />
            )}
            <input type="text" value={v} onInput={(ev) => setBrand({ [e.setting]: value(ev).trim() })} />
          </div>
        </Field>
      );
    }
    const own = (theme as Record<string, string | number | undefined>)[e.token];
    const shownValue = String(own ?? THEME_DEFAULTS[e.token]);
    const edit = (raw: string) => setTheme(withOverride(theme, e.token, raw));
    const numeric = typeof THEME_DEFAULTS[e.token] === 'number';
    const reset =
      own !== undefined ? (
        <button type="button" class="btn ghost small theme-reset" title="Back to the built-in value" onClick={() => edit('')}>
          reset
        </button>
      ) : null;
    let input;
    if (e.kind === 'case' || e.kind === 'underline') {
      const options = e.kind === 'case' ? [['uppercase', 'UPPERCASE'], ['none', 'As written']] : [['underline', 'Underlined'], ['none', 'No underline']];
      input = (
        <select value={shownValue} onChange={(ev) => edit(value(ev))}>
          {options.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      );
    } else if (e.kind === 'area') {
      input = <textarea rows={4} value={shownValue} onInput={(ev) => edit(value(ev))} />;
    } else if (numeric) {
      input = <input type="number" step={stepOf(e.token)} value={shownValue} onInput={(ev) => edit(value(ev))} />;
    } else {
      input = (
        <div class="row">
          {e.kind === 'color' && <input type="color" aria-label={`${e.label} picker`} value={pickerValue(shownValue)} onInput={(ev) => edit(value(ev))} />}
          <input type="text" value={shownValue} placeholder={e.placeholder} onInput={(ev) => edit(value(ev))} />
        </div>
      );
    }
    return (
      <Field key={e.token} label={<>{e.label} {reset}</>} hint={e.hint}>
        {input}
      </Field>
    );
  };

  const anyOverride = Object.keys(theme).length > 0;
  return (
    <div class="stack theme-panel">
      <p class="muted">
        How everything a client sees looks: Snapshots and lead briefs, proposals, invoices, booking pages, shoot briefs, galleries, the website form
        and client emails. Each field starts at what your pages use now, and nothing changes until you edit it. Saving updates your live pages too.
      </p>

      <div class="card stack">
        <h3 class="subhead">Design with AI</h3>
        <p class="muted">Reads your website's colors, fonts and buttons and suggests a matching theme. You see it in the preview first. About 5 cents.</p>
        <div class="row">
          <input type="text" aria-label="Your website" value={address ?? ''} placeholder="https://yourstudio.com" onInput={(e) => setAddress(value(e))} />
          <button type="button" class="btn" disabled={aiBusy || !(address ?? '').trim()} onClick={design}>
            {aiBusy ? 'Reading your site…' : 'Design with AI'}
          </button>
        </div>
        {aiOutcome && <Notice kind={aiOutcome.kind}>{aiOutcome.text}</Notice>}
        {suggestion && (
          <Notice kind="success">
            {suggestionNote(suggestion, s)}
            <div class="row" style={{ marginTop: '6px' }}>
              <button type="button" class="btn primary small" onClick={useSuggestion}>
                Use this
              </button>
              <button type="button" class="btn ghost small" onClick={() => setSuggestion(null)}>
                Discard
              </button>
            </div>
          </Notice>
        )}
      </div>

      <div class="card stack">
        <div class="row wrap">
          {PREVIEW_KINDS.map((k) => (
            <button key={k.id} type="button" class={k.id === kind ? 'btn small primary' : 'btn small'} onClick={() => setKind(k.id)}>
              {k.label}
            </button>
          ))}
          <span style={{ flex: 1 }} />
          {(['light', 'dark'] as const).map((sc) => (
            <button key={sc} type="button" class={sc === scheme ? 'btn small primary' : 'btn small'} onClick={() => setScheme(sc)}>
              {sc === 'light' ? 'Light' : 'Dark'}
            </button>
          ))}
        </div>
        {preview && 'error' in preview ? <Notice kind="error">Preview failed: {preview.error}</Notice> : preview ? <PreviewFrame html={preview.html} /> : null}
        <p class="muted small">
          Sample content, in your current settings{suggestion ? ' with the AI suggestion on top' : ''}. Clients see light or dark to match their own device.
        </p>
      </div>

      {GROUPS.map((g, gi) => {
        const tokens = tokensOf(g);
        const groupChanged = tokens.some((k) => (theme as Record<string, unknown>)[k] !== undefined);
        return (
          <details key={g.name} class="theme-group" open={gi === 0}>
            <summary>
              <b>{g.name}</b>
              {groupChanged ? ' · changed' : ''}
            </summary>
            <div class="stack">
              {g.note && <p class="muted small">{g.note}</p>}
              {groupChanged && (
                <button
                  type="button"
                  class="btn ghost small"
                  onClick={() => {
                    const next: Record<string, unknown> = { ...theme };
                    for (const k of tokens) delete next[k];
                    setTheme(next as Theme);
                  }}
                >
                  Reset {g.name.toLowerCase()} to built-in
                </button>
              )}
              {g.entries.map(field)}
            </div>
          </details>
        );
      })}

      {progress && <Notice>{progress}</Notice>}

      <SaveRow dirty={dirty} onSave={saveAll}>
        <ConfirmButton
          label="Use minimal black and white"
          confirmLabel="Click again to replace your colors"
          onConfirm={() => {
            setBrand({ theme: { ...theme, ...(MINIMAL_THEME as Theme) }, snapshotAccent: MINIMAL_ACCENT, brandColor: MINIMAL_ACCENT });
            toast('Minimal colors are in the preview. Save to put them live.');
          }}
        />
        {anyOverride && <ConfirmButton label="Reset the whole theme" confirmLabel="Click again to go back to the built-in look" onConfirm={() => setTheme({})} />}
      </SaveRow>
      <p class="muted small">Saving updates your live pages in the background.</p>
    </div>
  );
}
