// Settings → Your voice: the material for the user's voice, their shooting style, kit and experience.

import { useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { FailureLine, Field, SaveRow, TagInput, Unread } from '../kit/components';
import { MACHINE_WORD } from '../kit/platform';
import { useSettingsForm, type SettingsForm } from '../kit/settingsHooks';
import { errorText, formatDollars } from '../kit/text';
import { useToast } from '../kit/toast';
import { useDraft } from '../kit/drafts';
import { uid } from '../store/db';
import { FOLDER_PROMPTS, pickFolder, pickZip } from '../store/pickers';
import { markStep, type ExperienceEntry, type GearEntry } from '../store/settings';
import { suggestExperience } from './experience';
import { GEAR_KINDS } from '../ai/gear';
import { gearFromPhotos } from './gear';
import { scanGalleries } from './galleries';
import { importInstagram, instagramLineCount } from './instagram';
import { buildShootingStyle, type StyleProgress } from './portfolio';
import { buildVoiceProfile, resetVoice } from './voice';

const value = (e: Event) => (e.target as HTMLInputElement | HTMLTextAreaElement).value;
const capitalised = (t: string) => (t ? t[0].toUpperCase() + t.slice(1) : t);
const hasLinks = (form: SettingsForm) => (form.s?.styleUrls ?? []).some((u) => String(u).trim());

export function VoicePanel() {
  const form = useSettingsForm();
  const { s, set, save, dirty, read } = form;
  const { busy, run, failed } = useBusy();
  const [styleProgress, setStyleProgress] = useState('');
  if (!s) return <Unread what="your settings" read={read} />;

  const buildProfile = () =>
    run(
      'profile',
      async () => {
        await save();
        await buildVoiceProfile();
        await markStep('voice');
      },
      'Voice profile built.',
    );
  const reset = () => run('reset', () => resetVoice(), 'Voice profile reset.');
  const buildStyle = () =>
    run(
      'style',
      async () => {
        await save();
        const showProgress = (p: StyleProgress) =>
          setStyleProgress(p.total ? `${p.step} · ${p.done ?? 0} of ${p.total}` : p.step);
        try {
          return await buildShootingStyle(showProgress);
        } finally {
          setStyleProgress('');
        }
      },
      (r) => `Looked at ${r.photos} photos and wrote your shooting style (${formatDollars(r.costUsd)}).`,
    );
  const suggest = () =>
    run(
      'suggest',
      async () => {
        await save();
        return suggestExperience();
      },
      (r) =>
        r.added
          ? `Added ${r.added} suggestions (${formatDollars(r.costUsd)}). Check the wording before you rely on them.`
          : 'Nothing new to add.',
    );

  const experience = s.experience ?? [];
  const setEntry = (id: string, patch: Partial<ExperienceEntry>) =>
    set({ experience: experience.map((e) => (e.id === id ? { ...e, ...patch } : e)) });

  return (
    <div class="stack voice-panel">
      <p class="muted">TOLVANDREKSA reads these once to learn how you write. Edits you make in the approval queue keep teaching it.</p>
      <Field label="Your pages" hint="website, blog, LinkedIn About">
        <TagInput values={s.voiceUrls ?? []} onChange={(v) => set({ voiceUrls: v })} placeholder="https://yourstudio.com/about" />
      </Field>
      <Field label="Short bio">
        <textarea value={s.voiceBio} onInput={(e) => set({ voiceBio: value(e) })} />
      </Field>
      <Field label="Services you offer">
        <textarea value={s.voiceServices} onInput={(e) => set({ voiceServices: value(e) })} />
      </Field>
      <Field label="How you talk" hint="a few emails, DMs or answers to questions in your own words; these count most">
        <textarea value={s.voiceSamples} onInput={(e) => set({ voiceSamples: value(e) })} />
      </Field>
      <InstagramCard form={form} />
      <SaveRow dirty={dirty && !busy} onSave={() => run('save', () => save())}>
        <button type="button" class="btn" disabled={!!busy} onClick={buildProfile}>
          {busy === 'profile' ? 'Reading…' : 'Build voice profile'}
        </button>
      </SaveRow>
      <FailureLine failed={failed} label={['profile', 'save']} />
      {String(s.voiceProfile ?? '').trim() !== '' && (
        <>
          <Field label="Voice profile" hint="edit freely">
            <textarea rows={10} value={s.voiceProfile} onInput={(e) => set({ voiceProfile: value(e) })} />
          </Field>
          <div class="row">
            <button type="button" class="btn ghost danger" disabled={!!busy} onClick={reset}>
              Reset voice profile and learned edits
            </button>
          </div>
        </>
      )}

      <h3>Your shooting style</h3>
      <p class="muted">
        Link your portfolio galleries and TOLVANDREKSA looks at the photos (up to 40 per gallery, 160 in all) to write how you
        shoot. Audits and pitches pull shot ideas from it. A run usually costs well under a dollar of Claude.
      </p>
      <Field label="Gallery links" hint="one gallery page per link">
        <TagInput values={s.styleUrls ?? []} onChange={(v) => set({ styleUrls: v })} placeholder="https://yourstudio.com/portfolio/events/" />
      </Field>
      <GalleryIndexCard form={form} />
      <div class="row">
        <button type="button" class="btn" disabled={!!busy || !hasLinks(form)} onClick={buildStyle}>
          {busy === 'style' ? 'Looking at your photos…' : String(s.voiceStyle ?? '').trim() ? 'Rebuild from galleries' : 'Build shooting style'}
        </button>
        {styleProgress && <span class="muted style-progress">{styleProgress}</span>}
      </div>
      <Field label="How you shoot" hint="edit freely; audits and pitches pull shot ideas from this">
        <textarea rows={10} value={s.voiceStyle} onInput={(e) => set({ voiceStyle: value(e) })} />
      </Field>
      <GearEditor form={form} />

      <h3>Your experience</h3>
      <p class="muted">
        Real jobs and credits. When one fits a lead (a rave for a club, a menu shoot for a restaurant), the pitch mentions it in a
        sentence, and the matching gallery goes on their Snapshot page. Only checked entries are used, and nothing is made up.
        Finished client jobs are added here unchecked, so you decide how they read.
      </p>
      {experience.map((e) => (
        <div class="row experience-row" key={e.id} style={{ flexWrap: 'nowrap' }}>
          <label class="check" title="Use in pitches">
            <input type="checkbox" aria-label="Use in pitches" checked={e.use} onChange={(ev) => setEntry(e.id, { use: (ev.target as HTMLInputElement).checked })} />
          </label>
          <input
            type="text"
            style={{ flex: 3 }}
            value={e.text}
            placeholder="Shot a Halloween costume rave for a year-round nightlife crew"
            onInput={(ev) => setEntry(e.id, { text: value(ev) })}
          />
          <input
            type="text"
            style={{ flex: 2 }}
            value={e.link}
            placeholder="link (optional)"
            onInput={(ev) => setEntry(e.id, { link: value(ev).trim() })}
          />
          <button type="button" class="btn ghost" aria-label="Remove this entry" onClick={() => set({ experience: experience.filter((x) => x.id !== e.id) })}>
            ×
          </button>
        </div>
      ))}
      <div class="row">
        <button
          type="button"
          class="btn"
          onClick={() => set({ experience: [...experience, { id: uid(8), text: '', link: '', use: true, source: 'you' }] })}
        >
          Add one
        </button>
        <button type="button" class="btn" disabled={!!busy} onClick={suggest}>
          {busy === 'suggest' ? 'Reading…' : 'Suggest from my bio and galleries'}
        </button>
      </div>
    </div>
  );
}

const SHORT_DAY: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };

export function InstagramCard({ form }: { form: SettingsForm }) {
  const { s, save } = form;
  const { busy, run } = useBusy();
  const toast = useToast();
  const [howTo, setHowTo] = useState(false);
  if (!s) return <Unread what="your settings" read={form.read} />;
  const lines = instagramLineCount(s.voiceInstagram);
  const at = Date.parse(String(s.voiceInstagramAt ?? ''));
  const when = Number.isFinite(at) ? ` · ${new Date(at).toLocaleDateString('en-US', SHORT_DAY)}` : '';
  const status = String(s.voiceInstagram ?? '').trim()
    ? `${lines} lines learned${when}. Replies to comments count most.`
    : 'Learn from your captions and how you reply to comments.';

  // A cancelled picker ends here: nothing saved, nothing shown.
  const importFrom = async (pick: () => Promise<string | null>) => {
    let path: string | null;
    try {
      path = await pick();
    } catch (e) {
      toast(errorText(e), 'error');
      return;
    }
    if (!path) return;
    await run(
      'insta',
      async () => {
        await save();
        const counts = await importInstagram(path);
        await buildVoiceProfile();
        return counts;
      },
      (c) =>
        `Read ${c.replies} replies, ${c.comments} comments and ${c.captions} captions${c.username ? ` from @${c.username}` : ''}. Voice profile rebuilt.`,
    );
  };

  return (
    <section class="card instagram-card">
      <div class="card-head">
        <h3 class="subhead">Instagram</h3>
        <span class="muted instagram-status">{status}</span>
      </div>
      <div class="stack">
        <div class="row">
          <button type="button" class="btn" disabled={!!busy} onClick={() => importFrom(() => pickZip('Choose the .zip Instagram sent you'))}>
            {busy === 'insta' ? 'Reading…' : 'Choose the .zip…'}
          </button>
          <button type="button" class="btn ghost" disabled={!!busy} onClick={() => importFrom(() => pickFolder(FOLDER_PROMPTS.instagram))}>
            or a folder
          </button>
          <button type="button" class="btn ghost" onClick={() => setHowTo(!howTo)}>
            {howTo ? 'Hide' : 'How to get the download'}
          </button>
        </div>
        {howTo && (
          <ol class="instagram-steps">
            <li>In Instagram, go to your profile, the menu, then Accounts Center → Your information and permissions → Download your information.</li>
            <li>
              Choose Download or transfer information, pick your account, then Some of your information, and tick Posts, Comments and
              Personal information.
            </li>
            <li>
              Choose Download to device, with date range All time, format <b>JSON</b> and media quality Low (the photos aren't used).
            </li>
            <li>Instagram e-mails you a link when it's ready, usually within an hour. Download the .zip and choose it here.</li>
          </ol>
        )}
        <p class="muted">
          {`Only the text is kept: other people's handles and your hashtags are stripped, and nothing leaves this ${MACHINE_WORD} except what goes to Claude to build the profile.`}
        </p>
      </div>
    </section>
  );
}

export function GalleryIndexCard({ form }: { form: SettingsForm }) {
  const { s, save } = form;
  const { busy, run } = useBusy();
  if (!s) return <Unread what="your settings" read={form.read} />;
  const check = () =>
    run(
      'scan',
      async () => {
        await save();
        return scanGalleries({ force: true });
      },
      (r) =>
        r.added.length
          ? `Found ${r.added.length} new ${r.added.length === 1 ? 'gallery' : 'galleries'} and read ${r.described}.`
          : `No new galleries. Read all ${r.described} again.`,
    );
  return (
    <section class="card gallery-index">
      <div class="stack">
        <p class="muted">
          TOLVANDREKSA checks your site for new galleries once a week and reads what each one shows. When you send a pitch, the
          closest one goes on the lead's Snapshot page as a button. Nothing to keep up by hand.
        </p>
        {(s.galleryIndex ?? []).map((g) => (
          <div class="gallery-line" key={g.url}>
            <b>{capitalised(g.label)}</b>
            {g.fits ? ` · fits ${g.fits}` : ' · anything like it'}
          </div>
        ))}
        <div class="row">
          <button type="button" class="btn" disabled={!!busy || !hasLinks(form)} onClick={check}>
            {busy === 'scan' ? 'Checking your site…' : 'Check my site now'}
          </button>
        </div>
      </div>
    </section>
  );
}

export function GearEditor({ form }: { form: SettingsForm }) {
  const { s, set, save } = form;
  const { busy, run } = useBusy();
  const [kind, setKind] = useState('lighting');
  // A name typed and not yet added stays for the next visit.
  const [name, setName] = useDraft('gear:name', '');
  const [progress, setProgress] = useState('');
  if (!s) return <Unread what="your settings" read={form.read} />;
  const gear = s.gear ?? [];
  const add = () => {
    const n = name.trim();
    if (!n) return;
    const entry: GearEntry = { id: uid(8), kind, name: n, source: 'you' };
    set({ gear: [...gear, entry] });
    setName('');
  };
  const fill = () =>
    run(
      'gear',
      async () => {
        await save();
        try {
          return await gearFromPhotos((done, total) => setProgress(`${done} of ${total} photos`));
        } finally {
          setProgress('');
        }
      },
      (r) => (r.added.length ? `Found ${r.added.join(', ')} in your photos.` : `Read ${r.photos} photos. Nothing new to add.`),
    );
  return (
    <div class="stack gear-editor">
      <h3>Your gear</h3>
      <p class="muted">
        Private. It keeps shot ideas and coverage plans to what your kit can actually do, like low-light crowd shots on fast primes
        or lit portraits only when you have lights. It never goes in a pitch, a page or a proposal, and if a draft ever names a
        brand, lens or setting, it's taken out before you see it. Bodies and lenses fill in from the camera data in your gallery
        photos; add what photos can't show, like lights, a drone or a backup body.
      </p>
      {GEAR_KINDS.filter((k) => gear.some((g) => g.kind === k.id)).map((k) => (
        <div class="gear-group" key={k.id}>
          <div class="muted">{k.label}</div>
          <div class="row">
            {gear
              .filter((g) => g.kind === k.id)
              .map((g) => (
                <span
                  class="badge"
                  key={g.id}
                  title={g.source === 'photos' ? `Read from ${g.shots ?? 'your'} gallery photos` : 'Added by you'}
                >
                  {g.source === 'photos' && g.shots !== undefined ? `${g.name} · ${g.shots}` : g.name}{' '}
                  <button type="button" aria-label={`Remove ${g.name}`} onClick={() => set({ gear: gear.filter((x) => x.id !== g.id) })}>
                    ×
                  </button>
                </span>
              ))}
          </div>
        </div>
      ))}
      <div class="row gear-add" style={{ flexWrap: 'nowrap' }}>
        <select aria-label="Kind of gear" value={kind} onChange={(e) => setKind((e.target as HTMLSelectElement).value)}>
          {GEAR_KINDS.map((k) => (
            <option key={k.id} value={k.id}>
              {k.label}
            </option>
          ))}
        </select>
        <input
          type="text"
          aria-label="Gear name"
          value={name}
          placeholder="Godox AD200, a backup Sony A7 III, DJI Mini 4 Pro"
          onInput={(e) => setName(value(e))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" class="btn" disabled={!name.trim()} onClick={add}>
          Add
        </button>
      </div>
      <div class="row">
        <button type="button" class="btn" disabled={!!busy || !hasLinks(form)} onClick={fill}>
          {busy === 'gear' ? 'Reading your photos…' : 'Fill in from my photos'}
        </button>
        {progress && <span class="muted gear-progress">{progress}</span>}
      </div>
    </div>
  );
}
