// Contract templates and their filling. The money words are filled by the plain script that the proposal
// page carries too, so the text the client signs and the text the program checks are the same bytes.

import { textColumn as text } from '../store/columns';
import { db, now, uid } from '../store';
import scriptSource from './contractScript.js?raw';
import { fill, amounts, tokens, type Choice, type Offer } from './contractScript.js';
import { STARTER_CONTRACTS } from './starterContracts';
import { UNCHOSEN_AT } from '../sync/tables';

export { amounts, fill, money, sha256Hex, tokens } from './contractScript.js';
export type { Amounts, Choice, MoneyTokens, Offer, OfferAddon, OfferPackage } from './contractScript.js';
export { STARTER_CONTRACTS } from './starterContracts';

/** The script's text as a page embeds it: every function, without the module's export line. */
export const CONTRACT_SCRIPT: string = scriptSource.slice(0, scriptSource.lastIndexOf('\nexport {') + 1);

export const CONTRACT_FILLINS = [
  'business',
  'client_name',
  'client_company_line',
  'project',
  'shoot_date',
  'location',
  'package',
  'package_details',
  'addons_line',
  'total',
  'deposit',
  'balance',
  'balance_due',
  'state',
] as const;

export interface ContractTemplate {
  id: string;
  name: string;
  genre: string;
  body: string;
  builtin: boolean;
  updatedAt: string;
}

type Row = Record<string, unknown>;

export function rowToContractTemplate(r: Row): ContractTemplate {
  return {
    id: text(r.id),
    name: text(r.name),
    genre: text(r.genre),
    body: text(r.body),
    builtin: Number(r.builtin) === 1,
    updatedAt: text(r.updated_at),
  };
}

const starterById = (id: string) => STARTER_CONTRACTS.find((s) => s.id === id);

// Insert-or-ignore by the fixed ids: an edited starter keeps its edit, and a starter cannot go missing.
async function seedStarters(): Promise<void> {
  const handle = await db();
  // As it comes, a starter is no one's choice: the oldest time, so another computer's edit of it stands.
  const at = UNCHOSEN_AT;
  for (const s of STARTER_CONTRACTS) {
    await handle.execute(
      'INSERT OR IGNORE INTO contract_templates (id, name, genre, body, builtin, updated_at) VALUES ($1, $2, $3, $4, 1, $5)',
      [s.id, s.name, s.genre, s.body, at],
    );
  }
}

export async function listContractTemplates(): Promise<ContractTemplate[]> {
  await seedStarters();
  const handle = await db();
  const rows = await handle.select<Row>('SELECT * FROM contract_templates ORDER BY builtin DESC, name ASC, id ASC');
  return rows.map(rowToContractTemplate);
}

export async function getContractTemplate(id: string): Promise<ContractTemplate | null> {
  return (await listContractTemplates()).find((t) => t.id === id) ?? null;
}

export async function saveContractTemplate(t: { id?: string | null; name: string; genre: string; body: string }): Promise<string> {
  // A starter edited before any listing must exist first, or the edit would land nowhere.
  if (t.id && starterById(t.id)) await seedStarters();
  const handle = await db();
  if (t.id) {
    await handle.execute('UPDATE contract_templates SET name = $1, genre = $2, body = $3, updated_at = $4 WHERE id = $5', [
      t.name,
      t.genre,
      t.body,
      now(),
      t.id,
    ]);
    return t.id;
  }
  const id = uid();
  await handle.execute(
    'INSERT INTO contract_templates (id, name, genre, body, builtin, updated_at) VALUES ($1, $2, $3, $4, 0, $5)',
    [id, t.name, t.genre, t.body, now()],
  );
  return id;
}

/** Removes a template of the user's; a starter stays. */
export async function deleteContractTemplate(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM contract_templates WHERE id = $1 AND builtin = 0', [id]);
}

/** Puts a starter's name and text back (its genre stays); any other id is left alone. */
export async function restoreContractTemplate(id: string): Promise<void> {
  const starter = starterById(id);
  if (!starter) return;
  await seedStarters();
  const handle = await db();
  await handle.execute('UPDATE contract_templates SET name = $1, body = $2, updated_at = $3 WHERE id = $4 AND builtin = 1', [
    starter.name,
    starter.body,
    now(),
    id,
  ]);
}

/** Fills the words it is given; every other fill-in stays for the later stage. */
export function fillKnown(body: string, values: Readonly<Record<string, string>>): string {
  return fill(body, values);
}

export function signedChoice(offer: Offer | null | undefined, choice: Choice | null | undefined, taxRate: number, depositPct: number) {
  const a = amounts(offer, choice, taxRate, depositPct);
  return {
    packageId: a.pkg ? a.pkg.id : null,
    addonIds: a.addons.map((x) => x.id),
    subtotalCents: a.subtotal,
    taxCents: a.tax,
    totalCents: a.total,
  };
}

export function fillContract(
  body: string,
  offer: Offer | null | undefined,
  choice: Choice | null | undefined,
  taxRate: number,
  depositPct: number,
): string {
  return fill(body, tokens(offer, choice, taxRate, depositPct));
}

const STATES: Readonly<Record<string, string>> = {
  AL: 'Alabama', AK: 'Alaska', AZ: 'Arizona', AR: 'Arkansas', CA: 'California', CO: 'Colorado', CT: 'Connecticut',
  DE: 'Delaware', FL: 'Florida', GA: 'Georgia', HI: 'Hawaii', ID: 'Idaho', IL: 'Illinois', IN: 'Indiana', IA: 'Iowa',
  KS: 'Kansas', KY: 'Kentucky', LA: 'Louisiana', ME: 'Maine', MD: 'Maryland', MA: 'Massachusetts', MI: 'Michigan',
  MN: 'Minnesota', MS: 'Mississippi', MO: 'Missouri', MT: 'Montana', NE: 'Nebraska', NV: 'Nevada',
  NH: 'New Hampshire', NJ: 'New Jersey', NM: 'New Mexico', NY: 'New York', NC: 'North Carolina',
  ND: 'North Dakota', OH: 'Ohio', OK: 'Oklahoma', OR: 'Oregon', PA: 'Pennsylvania', RI: 'Rhode Island',
  SC: 'South Carolina', SD: 'South Dakota', TN: 'Tennessee', TX: 'Texas', UT: 'Utah', VT: 'Vermont',
  VA: 'Virginia', WA: 'Washington', WV: 'West Virginia', WI: 'Wisconsin', WY: 'Wyoming',
  DC: 'the District of Columbia',
};

/** The state's name for the governing-law line: a code in any case, or the text as typed. */
export function stateName(code: string | null | undefined): string {
  const typed = (code ?? '').trim();
  if (!typed) return 'Arizona';
  const upper = typed.toUpperCase();
  return Object.prototype.hasOwnProperty.call(STATES, upper) ? STATES[upper] : typed;
}
