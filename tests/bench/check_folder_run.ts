// Runs the Check folder benchmark and prints its ratios.
import { main } from './check_folder';

await main();
