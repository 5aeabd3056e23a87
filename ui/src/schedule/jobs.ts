// Scheduling's entry point that the shell calls; it follows nothing until scheduling lands.

/** Starts following the settings; answers the function that stops it. */
export function watchCallWays(): () => void {
  return () => {};
}
