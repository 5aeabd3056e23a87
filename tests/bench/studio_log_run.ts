// Runs the studio log benchmark and prints its ratio.
import { main } from './studio_log';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
