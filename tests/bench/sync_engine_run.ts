// Runs the sync engine benchmark and prints its ratios.
import { main } from './sync_engine';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
