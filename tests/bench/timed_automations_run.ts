// Runs the timed client e-mail benchmark and prints its ratio.
import { main } from './timed_automations';

main();
