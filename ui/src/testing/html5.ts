// Reads HTML back with html5lib (Python), the way a browser or mail program would parse it: the links,
// the element names and the text, so a test doesn't trust our own builder to say what it built.
import { execFileSync } from 'node:child_process';

export interface ParsedHtml {
  /** Every href of an a element, in order. */
  links: string[];
  /** Every element name, in order. */
  tags: string[];
  /** The text of the body, white space as it is. */
  text: string;
}

const READER = `
import html5lib, json, sys
doc = html5lib.parse(sys.stdin.read(), namespaceHTMLElements=False)
tags = [el.tag for el in doc.iter() if isinstance(el.tag, str)]
links = [el.get('href') or '' for el in doc.iter('a')]
body = doc.find('body')
text = ''.join(body.itertext()) if body is not None else ''
print(json.dumps({'links': links, 'tags': tags, 'text': text}))
`;

export function parseHtml(html: string): ParsedHtml {
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', READER], { input: html, encoding: 'utf8' })) as ParsedHtml;
}
