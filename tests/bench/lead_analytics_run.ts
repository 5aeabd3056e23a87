// Runs the lead figures benchmark and prints its ratios.
import { main } from './lead_analytics';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
