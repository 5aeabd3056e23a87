// Scheduling's share of the background work: the call-ways watch the shell starts.

export { refreshSlotsIfStale, watchCallWays } from './bookingPages';
