// The Leads page's own reads, as listQuery.ts builds them, for the native peer of leads_page.mjs: the same
// calls the page makes to open the list, search it, sort it by name and group it by town, run through the
// real SQL bridge (the command runner) on the benchmark's database, each read's text and values written out.
// Writes nothing to the database: the schema check's statements are answered here, not run.
//   cd ui && npx vite-node ../tests/bench/leads/list_queries.ts <config folder> <out.json>
import { writeFileSync } from 'node:fs';
import { createRunnerBridge, SQL_COMMANDS } from '../../../ui/src/testing/runner';
import { setIpcBridge, type IpcBridge } from '../../../ui/src/shell/ipc';
import { db } from '../../../ui/src/store/db';
import { countsReader, listVenueLeads, listWindow, venueLayout, type ListSpec } from '../../../ui/src/leads/listQuery';
import { venueGroups } from '../../../ui/src/leads/venues';
import { readViewPrefs } from '../../../ui/src/leads/list';

// As many rows as the page reads at a time (PAGE_ROWS in pages/LeadsPage.tsx).
const PAGE_ROWS = 200;

export interface Read {
  query: string;
  values: unknown[];
}

export async function captureReads(configDir: string): Promise<Record<string, Read[]>> {
  const runner = createRunnerBridge({ commands: SQL_COMMANDS, session: true, env: { XDG_CONFIG_HOME: configDir } });
  const phases: Record<string, Read[]> = {};
  let phase: Read[] | null = null;
  const bridge: IpcBridge = {
    invoke(cmd, args = {}) {
      if (cmd === 'plugin:sql|execute') return Promise.resolve([0, 0]);
      if (cmd === 'plugin:sql|select' && phase) phase.push({ query: String(args.query), values: (args.values as unknown[]) ?? [] });
      return runner.invoke(cmd, args);
    },
    listen: runner.listen,
  };
  setIpcBridge(bridge);
  try {
    await db();
    // The page's defaults (nothing stored), its first rows, then what the benchmark does to it.
    const prefs = readViewPrefs();
    const filter = { status: '', minScore: 0, search: '', showPast: false };
    const counter = countsReader();
    let venueLeads: Awaited<ReturnType<typeof listVenueLeads>> = [];
    const read = async (spec: ListSpec) => {
      const venues = venueLayout(venueLeads, venueGroups(venueLeads), spec).sql;
      const counts = await counter(spec, venues);
      await listWindow(spec, venues, new Set(), 0, PAGE_ROWS, counts.groups);
    };
    const step = async (name: string, work: () => Promise<void>) => {
      phases[name] = phase = [];
      await work();
      phase = null;
    };
    const opened: ListSpec = { filter, sort: prefs.sort, dir: prefs.dir, group: prefs.group };
    await step('open', async () => {
      venueLeads = await listVenueLeads();
      await read(opened);
    });
    await step('search', () => read({ ...opened, filter: { ...filter, search: 'cafe 1' } }));
    await read(opened);
    const byName: ListSpec = { ...opened, sort: 'name', dir: 1 };
    await step('sort', () => read(byName));
    await step('group', () => read({ ...byName, group: 'town' }));
  } finally {
    setIpcBridge(null);
    runner.dispose();
  }
  return phases;
}

if (process.argv[2] && process.argv[3]) {
  captureReads(process.argv[2]).then(
    (phases) => writeFileSync(process.argv[3], JSON.stringify(phases)),
    (e) => {
      console.error(e);
      process.exit(1);
    },
  );
}
