// Settings → Galleries: where gallery folders go, how long galleries stay online, the review link, and the
// proof watermark with a live preview of the real mark.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Field, MACHINE_WORD, Notice, SaveRow, errorText, useBusy, useSettingsForm, Unread } from '../kit';
import { WORDING } from '../kit/platform';
import { watermarkPreview } from '../shell/commands';
import { revealInFolder } from '../shell/system';
import { DEFAULTS, FOLDER_PROMPTS, pickFolder, pickWatermarkLogo, type Settings, type WatermarkSettings } from '../store';
import { defaultWatermarkText, keepDays, watermarkSpec } from './delivery';
import { galleriesRoot, makeDir, newestPhotoPath } from './records';

/** How long the preview waits after the last edit before it asks for a new picture. */
export const PREVIEW_PAUSE_MS = 350;

const DEFAULT_ROOT = '~/Pictures/TOLVANDREKSA';

const markOf = (s: Settings): WatermarkSettings => ({ ...DEFAULTS.watermark, ...(s.watermark ?? {}) });
const valueOf = (e: Event) => (e.target as HTMLInputElement).value;

interface Shown {
  src?: string;
  error?: string;
}

/** The mark on the newest gallery photo, or on the sample picture when that photo can't be read. */
function usePreview(s: Settings | null): Shown | null {
  const [shown, setShown] = useState<Shown | null>(null);
  const asked = useRef(0);
  const key = s ? JSON.stringify(watermarkSpec(s)) : '';
  useEffect(() => {
    if (!key) return;
    const ask = ++asked.current;
    const timer = setTimeout(async () => {
      const spec = JSON.parse(key);
      let answer: Shown;
      try {
        const src = await newestPhotoPath().catch(() => null);
        answer = { src: await watermarkPreview({ spec, src }).catch(() => watermarkPreview({ spec, src: null })) };
      } catch (e) {
        answer = { error: errorText(e) };
      }
      // An answer for an older mark is dropped.
      if (ask === asked.current) setShown((cur) => (answer.src ? answer : { ...cur, ...answer }));
    }, PREVIEW_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [key]);
  return shown;
}

function WatermarkSection({ s, setMark, busy, run }: { s: Settings; setMark: (patch: Partial<WatermarkSettings>) => void } & ReturnType<typeof useBusy>) {
  const mark = markOf(s);
  const preview = usePreview(s);
  const chooseLogo = () =>
    run('logo', async () => {
      const logo = await pickWatermarkLogo();
      if (logo) setMark({ logo, kind: 'logo' });
    });
  const hasLogo = String(mark.logo ?? '').trim() !== '';
  return (
    <div class="stack">
      <h3 class="subhead">Proof watermark</h3>
      <p class="muted">
        Until a project is paid in full, clients see smaller copies with this mark on them. Change it any time; proofs already
        delivered get the new mark the next time you update the gallery.
      </p>
      <div class="row">
        <Field label="Mark with">
          <select value={mark.kind} onChange={(e) => setMark({ kind: valueOf(e) === 'logo' ? 'logo' : 'text' })}>
            <option value="text">Text</option>
            <option value="logo">My logo</option>
          </select>
        </Field>
        <Field label="Placement">
          <select value={mark.layout} onChange={(e) => setMark({ layout: valueOf(e) })}>
            <option value="tile">Repeated across the photo</option>
            <option value="center">Once, large, in the middle</option>
          </select>
        </Field>
      </div>
      {mark.kind === 'logo' ? (
        <>
          <Field label="Logo" hint="a PNG with a transparent background works best">
            <div class="row">
              <span>{hasLogo ? 'Logo chosen' : 'No logo yet, so proofs use the text mark'}</span>
              <button type="button" class="btn" disabled={busy !== null} onClick={chooseLogo}>
                {hasLogo ? 'Change…' : 'Choose…'}
              </button>
            </div>
          </Field>
          <label class="check">
            <input type="checkbox" checked={Boolean(mark.white)} onChange={(e) => setMark({ white: (e.target as HTMLInputElement).checked })} />
            {' Make it white with a soft shadow, so it shows on dark and bright photos alike'}
          </label>
        </>
      ) : (
        <Field label="Text" hint="blank uses your business name">
          <input type="text" value={mark.text} placeholder={defaultWatermarkText(s)} onInput={(e) => setMark({ text: valueOf(e) })} />
        </Field>
      )}
      <Field label={`Angle: ${mark.angle}°`} hint="0 is level; negative tilts the other way">
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <input type="range" min={-90} max={90} step={5} value={String(mark.angle)} onInput={(e) => setMark({ angle: Number(valueOf(e)) })} />
          <button type="button" class="btn small" onClick={() => setMark({ angle: 0 })}>
            Level
          </button>
        </div>
      </Field>
      {mark.layout === 'tile' && (
        <Field label={`Spacing: ${Number(mark.spacing).toFixed(1)}×`} hint="room between each mark">
          <input
            type="range"
            min={0.3}
            max={3}
            step={0.1}
            value={String(mark.spacing)}
            onInput={(e) => setMark({ spacing: Math.round(Number(valueOf(e)) * 10) / 10 })}
          />
        </Field>
      )}
      <Field label={`Strength: ${Math.round(Number(mark.opacity) * 100)}%`} hint="lower is subtler, higher is harder to edit out">
        <input
          type="range"
          min={0.1}
          max={0.7}
          step={0.05}
          value={String(mark.opacity)}
          onInput={(e) => setMark({ opacity: Math.round(Number(valueOf(e)) * 100) / 100 })}
        />
      </Field>
      {preview?.error ? (
        <Notice kind="error">{preview.error}</Notice>
      ) : preview?.src ? (
        <img class="watermark-preview" src={preview.src} alt="Watermark preview" style={{ width: '100%', maxWidth: '560px', borderRadius: '8px' }} />
      ) : (
        <p class="muted">Making a preview…</p>
      )}
    </div>
  );
}

export function GalleriesPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const busy = useBusy();
  const { run } = busy;
  // The logo picker answers after a while: its change lands on the mark as it is then.
  const latest = useRef<Settings | null>(null);
  latest.current = s;
  if (!s) return <Unread what="your settings" read={read} />;
  const shown = galleriesRoot(s);
  const setMark = (patch: Partial<WatermarkSettings>) => set({ watermark: { ...markOf(latest.current ?? s), ...patch } });
  const choose = () =>
    run('choose', async () => {
      const picked = await pickFolder(FOLDER_PROMPTS.galleries);
      if (picked !== null) set({ galleriesFolder: picked });
    });
  const reveal = () => run('reveal', async () => revealInFolder(await makeDir(shown)));

  return (
    <div class="stack galleries-panel">
      <p class="muted">
        When a client pays the down payment, TOLVANDREKSA makes a folder for them in here with a folder for the project inside it.
        Clients who never book don't leave empty folders behind. Export your finished photos straight into the project's folder;
        the gallery picks them up when you open it or deliver it.
      </p>
      <Field label="Galleries folder">
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <input type="text" value={s.galleriesFolder} placeholder={DEFAULT_ROOT} onInput={(e) => set({ galleriesFolder: valueOf(e) })} />
          <button type="button" class="btn" disabled={busy.busy !== null} onClick={choose}>
            Choose…
          </button>
          <button type="button" class="btn" disabled={busy.busy !== null} onClick={reveal}>
            {WORDING.showInFolder}
          </button>
        </div>
      </Field>
      <p class="small">
        Example: <code>{`${shown}/Jamie Rivera/Rivera Wedding/`}</code>
      </p>
      <p class="muted">Changing this only affects projects booked from now on. Existing galleries keep their folders.</p>
      <Field label="Keep delivered galleries online for" hint="then the photos come off your site">
        <select value={String(keepDays(s))} onChange={(e) => set({ galleryKeepDays: Number(valueOf(e)) })}>
          <option value="30">30 days</option>
          <option value="60">60 days</option>
          <option value="90">90 days</option>
        </select>
      </Field>
      <p class="muted">
        {`Each gallery closes this many days after you deliver it, unless you pick a different date on the gallery itself. A week before, the client gets a reminder to download what they want (edit it under Client emails). When it closes, the photos and zip come off your site and a short note takes their place. Unpaid galleries close on schedule too. Your originals never leave your ${MACHINE_WORD}, and you can reopen a gallery any time for another full period. Client pages for finished jobs come down the same number of days after the job is marked complete, once nothing is owed.`}
      </p>
      <Field label="Review link" hint="optional · where the review request sends people, like your Google review link">
        <input
          type="url"
          value={s.reviewUrl}
          placeholder="https://g.page/r/your-business/review"
          onInput={(e) => set({ reviewUrl: valueOf(e).trim() })}
        />
      </Field>
      <p class="muted">
        Two weeks after delivery, the review request waits for your okay on the Clients page. With no link here, it asks the client
        to reply with a couple of lines instead.
      </p>
      <WatermarkSection s={s} setMark={setMark} {...busy} />
      <SaveRow dirty={dirty} onSave={() => save()} />
    </div>
  );
}
