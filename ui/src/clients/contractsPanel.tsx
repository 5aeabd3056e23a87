// Settings → Contracts: the contract templates proposals use, written or changed with the AI and edited by hand.

import { useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { ConfirmButton, Field, Notice, ReadFailed } from '../kit/components';
import { useRead } from '../kit/useRead';
import { useDraft } from '../kit/drafts';
import { useToast } from '../kit/toast';
import { errorText } from '../kit/text';
import { CONTRACT_TERMS, DEFAULT_TERMS, writeContract } from './contractWriter';
import { GenreSelect } from './ui';
import {
  CONTRACT_FILLINS,
  deleteContractTemplate,
  listContractTemplates,
  restoreContractTemplate,
  saveContractTemplate,
  type ContractTemplate,
} from './contracts';

export const CONTRACTS_NOTICE =
  'These are starting points written in plain language, not legal advice. Have a lawyer in your state read the one you use most before you rely on it. Signed contracts are never changed by edits here; each signed copy is frozen with a fingerprint of its exact text.';

const value = (e: Event) => (e.target as HTMLInputElement).value;
const dollars = (usd: number) => (Number(usd) || 0).toFixed(2);

interface Draft {
  id: string | null;
  name: string;
  genre: string;
  body: string;
  builtin: boolean;
  notes: string[];
}

function RequestCard({ templates, onDraft }: { templates: ContractTemplate[]; onDraft: (d: Draft, cost: number) => void }) {
  const { busy, run } = useBusy();
  const [ask, setAsk, dropAsk] = useDraft('contract:request', { what: '', from: '', terms: [...DEFAULT_TERMS], notes: '' });
  const { what, from, terms, notes } = ask;
  const setWhat = (v: string) => setAsk((a) => ({ ...a, what: v }));
  const setFrom = (v: string) => setAsk((a) => ({ ...a, from: v }));
  const setTerms = (v: string[]) => setAsk((a) => ({ ...a, terms: v }));
  const setNotes = (v: string) => setAsk((a) => ({ ...a, notes: v }));
  const write = async () => {
    const base = templates.find((t) => t.id === from)?.body;
    const draft = await run('write', () => writeContract({ what, terms, notes, base }));
    if (draft) dropAsk();
    if (draft) onDraft({ id: null, name: draft.name, genre: '', body: draft.body, builtin: false, notes: draft.check }, draft.costUsd);
  };
  const toggle = (id: string, on: boolean) => setTerms(CONTRACT_TERMS.map((t) => t.id).filter((t) => (t === id ? on : terms.includes(t))));
  return (
    <div class="card contract-request">
      <div class="grid2">
        <Field label="What's it for" hint="the kind of job, in your words">
          <input type="text" value={what} onInput={(e) => setWhat(value(e))} />
        </Field>
        <Field label="Start from" hint="optional">
          <select value={from} onChange={(e) => setFrom(value(e))}>
            <option value="">Nothing, write it fresh</option>
            {templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <div class="field">
        <span>Make sure it covers</span>
        <div class="grid3">
          {CONTRACT_TERMS.map((t) => (
            <label class="check" key={t.id}>
              <input type="checkbox" checked={terms.includes(t.id)} onChange={(e) => toggle(t.id, (e.target as HTMLInputElement).checked)} /> {t.label}
            </label>
          ))}
        </div>
      </div>
      <Field label="Anything else" hint="optional">
        <textarea rows={3} value={notes} onInput={(e) => setNotes(value(e))} />
      </Field>
      <div class="row">
        <button type="button" class="btn primary" disabled={!what.trim() || busy !== null} onClick={write}>
          {busy ? 'Writing… (about a minute)' : 'Write the draft'}
        </button>
      </div>
      <p class="muted small">Uses AI Assistance with a quick web check for your state. Usually about 10 cents. You review it before anything is saved.</p>
    </div>
  );
}

function Editor({ draft, onClose }: { draft: Draft; onClose: (saved: boolean) => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // Kept as typed, with the panel's open editor, until Save or Cancel.
  const [d, setD, dropD] = useDraft<Draft>(`contract:${draft.id ?? 'new'}`, draft);
  const [ask, setAsk] = useState('');
  const close = (saved: boolean) => {
    dropD();
    onClose(saved);
  };
  const put = (fields: Partial<Draft>) => setD((old) => ({ ...old, ...fields }));
  const change = async () => {
    if (!ask.trim() || busy) return;
    const out = await run('rewrite', () => writeContract({ what: d.name, terms: [], base: d.body, instruction: ask }));
    if (!out) return;
    put({ body: out.body, notes: out.check });
    toast(`Changed (about $${dollars(out.costUsd)}). Nothing is saved until you click Save.`);
  };
  const save = async () => {
    const ok = await run('save', () => saveContractTemplate({ id: d.id, name: d.name.trim() || 'New contract', genre: d.genre, body: d.body }), 'Saved.');
    if (ok !== undefined) close(true);
  };
  const restore = async () => {
    if (!d.id) return;
    await run('restore', () => restoreContractTemplate(d.id!));
    const again = (await listContractTemplates()).find((t) => t.id === d.id);
    if (again) put({ name: again.name, body: again.body });
  };
  return (
    <div class="card contract-editor">
      <div class="grid2">
        <Field label="Name">
          <input type="text" value={d.name} onInput={(e) => put({ name: value(e) })} />
        </Field>
        <Field label="Default for">
          <GenreSelect value={d.genre} none="Any shoot" onPick={(genre) => put({ genre })} />
        </Field>
      </div>
      <Field label="Text" hint="## for headings, - for lists, **bold**">
        <textarea rows={22} class="mono" value={d.body} onInput={(e) => put({ body: value(e) })} />
      </Field>
      <p class="muted small">Fill-ins: {CONTRACT_FILLINS.map((w) => `{{${w}}}`).join('  ')}</p>
      {d.notes.length > 0 && (
        <Notice kind="warn">
          <b>Read these closely before you rely on it:</b>
          <ul>
            {d.notes.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </ul>
        </Notice>
      )}
      <Field label="Ask AI to change it">
        <div class="row">
          <input
            type="text"
            value={ask}
            placeholder="for example: make the cancellation fees stricter, or add a clause about drone shots"
            onInput={(e) => setAsk(value(e))}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                change();
              }
            }}
          />
          <button type="button" class="btn" disabled={!ask.trim() || busy !== null} onClick={change}>
            {busy === 'rewrite' ? 'Rewriting…' : 'Change it'}
          </button>
        </div>
      </Field>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={save}>
          Save
        </button>
        <button type="button" class="btn" onClick={() => close(false)}>
          Cancel
        </button>
        {d.builtin && <ConfirmButton label="Restore original wording" confirmLabel="Click again to restore" disabled={busy !== null} onConfirm={restore} />}
      </div>
    </div>
  );
}

export function ContractsPanel() {
  const toast = useToast();
  const read = useRead(listContractTemplates, []);
  const templates: ContractTemplate[] = read.data ?? [];
  const [asking, setAsking] = useState(false);
  const [editing, setEditing] = useDraft<Draft | null>('contract:editing', null);
  const load = read.reload;
  const open = (t: ContractTemplate) => setEditing({ id: t.id, name: t.name, genre: t.genre, body: t.body, builtin: t.builtin, notes: [] });
  const remove = (id: string) => deleteContractTemplate(id).then(load, (e) => toast(errorText(e), 'error'));
  return (
    <div class="contracts-panel">
      <Notice>{CONTRACTS_NOTICE}</Notice>
      {editing ? (
        <Editor
          key={editing.id ?? 'new'}
          draft={editing}
          onClose={() => {
            setEditing(null);
            load();
          }}
        />
      ) : (
        <>
          <div class="row">
            <button type="button" class="btn" onClick={() => setAsking(!asking)}>
              Write one with AI
            </button>
            <button
              type="button"
              class="btn"
              onClick={() => setEditing({ id: null, name: 'New contract', genre: '', body: templates[0]?.body ?? '', builtin: false, notes: [] })}
            >
              New contract
            </button>
          </div>
          {asking && (
            <RequestCard
              templates={templates}
              onDraft={(d, cost) => {
                setAsking(false);
                setEditing(d);
                toast(`Draft ready (about $${dollars(cost)}). Read it through before you save it.`);
              }}
            />
          )}
          {read.failed && <ReadFailed what="the contracts" failed={read.failed} onRetry={() => void load()} />}
          <table class="list contracts">
            <tbody>
              {templates.map((t) => (
                <tr key={t.id}>
                  <td>
                    <b>{t.name}</b>
                  </td>
                  <td class="muted small">{t.builtin ? 'starter' : 'yours'}</td>
                  <td class="num">
                    <div class="row">
                      <button type="button" class="btn small" onClick={() => open(t)}>
                        Edit
                      </button>
                      {!t.builtin && <ConfirmButton className="btn small" label="Delete" confirmLabel="Click again" onConfirm={() => remove(t.id)} />}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}
