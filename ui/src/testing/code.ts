// Reads source as the compiler does, so the structure checks see strings, calls and imports rather than
// text that merely looks like them (a comment, an escape, a helper imported under another name).

import { dirname, posix } from 'node:path';
import ts from 'typescript';

export const parse = (file: string, text: string) =>
  ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);

/** Every node of a file, depth first. */
export function* nodes(root: ts.Node): Generator<ts.Node> {
  const stack: ts.Node[] = [root];
  while (stack.length) {
    const n = stack.pop()!;
    yield n;
    const kids: ts.Node[] = [];
    n.forEachChild((c) => void kids.push(c));
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
}

/** Stands for a template's substitution in the text a string literal is read as. */
export const HOLE = '\u0000';

/** A string literal's cooked text (escapes read), a template's with HOLE for each substitution; null for others. */
export function literalText(n: ts.Node): string | null {
  if (ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n)) return n.text;
  if (ts.isTemplateExpression(n)) return n.head.text + n.templateSpans.map((s) => HOLE + s.literal.text).join('');
  return null;
}

/** The texts of `const NAME = '…'` in a file, by name, so a call given NAME reads as given the text. */
export function constantTexts(sf: ts.SourceFile): Map<string, string> {
  const out = new Map<string, string>();
  for (const n of nodes(sf)) {
    if (!ts.isVariableDeclaration(n) || !ts.isIdentifier(n.name) || !n.initializer) continue;
    if (!(n.parent.flags & ts.NodeFlags.Const)) continue;
    const text = literalText(n.initializer);
    if (text !== null && !text.includes(HOLE)) out.set(n.name.text, text);
  }
  return out;
}

/**
 * The local names under which a file calls the named exports of the given modules (paths relative to ui/src,
 * without extension): `import { patch as p }` maps p to patch; `import * as rows` maps "rows." to each.
 */
export function importedNames(sf: ts.SourceFile, file: string, modules: readonly string[], names: readonly string[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const st of sf.statements) {
    if (!ts.isImportDeclaration(st) || !ts.isStringLiteral(st.moduleSpecifier) || !st.importClause?.namedBindings) continue;
    const spec = st.moduleSpecifier.text;
    if (!spec.startsWith('.')) continue;
    const target = posix.normalize(posix.join(dirname(file), spec)).replace(/\.tsx?$/, '');
    if (!modules.includes(target)) continue;
    const b = st.importClause.namedBindings;
    if (ts.isNamespaceImport(b)) for (const name of names) out.set(`${b.name.text}.${name}`, name);
    else for (const el of b.elements) {
      const imported = (el.propertyName ?? el.name).text;
      if (names.includes(imported)) out.set(el.name.text, imported);
    }
  }
  return out;
}

/** A call's callee as written: `f` or `ns.f`; null for anything else. */
export function calleeName(call: ts.CallExpression): string | null {
  const c = call.expression;
  if (ts.isIdentifier(c)) return c.text;
  if (ts.isPropertyAccessExpression(c) && ts.isIdentifier(c.expression)) return `${c.expression.text}.${c.name.text}`;
  return null;
}
