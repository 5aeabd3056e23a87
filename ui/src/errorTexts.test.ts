// Every failure the program shows, keeps or logs goes through errorText (shell/redact.ts), which cuts the keys
// and tokens a server may quote: a caught value's own `.message` is read there and in the kinds beside it only.

import { readFileSync } from 'node:fs';
import { dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { nodes, parse } from './testing/code';
import { servicesFixture } from './testing/services';
import { isTestCode, sourceFiles } from './testing/tree';

const SRC = dirname(fileURLToPath(import.meta.url));
const READERS = ['shell/redact.ts', 'shell/errors.ts'];

const isCatchCallback = (fn: ts.Node) =>
  ts.isCallExpression(fn.parent) && ts.isPropertyAccessExpression(fn.parent.expression) && fn.parent.expression.name.text === 'catch';

/** Whether `name`, where `at` reads it, is a caught value: a catch clause's, a .catch callback's, or a parameter typed unknown or any. */
function isCaught(at: ts.Node, name: string): boolean {
  for (let n: ts.Node | undefined = at.parent; n; n = n.parent) {
    if (ts.isCatchClause(n) && n.variableDeclaration && ts.isIdentifier(n.variableDeclaration.name) && n.variableDeclaration.name.text === name) return true;
    if (ts.isFunctionLike(n)) {
      const p = n.parameters.find((q) => ts.isIdentifier(q.name) && q.name.text === name);
      if (!p) continue;
      const t = p.type?.kind;
      return t === ts.SyntaxKind.UnknownKeyword || t === ts.SyntaxKind.AnyKeyword || (!p.type && isCatchCallback(n));
    }
  }
  return false;
}

const COMPARE = new Set([ts.SyntaxKind.EqualsEqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsEqualsToken, ts.SyntaxKind.EqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsToken]);

/** The lines of a file that read a caught value's message other than to compare it. */
export function rawMessages(file: string, text: string): number[] {
  if (READERS.includes(file)) return [];
  const sf = parse(file, text);
  const out: number[] = [];
  for (const n of nodes(sf)) {
    if (!ts.isPropertyAccessExpression(n) || n.name.text !== 'message' || !ts.isIdentifier(n.expression)) continue;
    if (ts.isBinaryExpression(n.parent) && COMPARE.has(n.parent.operatorToken.kind)) continue;
    if (isCaught(n, n.expression.text)) out.push(sf.getLineAndCharacterOfPosition(n.getStart()).line + 1);
  }
  return out;
}

describe('a caught failure shown or kept', () => {
  it.each([
    ['kept from a catch clause', 'try { await send(); } catch (e) {\n  await keep(e instanceof Error ? e.message : String(e));\n}', [2]],
    ['kept from a .catch callback', 'await send().catch((err) =>\n  note(err.message));', [2]],
    ['from a parameter typed unknown', 'const why = (e: unknown) =>\n  (e as Error).message + (e instanceof Error ? e.message : "");', [2]],
    ['through errorText', 'try { await send(); } catch (e) { await keep(errorText(e)); }', []],
    ['compared with a known text', 'try { await find(); } catch (e) { if (e instanceof Error && e.message !== NOT_FOUND) throw e; }', []],
    ["a record's own message", 'const text = (g: Gallery) => g.message.trim();\nconst toast = { message: "Saved" }; show(toast.message);', []],
  ])('%s', (_, text, lines) => {
    expect(rawMessages('clients/outbox.ts', text)).toEqual(lines);
  });

  it('is read through errorText everywhere in the tree', () => {
    const found = sourceFiles(SRC)
      .map((path) => relative(SRC, path))
      .filter((file) => !isTestCode(file))
      .flatMap((file) => rawMessages(file, readFileSync(`${SRC}/${file}`, 'utf8')).map((line) => `${file}:${line}`));
    expect(found).toEqual([]);
  });
});

describe('a client e-mail the server refused', () => {
  it("keeps the server's words on the row with the token it quoted cut out", async () => {
    const fx = await servicesFixture({
      settings: { smtpHost: 'smtp.studio.test', smtpPort: 465, smtpSecurity: 'ssl', smtpUsername: 'ana', fromName: 'Ana Ruiz', fromEmail: 'ana@studio.test', postalAddress: '12 Elm St, Denver, CO', timezone: 'America/Denver' },
      secrets: { smtp_password: 'pw' },
      commands: {
        smtp_send: () => {
          throw new Error('550 Sender blocked; see https://mail.example/unblock?token=UnblockT0ken42');
        },
      },
    });
    try {
      const clients = await import('./clients');
      const em = await import('./clients/emails');
      const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.com' });
      const p = await clients.createProject({ clientId: client.id, title: 'Spring Gala' });
      await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'ask', dedupe: 'k' });
      const [item] = await em.listOutbox('pending');
      await expect(em.sendOutboxItem(item.id)).rejects.toThrow();
      const row = await em.getOutboxItem(item.id);
      expect(row).toMatchObject({ status: 'failed', error: expect.stringContaining('550 Sender blocked') });
      expect(row!.error).not.toContain('UnblockT0ken42');
    } finally {
      fx.dispose();
    }
  });
});
