// Runs the do-not-contact import benchmark and prints its ratio.
import { main } from './suppression_import';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
