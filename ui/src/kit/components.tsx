import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { openExternal } from '../shell/links';
import { deleteSecret, maskedSecret, setSecret, type SecretName } from '../store/secrets';
import { passwordServerChange } from '../store/serverBinding';
import { DEFAULTS, onSettings } from '../store/settings';
import { KEY_STORE_NAME } from './platform';
import { errorText } from './text';
import { useToast } from './toast';

export function Field({ label, hint, children }: { label: ComponentChildren; hint?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <label class="field">
      <span>
        {label} {hint ? <span class="hint">· {hint}</span> : null}
      </span>
      {children}
    </label>
  );
}

/** A card under the page's title; `level` 3 for cards grouped under a heading of their own. */
export function Section({ title, actions, level = 2, children }: { title?: ComponentChildren; actions?: ComponentChildren; level?: 2 | 3; children?: ComponentChildren }) {
  const Heading = level === 3 ? 'h3' : 'h2';
  return (
    <section class="card">
      {(title || actions) && (
        <div class="card-head">
          <Heading class="card-title">{title}</Heading>
          {actions && <div class="row">{actions}</div>}
        </div>
      )}
      {children}
    </section>
  );
}

export function ScoreBadge({ value }: { value: number }) {
  return (
    <span class="score" style={{ '--v': String(value) } as Record<string, string>} title={`Photo Gap Score ${value}/100`}>
      {value}
    </span>
  );
}

export function Notice({ kind, children }: { kind?: string; children?: ComponentChildren }) {
  return <div class={kind ? `notice ${kind}` : 'notice'}>{children}</div>;
}

/** The sentence of the action `label` that failed last, kept beside its button after the toast has gone. */
export function FailureLine({ failed, label }: { failed: { label: string; text: string } | null; label: string | readonly string[] }) {
  const labels: readonly string[] = typeof label === 'string' ? [label] : label;
  if (!failed || !labels.includes(failed.label)) return null;
  return (
    <p class="notice error failure-line" role="alert">
      {failed.text}
    </p>
  );
}

/** Where data would be when its read failed: what couldn't be read, the failure's sentence and a retry. */
export function ReadFailed({ what, failed, onRetry }: { what: string; failed: string; onRetry: () => void }) {
  return (
    <div class="notice error read-failed" role="alert">
      <p>{`Couldn't read ${what}: ${failed}`}</p>
      <button type="button" class="btn small" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

/**
 * Stands where data still unread would be: `loading` (nothing when absent) while the read runs, and the
 * failure with a retry once it has failed.
 */
export function Unread({ what, read, loading }: { what: string; read: { failed: string; reload: () => unknown }; loading?: ComponentChildren }) {
  if (read.failed) return <ReadFailed what={what} failed={read.failed} onRetry={() => void read.reload()} />;
  return <>{loading ?? null}</>;
}

export function ProgressBar({ value }: { value: number }) {
  const pct = Math.max(0, Math.min(100, Number.isFinite(value) ? value : 0));
  return (
    <div class="progress">
      <div style={{ width: `${pct}%` }} />
    </div>
  );
}

export function SecretField({
  label,
  hint,
  secretKey,
  onSaved,
}: {
  label: ComponentChildren;
  hint?: ComponentChildren;
  secretKey: SecretName;
  onSaved?: () => void;
}) {
  const toast = useToast();
  // null until the keyring answers: a stored key must not read as missing meanwhile.
  const [masked, setMasked] = useState<string | null>(null);
  const [input, setInput] = useState('');
  // Set when the server this password was saved for changed on another computer: it is asked for again.
  const [moved, setMoved] = useState<string | null>(null);
  const reread = useCallback(() => {
    maskedSecret(secretKey).then(setMasked, () => {});
    passwordServerChange(secretKey, DEFAULTS as unknown as Record<string, unknown>).then(setMoved, () => {});
  }, [secretKey]);
  useEffect(reread, [reread]);
  useEffect(() => onSettings(() => reread()), [reread]);

  const save = async () => {
    const value = input.trim();
    if (!value) return;
    try {
      await setSecret(secretKey, value);
      setInput('');
      reread();
      toast(`Saved to your ${KEY_STORE_NAME}.`);
      onSaved?.();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const remove = async () => {
    try {
      await deleteSecret(secretKey);
      reread();
    } catch {
      // A failed removal leaves the stored value and its masked form as they were.
    }
  };

  return (
    <Field label={label} hint={hint}>
      <div class="row" style={{ flexWrap: 'nowrap' }}>
        <input
          type="password"
          value={input}
          autoComplete="off"
          placeholder={masked === null ? '' : masked ? `Saved ${masked}. Paste to replace.` : 'Paste here'}
          onInput={(e) => setInput((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
        />
        <button type="button" class="btn" disabled={!input.trim()} onClick={save}>
          Save
        </button>
        {masked && (
          <button type="button" class="btn ghost danger" onClick={remove}>
            Remove
          </button>
        )}
      </div>
      {masked && moved && (
        <span class="notice error" role="alert">
          {moved}
        </span>
      )}
    </Field>
  );
}

export function TagInput({
  values,
  onChange,
  placeholder,
}: {
  values: string[];
  onChange: (values: string[]) => void;
  placeholder?: string;
}) {
  const [input, setInput] = useState('');
  const add = () => {
    const v = input.trim();
    if (v && !values.includes(v)) onChange([...values, v]);
    setInput('');
  };
  return (
    <div class="stack" style={{ gap: '8px' }}>
      <div class="row" style={{ flexWrap: 'nowrap' }}>
        <input
          type="text"
          value={input}
          placeholder={placeholder}
          onInput={(e) => setInput((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" class="btn" onClick={add}>
          Add
        </button>
      </div>
      {values.length > 0 && (
        <div class="row">
          {values.map((v) => (
            <span class="badge" key={v}>
              {v}{' '}
              <button type="button" aria-label={`Remove ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

export const CONFIRM_DISARM_MS = 4000;

export function ConfirmButton({
  className = 'btn',
  disabled,
  label,
  confirmLabel,
  onConfirm,
}: {
  className?: string;
  disabled?: boolean;
  label: ComponentChildren;
  confirmLabel: ComponentChildren;
  onConfirm: () => void;
}) {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const click = () => {
    if (timer.current) clearTimeout(timer.current);
    if (armed) {
      setArmed(false);
      onConfirm();
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), CONFIRM_DISARM_MS);
  };
  return (
    <button type="button" class={armed ? `${className} armed` : className} disabled={disabled} onClick={click}>
      {armed ? confirmLabel : label}
    </button>
  );
}

export function SaveRow({ dirty, onSave, children }: { dirty: boolean; onSave: () => void; children?: ComponentChildren }) {
  return (
    <div class="row" style={{ marginTop: '6px' }}>
      <button type="button" class="btn primary" disabled={!dirty} onClick={onSave}>
        Save
      </button>
      {children}
    </div>
  );
}

/** The name in a list row that opens its page: a button, so Tab reaches it and Enter opens it like a click on the row. */
export function RowLink({ onOpen, children }: { onOpen: () => void; children?: ComponentChildren }) {
  return (
    <button
      type="button"
      class="link strong row-link"
      onClick={(e) => {
        e.stopPropagation();
        onOpen();
      }}
    >
      {children}
    </button>
  );
}

const TONES: Readonly<Record<string, string>> = {
  accepted: 'good',
  paid: 'good',
  confirmed: 'good',
  published: 'good',
  sent: 'stage',
  viewed: 'medium',
  partial: 'medium',
  processing: 'medium',
  pending: 'medium',
  requested: 'high',
};

/** A badge with the status word (or the children), coloured by status; plain for the rest. */
export function StatusBadge({ s, children, title }: { s: string; children?: ComponentChildren; title?: string }) {
  const tone = TONES[s];
  return (
    <span class={tone ? `badge ${tone}` : 'badge'} title={title}>
      {children ?? s}
    </span>
  );
}

/** Puts the text on the clipboard, the old way when the web view keeps the new one to itself. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Some web views keep the clipboard API to user gestures they recognise; the old way still works.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error("Couldn't copy the link. Select it and copy it by hand.");
}

/** "Copy link" and "Open" for an address; nothing without one. */
export function CopyLink({ url, label = 'Copy link' }: { url: string | null | undefined; label?: string }) {
  const toast = useToast();
  if (!url) return null;
  return (
    <span class="row" style={{ gap: '6px', display: 'inline-flex' }}>
      <button
        type="button"
        class="btn ghost small"
        title={url}
        onClick={() => copyText(url).then(() => toast('Link copied.'), (e) => toast(errorText(e), 'error'))}
      >
        {label}
      </button>
      <button type="button" class="btn ghost small" onClick={() => openExternal(url)}>
        Open
      </button>
    </span>
  );
}
