// Runs the views poll benchmark and prints its ratio.
import { main } from './snapshot_views';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
