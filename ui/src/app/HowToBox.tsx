import { useState } from 'preact/hooks';
import { HELP_TEXTS, howtoKey, type HowToPlace } from './setup/helpTexts';
import { LinkedText } from '../shell/links';

function rememberedOpen(key: string, fallback: boolean): boolean {
  try {
    const v = localStorage.getItem(key);
    return v === null ? fallback : v === '1';
  } catch {
    return fallback;
  }
}

/** The collapsible "How to set this up" box of a topic; open or closed is remembered per place and topic. */
export function HowToBox({ id, where = 'setup' }: { id: string; where?: HowToPlace }) {
  const topic = HELP_TEXTS[id];
  const key = howtoKey(id, where);
  const [open, setOpen] = useState(() => rememberedOpen(key, where === 'setup'));
  if (!topic) return null;
  return (
    <details
      class="howto"
      open={open}
      onToggle={(e) => {
        const now = (e.currentTarget as HTMLDetailsElement).open;
        setOpen(now);
        try {
          localStorage.setItem(key, now ? '1' : '0');
        } catch {
          // Not remembered; the box still works.
        }
      }}
    >
      <summary>
        <b>How to set this up</b>
        {!open && <span class="small muted"> · {topic.steps.length} steps</span>}
      </summary>
      <p class="howto-why">
        <LinkedText text={topic.why} />
      </p>
      <ol class="howto-steps">
        {topic.steps.map((s, i) => (
          <li key={i}>
            <b>{s.t}</b>
            {s.d !== undefined && (
              <>
                {/[?!]$/.test(s.t) ? ' ' : '. '}
                <LinkedText text={s.d} />
              </>
            )}
          </li>
        ))}
      </ol>
      {topic.done && (
        <p class="small">
          <b>You're set when:</b> <LinkedText text={topic.done} />
        </p>
      )}
      {topic.trouble && topic.trouble.length > 0 && (
        <div class="small">
          <b>If something goes wrong</b>
          <ul class="howto-trouble">
            {topic.trouble.map((t, i) => (
              <li key={i}>
                <LinkedText text={t} />
              </li>
            ))}
          </ul>
        </div>
      )}
    </details>
  );
}
