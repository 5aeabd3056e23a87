// Scheduling's share of the background work: booking requests from the pages, and the call-ways watch
// the shell starts.

import { registerStudioHandler } from '../publish';
import { handleBookEvent } from './bookings';

registerStudioHandler('book', handleBookEvent);

export { refreshSlotsIfStale, watchCallWays } from './bookingPages';
