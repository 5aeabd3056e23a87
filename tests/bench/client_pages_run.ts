// Runs the look-step benchmark on its own sshd and prints its ratio.
import { startHosting, stopServers } from '../e2e/servers.mjs';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, saveSettings } from '../../ui/src/store';
import { republishClientPages } from '../../ui/src/pages/clientJobs';
import { FULL_PAGES, report, runLookBench } from './client_pages';

const pages = Number(process.env.LOOK_BENCH_PAGES ?? FULL_PAGES) || FULL_PAGES;
const host = await startHosting();
try {
  console.log(report(await runLookBench(host, pages, { setIpcBridge, db, saveSettings, republishClientPages })));
} finally {
  stopServers(host);
}
