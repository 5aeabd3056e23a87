// Runs the theme benchmarks and prints their ratios.
import { main } from './theme_site';

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
