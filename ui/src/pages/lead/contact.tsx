// A lead's contact details, socials and tags.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Field, Section, useBusy, useDraftForm, useToast } from '../../kit';
import type { Settings } from '../../store';
import { openExternal } from '../../shell/links';
import type { Go } from '../../shell/nav';
import { LeadBadges } from '../../leads/LeadRows';
import { scorePatch } from '../../leads/score';
import { SOCIAL_LABELS, SOCIAL_PLATFORMS, normalizeSocialUrl, type SocialPlatform } from '../../leads/socials';
import { getLead, updateLead } from '../../leads/store';
import { suppress } from '../../leads/suppression';
import { normName } from '../../leads/keys';
import type { Lead, Tag } from '../../leads/types';

export function ContactSection({ lead, onSaved, go }: { lead: Lead; onSaved: () => void; go?: Go }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // Kept as typed, per lead, until saved; a change to the lead stored elsewhere shows instead.
  const [form, put, dropForm] = useDraftForm(`lead-contact:${lead.id}`, () => ({ email: lead.email, name: lead.contactName, notes: lead.notes }));
  const { email, name, notes } = form;
  const setEmail = (v: string) => put({ email: v });
  const setName = (v: string) => put({ name: v });
  const setNotes = (v: string) => put({ notes: v });
  const [platform, setPlatform] = useState<SocialPlatform>('instagram');
  const [link, setLink] = useState('');
  const stored = useRef(`${lead.email}\n${lead.contactName}\n${lead.notes}`);
  useEffect(() => {
    const now = `${lead.email}\n${lead.contactName}\n${lead.notes}`;
    if (now === stored.current) return;
    stored.current = now;
    dropForm();
    put({ email: lead.email, name: lead.contactName, notes: lead.notes });
  }, [lead.email, lead.contactName, lead.notes]);

  const save = () =>
    run(
      'Saving…',
      async () => {
        const e = email.trim().toLowerCase();
        await updateLead(lead.id, {
          email: e,
          contactName: name.trim(),
          notes,
          ...(e !== lead.email ? { contactSource: 'Added by hand' } : {}),
        });
        dropForm();
        onSaved();
      },
      'Saved.',
    );

  const addSocial = () =>
    run(
      'Adding…',
      async () => {
        const url = normalizeSocialUrl(platform, link);
        if (!url) throw new Error(`That doesn't look like a ${SOCIAL_LABELS[platform]} profile.`);
        await updateLead(lead.id, { socials: { ...lead.socials, [platform]: url } });
        setLink('');
        onSaved();
      },
      'Link added.',
    );

  const removeSocial = (p: string) =>
    run('Removing…', async () => {
      const next = { ...lead.socials };
      delete next[p];
      await updateLead(lead.id, { socials: next });
      onSaved();
    });

  const unsubscribe = () =>
    run(
      'Saving…',
      async () => {
        if (lead.email) await suppress(lead.email, 'email', 'Unsubscribed');
        if (lead.domain) await suppress(lead.domain, 'domain', 'Unsubscribed');
        const n = normName(lead.name);
        if (n) await suppress(n, 'name', 'Unsubscribed');
        if (await getLead(lead.id)) {
          await updateLead(lead.id, { status: 'closed' });
          onSaved();
        } else {
          go?.({ page: 'leads' });
        }
      },
      "Added to do-not-contact. They won't be contacted or added again.",
    );

  const facts = [
    lead.phone || 'No phone',
    lead.reviewCount !== null ? `${lead.reviewCount} reviews` : '',
    lead.rating !== null ? `${lead.rating}★` : '',
    lead.priceLevel ? lead.priceLevel.replace(/^PRICE_LEVEL_/, '').toLowerCase() : '',
  ].filter(Boolean);
  const linked = SOCIAL_PLATFORMS.filter((p) => lead.socials[p]);

  return (
    <Section title="Contact">
      <div class="stack" style={{ gap: '8px' }}>
        <Field label="Email" hint={lead.contactSource || 'not found yet'}>
          <input type="email" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Name">
          <input type="text" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </Field>
        <div class="muted">{facts.join(' · ')}</div>
        <Field label="Social" hint={linked.length ? 'found on their site, listing or a web search' : 'none found yet'}>
          <div class="stack" style={{ gap: '6px' }}>
            {linked.length > 0 && (
              <div class="row">
                {linked.map((p) => (
                  <span class="badge social" key={p}>
                    <button type="button" onClick={() => openExternal(lead.socials[p])}>
                      {SOCIAL_LABELS[p]} ↗
                    </button>
                    <button type="button" aria-label={`Remove ${SOCIAL_LABELS[p]}`} onClick={() => removeSocial(p)}>
                      ×
                    </button>
                  </span>
                ))}
              </div>
            )}
            <div class="row" style={{ flexWrap: 'nowrap' }}>
              <select aria-label="Platform" value={platform} onChange={(e) => setPlatform((e.target as HTMLSelectElement).value as SocialPlatform)}>
                {SOCIAL_PLATFORMS.map((p) => (
                  <option key={p} value={p}>
                    {SOCIAL_LABELS[p]}
                  </option>
                ))}
              </select>
              <input type="text" value={link} placeholder="@handle or link" onInput={(e) => setLink((e.target as HTMLInputElement).value)} />
              <button type="button" class="btn" disabled={!!busy || !link.trim()} onClick={addSocial}>
                Add
              </button>
            </div>
          </div>
        </Field>
        <Field label="Notes">
          <textarea rows={4} value={notes} onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)} />
        </Field>
        <div class="row">
          <button type="button" class="btn primary" disabled={!!busy} onClick={save}>
            Save
          </button>
          <button type="button" class="btn ghost danger" disabled={!!busy} onClick={unsubscribe}>
            Mark unsubscribed
          </button>
        </div>
      </div>
    </Section>
  );
}

export function TagsSection({ lead, settings, onSaved }: { lead: Lead; settings: Settings; onSaved: () => void }) {
  const { busy, run } = useBusy();
  const [tag, setTag] = useState('');
  const custom = lead.tags.filter((t) => t.group === 'custom');
  const write = (tags: Tag[]) => run('Saving…', async () => (await updateLead(lead.id, { tags }), onSaved()));
  const add = () => {
    const value = tag.trim();
    if (!value || custom.some((t) => t.value === value)) return setTag('');
    setTag('');
    write([...lead.tags, { group: 'custom', value }]);
  };
  return (
    <Section title="Tags">
      <div class="stack" style={{ gap: '8px' }}>
        <div class="row">
          <LeadBadges lead={lead} max={9} />
          {custom.map((t) => (
            <span class="badge custom" key={t.value}>
              {t.value}
              <button type="button" aria-label={`Remove ${t.value}`} onClick={() => write(lead.tags.filter((x) => x !== t))}>
                ×
              </button>
            </span>
          ))}
        </div>
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <input
            type="text"
            value={tag}
            placeholder="Add a custom tag"
            onInput={(e) => setTag((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === 'Enter' && add()}
          />
          <button type="button" class="btn" disabled={!!busy || !tag.trim()} onClick={add}>
            Add
          </button>
        </div>
        {lead.audit && (
          <div class="row">
            <button
              type="button"
              class="btn ghost"
              disabled={!!busy}
              onClick={() => run('Scoring…', async () => (await updateLead(lead.id, scorePatch(lead, settings)), onSaved()))}
            >
              Re-score with current weights
            </button>
          </div>
        )}
      </div>
    </Section>
  );
}
