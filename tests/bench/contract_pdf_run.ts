// Runs the signed-contract PDF benchmark and prints its ratio; awaited at the top, so the module server
// stays up for the fallback font the layout loads on first need.
import { main } from './contract_pdf';

try {
  await main();
} catch (e) {
  console.error(e);
  process.exit(1);
}
