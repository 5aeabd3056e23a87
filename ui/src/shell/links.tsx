import type { ComponentChildren } from 'preact';
import { openerOpenUrl } from './commands';

/** Opens an outside address in the user's browser; the web view never navigates away. */
export function openExternal(url: string): void {
  openerOpenUrl({ url }).catch(() => {});
}

export function ExternalLink({ href, children }: { href: string; children?: ComponentChildren }) {
  return (
    <a
      href={href}
      onClick={(e) => {
        e.preventDefault();
        openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

const LINK = /\[([^\]]+)\]\((https?:\/\/[^)\s]+)\)/g;

/** The text with its [label](https://address) links made live; anything else stays plain. */
export function LinkedText({ text }: { text: string }) {
  const parts: ComponentChildren[] = [];
  let at = 0;
  for (const m of text.matchAll(LINK)) {
    const start = m.index ?? 0;
    if (start > at) parts.push(text.slice(at, start));
    parts.push(
      <ExternalLink key={start} href={m[2]}>
        {m[1]}
      </ExternalLink>,
    );
    at = start + m[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}
