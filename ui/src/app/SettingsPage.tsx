import { Fragment } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { KEY_STORE_NAME, MACHINE_WORD } from '../kit/platform';
import { saveSettings } from '../store/settings';
import { SETTINGS_SECTIONS } from './setup/sections';
import { HowToBox } from './HowToBox';
import { leaveThen } from '../kit/leaving';

export function SettingsPage({ onRunSetup }: { onRunSetup: () => void }) {
  const [selected, setSelected] = useState('claude');
  const section = SETTINGS_SECTIONS.find((s) => s.id === selected) ?? SETTINGS_SECTIONS[0];
  const Panel = section.panel;
  // An entry low in the list brings its panel into view; the page itself opens at the top. Scrolled before the
  // panel is painted, so it never shows at the old place and then jumps (a click aimed at it would land elsewhere).
  const card = useRef<HTMLElement>(null);
  const chosen = useRef(false);
  useLayoutEffect(() => {
    if (chosen.current) card.current?.scrollIntoView?.({ block: 'start' });
  }, [selected]);
  const choose = (id: string) => {
    leaveThen(() => {
      chosen.current = true;
      setSelected(id);
    });
  };

  const runSetup = async () => {
    try {
      await saveSettings({ setupDismissed: false });
    } catch {
      return;
    }
    onRunSetup();
  };

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <h1>Settings</h1>
          <p>
            Keys live in your {KEY_STORE_NAME}. Everything else stays in a local database on this {MACHINE_WORD}.
          </p>
        </div>
        <button type="button" class="btn" onClick={runSetup}>
          Run setup guide again
        </button>
      </div>
      <div class="steps">
        <nav class="step-list" aria-label="Settings panels">
          {SETTINGS_SECTIONS.map((s, i) => (
            <Fragment key={s.id}>
              {(i === 0 || SETTINGS_SECTIONS[i - 1].group !== s.group) && <div class="step-group">{s.group}</div>}
              <button type="button" class={s.id === section.id ? 'step active' : 'step'} onClick={() => choose(s.id)}>
                {s.label}
              </button>
            </Fragment>
          ))}
        </nav>
        <section class="card" ref={card}>
          <div class="card-head">
            <h2 class="card-title">{section.label}</h2>
          </div>
          <HowToBox key={section.id} id={section.id} where="settings" />
          <Panel key={section.id} />
        </section>
      </div>
    </div>
  );
}
