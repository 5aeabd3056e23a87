// The client's shoot-brief page and a lead's brief page parsed the way a browser parses them (html5lib):
// no parse error, no block inside a paragraph or a label, and every field named by a label of its own.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { briefPageHtml } from '../publish/brief';
import { AUDIT, READY } from '../publish/testing/snapshotFixture';
import type { Lead } from '../leads/types';
import { DEFAULTS, type Settings } from '../store/settings';
import { briefHtml } from './portal';

const READ = String.raw`
import json, sys
import html5lib
parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"), namespaceHTMLElements=False)
doc = parser.parse(sys.stdin.read())
errors = [code for _pos, code, _data in parser.errors]
FIELDS = ("input", "textarea", "select")
BLOCK = {"div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table", "form", "fieldset", "section"}
ids = {e.get("id"): e for e in doc.iter() if e.get("id")}
parent = {c: p for p in doc.iter() for c in p}
def inside(e, tag):
    while e in parent:
        e = parent[e]
        if e.tag == tag:
            return e
    return None
misplaced = []
for lab in doc.iter("label"):
    misplaced += ["label>" + d.tag for d in lab.iter() if d.tag in BLOCK]
for p in doc.iter("p"):
    misplaced += ["p>" + d.tag for d in p.iter() if d is not p and d.tag in BLOCK]
labels = {}
for lab in doc.iter("label"):
    target = ids.get(lab.get("for")) if lab.get("for") else next((d for d in lab.iter() if d.tag in FIELDS), None)
    if target is not None and target.tag in FIELDS:
        labels.setdefault(id(target), []).append(" ".join("".join(lab.itertext()).split()))
    else:
        misplaced.append("label for nothing: " + "".join(lab.itertext()).strip())
fields = []
for f in doc.iter():
    if f.tag not in FIELDS or f.get("type") in ("hidden", "submit", "button"):
        continue
    names = labels.get(id(f), []) + ([f.get("aria-label")] if f.get("aria-label") else [])
    fields.append([f.get("name") or f.get("id") or "", names])
print(json.dumps({"errors": errors, "misplaced": misplaced, "fields": fields}))
`;

interface Markup {
  errors: string[];
  misplaced: string[];
  fields: [string, string[]][];
}
const read = (html: string): Markup => JSON.parse(execFileSync('/usr/bin/python3', ['-c', READ], { input: html, encoding: 'utf8' }));

const settings = { ...DEFAULTS, ...READY, businessName: 'Field Photo' } as Settings;
const lead = (over: Partial<Lead> = {}) =>
  ({ id: 'l1', name: 'Nord & Co', snapshotSlug: 'slug1', snapshotUrl: 'https://example.com/photo-review/slug1', stage: 'established', event: null, audit: AUDIT, tags: [], ...over }) as Lead;
const event = { start: '2027-03-06', end: null, type: 'fair', venue: 'Hall', organizer: '', url: '', source: '', pastPhotosUrl: null, recurring: false };

describe.each([
  ['the shoot brief', briefHtml(settings, { title: 'Spring Gala', slug: 'gala-x' }, 'Ada Lovelace', true, 'https://example.com/clients/gala-x/')],
  ['a business lead\'s brief', briefPageHtml(lead(), settings)],
  ['a new business\'s brief', briefPageHtml(lead({ stage: 'pre-launch' }), settings)],
  ['an event lead\'s brief', briefPageHtml(lead({ event } as Partial<Lead>), settings)],
])('%s page', (_, html) => {
  const markup = read(html);
  it('parses without an error and keeps blocks out of paragraphs and labels', () => {
    expect(markup.errors).toEqual([]);
    expect(markup.misplaced).toEqual([]);
  });
  it('names every field by exactly one label or its own aria-label', () => {
    expect(markup.fields.length).toBeGreaterThan(3);
    for (const [name, labels] of markup.fields) {
      expect(labels, name).toHaveLength(1);
      expect(labels[0], name).toMatch(/\w/);
    }
  });
});
