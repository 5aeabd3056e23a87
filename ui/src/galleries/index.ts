// The galleries' entry points that other parts of the program call.

/** Makes the project's photo folder once it is booked. */
export async function onProjectBooked(_projectId: string): Promise<void> {
  throw new Error('Photo folders are not available yet.');
}
