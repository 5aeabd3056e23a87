import type { ComponentChildren } from 'preact';

/** A page's frame: the title line and its body. */
export function PageFrame({ title, sub, actions, children }: { title: string; sub?: ComponentChildren; actions?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="page">
      <div class="page-head">
        <div>
          <h1>{title}</h1>
          {sub && <p>{sub}</p>}
        </div>
        {actions && <div class="row">{actions}</div>}
      </div>
      {children}
    </div>
  );
}
