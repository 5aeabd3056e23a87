// Runs the writing benchmark and prints its ratio.
import { main } from './writing';

main();
