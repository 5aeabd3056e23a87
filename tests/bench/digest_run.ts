// Runs the daily digest benchmark and prints its ratios.
import { main } from './digest';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
