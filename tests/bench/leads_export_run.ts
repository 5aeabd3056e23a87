// Runs the CSV export benchmark and prints its ratio.
import { main } from './leads_export';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
