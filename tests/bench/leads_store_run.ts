// Runs the lead store benchmark and prints its ratios.
import { main } from './leads_store';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
