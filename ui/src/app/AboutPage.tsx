import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Section } from '../kit/components';
import { PRODUCT_SITE } from '../kit/platform';
import { errorText } from '../kit/text';
import { BRAND_MARK_URL, WORDMARK_URL } from '../style/brand';
import { appVersion } from '../shell/commands';
import { checkForUpdate, installUpdate } from '../shell/updates';
import { ABOUT_CARDS } from './aboutCards';
import { ExternalLink, openExternal } from '../shell/links';
import type { Go } from '../shell/nav';

export const MAKER_SITE = 'https://tolvandreksa.com/maker/';
const FALLBACK_VERSION = '1.0.0';

const bare = (url: string) => url.replace(/^https?:\/\//, '').replace(/\/$/, '');

// "idle", "checking", "none", "installing", or the version of an update that is ready.
type UpdateState = string;

export function AboutPage({ go }: { go: Go }) {
  const [version, setVersion] = useState('');
  const [state, setState] = useState<UpdateState>('idle');
  const [pct, setPct] = useState<number | null>(null);
  const [failure, setFailure] = useState('');

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(String(v)),
      () => live && setVersion(FALLBACK_VERSION),
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setState('checking');
    setFailure('');
    try {
      const found = await checkForUpdate();
      setState(found ? found.version : 'none');
    } catch (e) {
      setFailure(errorText(e));
      setState('idle');
    }
  };

  const install = async () => {
    const ready = state;
    setState('installing');
    setPct(null);
    try {
      await installUpdate((p) => setPct(p));
    } catch {
      setState(ready);
    }
  };

  const fixed = state === 'idle' || state === 'checking' || state === 'none' || state === 'installing';
  const ready = fixed ? null : state;

  return (
    <div class="page about">
      <div class="about-hero">
        <div>
          <div class="about-brand">
            <img class="about-mark" src={BRAND_MARK_URL} alt="" />
            <img class="about-wordmark" src={WORDMARK_URL} alt="TOLVANDREKSA" />
          </div>
          <p class="muted">
            {'Version '}
            {version}
            {' · US only'}
          </p>
          <p class="muted update-line">
            {state === 'none' && `You're on the latest version (${version}). `}
            {state === 'idle' && failure && `Couldn't check for updates: ${failure.replace(/\.$/, '')}. `}
            {state === 'installing' && `Downloading${pct === null ? '…' : ` ${pct}%`} `}
            {ready !== null && (
              <>
                {`Version ${ready} is ready. `}
                <button type="button" class="btn sm primary" onClick={install}>
                  Update and restart
                </button>
              </>
            )}
            {ready === null && (
              <button type="button" class="btn sm" disabled={state === 'checking' || state === 'installing'} onClick={check}>
                {state === 'checking' ? 'Checking…' : 'Check for updates'}
              </button>
            )}
          </p>
        </div>
      </div>

      <Section title="What it does">
        <p>
          TOLVANDREKSA finds the people who need a photographer: local businesses whose photos aren't selling them, and events coming up in the next
          few months. Then, after a close look at their photos, it writes each one a short note in your voice. You read every email before it goes.
          Nothing sends on its own.
        </p>
        <p>
          Each pitch links to a Photo Snapshot, a private page with a few shot ideas and one fix they can make this week. If they want more, they can
          book a quick call with you right from the page.
        </p>
        <p>
          Someone says yes? The rest of the job runs here too, from the proposal and contract through invoices, scheduling and the finished gallery,
          and every page a client sees lives on your own site.
        </p>
      </Section>

      {ABOUT_CARDS.map((h) => (
        <div key={h.heading}>
          <h2 class="about-h">{h.heading}</h2>
          <div class="about-masonry">
            {h.cards.map((c) => (
              <Section key={c.title} title={c.title} level={3}>
                <ul class="about-list">
                  {c.bullets.map((b, i) => (
                    <li key={i}>{b}</li>
                  ))}
                </ul>
              </Section>
            ))}
          </div>
        </div>
      ))}

      <Section title="Made by">
        <p>
          TOLVANDREKSA is made by a small team that works with photographers. It was built to do the slow parts of finding work, so you can spend your
          time behind the camera.
        </p>
        <p>Questions, ideas or something that doesn't work? Write to us through the support page. Every message is read by a person.</p>
        <div class="row">
          <button type="button" class="btn" onClick={() => openExternal(PRODUCT_SITE)}>
            {bare(PRODUCT_SITE)}
          </button>
          <button type="button" class="btn" onClick={() => openExternal(`${PRODUCT_SITE}/support/`)}>
            Support
          </button>
          <button type="button" class="btn" onClick={() => openExternal(MAKER_SITE)}>
            {bare(MAKER_SITE)}
          </button>
          <button type="button" class="btn ghost" onClick={() => go({ page: 'setup' })}>
            Run setup again
          </button>
          <button type="button" class="btn ghost" onClick={() => go({ page: 'settings' })}>
            Settings
          </button>
        </div>
      </Section>

      <p class="small muted">
        {(
          [
            ['Privacy', '/privacy/'],
            ['Terms', '/terms/'],
            ['Refunds', '/refunds/'],
          ] as const
        ).map(([label, path], i) => (
          <Fragment key={path}>
            {i > 0 && ' · '}
            <ExternalLink href={`${PRODUCT_SITE}${path}`}>{label}</ExternalLink>
          </Fragment>
        ))}
      </p>
      <p class="small muted">
        Outreach rules built in follow CAN-SPAM: every email carries your postal address and a way to opt out. That's guidance, not legal advice.
      </p>
    </div>
  );
}
