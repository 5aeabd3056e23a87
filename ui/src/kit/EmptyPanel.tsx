/** A settings panel that shows only its title until its content lands. */
export function PanelFrame({ title }: { title: string }) {
  return (
    <div class="stack">
      <p class="muted">{title}</p>
    </div>
  );
}
