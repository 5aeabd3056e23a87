// Every form that holds typed text of its own keeps it when the user goes elsewhere: it saves on leaving
// (useKeepOnLeave, or useSettingsForm which uses it) or keeps a draft that it shows again (useDraft). The check
// reads every component under ui/src, so a new editor that does neither fails here until it does, or until
// the table below says why it needn't.

import { readFileSync } from 'node:fs';
import { dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { isTestCode, sourceFiles } from './testing/tree';

const SRC = dirname(fileURLToPath(import.meta.url));

/** Components with a text field of their own that may lose it, each with the reason it loses nothing. */
const NOTHING_TO_LOSE: Record<string, string> = {
  'leads/panels.tsx:TypedNumber': 'the text of one number; every change goes up to the form that keeps it',
  'mail/sendingPanels.tsx:PortInput': 'the text of one number; every change goes up to the form that keeps it',
  'schedule/panels.tsx:NumberField': 'the text of one number; every change goes up to the form that keeps it',
  'clients/projectSections.tsx:PriceInput': 'the text of one price; every change goes up to the proposal draft',
  'kit/components.tsx:TagInput': 'one word at a time, taken in by Add or Enter; the list belongs to the form around it',
  'pages/lead/head.tsx:WhyMe': 'saved when the field loses the focus, which going elsewhere always does first',
  'pages/lead/contact.tsx:TagsSection': 'one tag at a time, taken in by Add or Enter and saved with it',
  'schedule/panels.tsx:GoogleSection': "its field belongs to the Scheduling panel's settings form, which saves on leaving",
  'sync/SyncComputersPanel.tsx:SyncComputersPanel': 'a folder path that Choose… fills and the panel fills again with the usual folder',
};

const HOOKS = /\b(useKeepOnLeave|useSettingsForm|useDraft|useDraftForm)\s*[<(]/;
// A field the user types into: a textarea, or an input of a typed kind, not read-only.
const TEXT_FIELD = /<(textarea|input)\b(?![^>]*\breadOnly\b)(?![^>]*\btype=["'](checkbox|radio|file|range|color|hidden|password|button|submit)["'])/;

interface Component {
  where: string;
  body: string;
}

/** The top-level function components of a source text. */
export function componentsOf(path: string, text: string): Component[] {
  const parts = text.split(/^(?=(?:export )?(?:default )?function [A-Z]\w*\s*\()/m);
  return parts.flatMap((body) => {
    const m = /^(?:export )?(?:default )?function ([A-Z]\w*)/.exec(body);
    return m ? [{ where: `${path}:${m[1]}`, body: body.slice(0, body.search(/^}\s*$/m) + 1 || undefined) }] : [];
  });
}

/** The components that hold typed text in their own state and neither save it on leaving nor keep it. */
export function uncovered(files: { path: string; text: string }[], excused: Record<string, string>): string[] {
  return files
    .flatMap((f) => componentsOf(f.path, f.text))
    .filter((c) => TEXT_FIELD.test(c.body) && /\buseState\s*[<(]/.test(c.body) && !HOOKS.test(c.body) && !(c.where in excused))
    .map((c) => c.where);
}

const tree = () =>
  sourceFiles(SRC)
    .map((full) => ({ path: relative(SRC, full), full }))
    .filter((f) => f.path.endsWith('.tsx') && !isTestCode(f.path))
    .map((f) => ({ path: f.path, text: readFileSync(f.full, 'utf8') }));

describe('typed work in every editor', () => {
  it('every component with a text field and state of its own keeps what was typed', () => {
    expect(uncovered(tree(), NOTHING_TO_LOSE)).toEqual([]);
  });

  it('every excuse still names a component with a text field', () => {
    const fielded = new Set(tree().flatMap((f) => componentsOf(f.path, f.text)).filter((c) => TEXT_FIELD.test(c.body)).map((c) => c.where));
    expect(Object.keys(NOTHING_TO_LOSE).filter((w) => !fielded.has(w))).toEqual([]);
  });

  it.each([
    ['a note form on plain state', 'function NoteForm() {\n  const [t, setT] = useState("");\n  return <textarea value={t} />;\n}\n', ['x.tsx:NoteForm']],
    ['the same form keeping a draft', 'function NoteForm() {\n  const [t, setT] = useDraft("n", "");\n  const [o] = useState(0);\n  return <textarea value={t} />;\n}\n', []],
    ['a one-line field saved on leaving', 'export function Name() {\n  const [n] = useState("");\n  useKeepOnLeave(true, save);\n  return <input type="text" value={n} />;\n}\n', []],
    ['a field without a type', 'function Line() {\n  const [n] = useState("");\n  return <input class="input" value={n} />;\n}\n', ['x.tsx:Line']],
    ['a check box and a read-only copy field', 'function Box() {\n  const [on] = useState(false);\n  return <><input type="checkbox" checked={on} /><textarea readOnly value="x" /></>;\n}\n', []],
    ['a field fed by props only', 'function Shown({ v }) {\n  return <textarea value={v} />;\n}\n', []],
  ])('%s', (_name, text, found) => {
    expect(uncovered([{ path: 'x.tsx', text }], {})).toEqual(found);
  });
});
