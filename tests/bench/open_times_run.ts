// Runs the open-times benchmark and prints its ratio.
import { main } from './open_times';

main();
