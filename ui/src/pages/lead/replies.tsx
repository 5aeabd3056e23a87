// A lead's replies and the pitches written to it.

import { Section, plural, useBusy } from '../../kit';
import type { Go } from '../../shell/nav';
import type { Draft, Lead } from '../../leads/types';
import { findRepliesFor, type Reply } from '../../mail';
import { ReplyCard } from '../../mail/pages';
import { when } from './words';

export function RepliesSection({ lead, replies, go, onChange }: { lead: Lead; replies: Reply[]; go?: Go; onChange: () => void }) {
  const { busy, run } = useBusy();
  const find = () =>
    run(
      'Searching your inbox…',
      async () => {
        const found = await findRepliesFor(lead.id);
        onChange();
        return found;
      },
      (found) => {
        const who = found.addresses.length === 1 ? found.addresses[0] : `${found.addresses.length} addresses`;
        return found.added ? `Found ${plural(found.added, 'new email')} from ${who}.` : `Nothing new from ${found.addresses.join(', ')}.`;
      },
    );
  return (
    <Section
      title="Replies"
      actions={
        <button type="button" class="btn ghost" disabled={!!busy} title="Searches your inbox for every email from the people on this lead, in any thread" onClick={find}>
          {busy ? 'Searching your inbox…' : 'Find their emails'}
        </button>
      }
    >
      {replies.length ? (
        <div class="stack" style={{ gap: '10px' }}>{replies.map((r) => <ReplyCard key={r.id} r={r} go={go} onChange={onChange} showLead={false} />)}</div>
      ) : (
        <p class="muted">No replies yet. If they wrote from another address or started a new thread, Find their emails searches for it.</p>
      )}
    </Section>
  );
}

export function PitchHistory({ drafts }: { drafts: Draft[] }) {
  return (
    <Section title="Pitch history">
      {drafts.length ? (
        <div class="stack" style={{ gap: '8px' }}>
          {drafts.map((d) => (
            <div key={d.id} class="stack" style={{ gap: '2px' }}>
              <div class="row">
                <strong>{d.subject}</strong>
                <span class="badge">{d.status}</span>
                <span class="muted">{when(d.sentAt ?? d.createdAt)}</span>
              </div>
              {d.error && <div class="muted">{d.error}</div>}
            </div>
          ))}
        </div>
      ) : (
        <p class="muted">No pitches yet.</p>
      )}
    </Section>
  );
}
