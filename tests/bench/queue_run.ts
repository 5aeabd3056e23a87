// Runs the approval queue benchmark and prints its ratios.
import { main } from './queue';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
