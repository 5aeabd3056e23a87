// Pitching and mail's entry points that other parts of the program call.

export interface FinishedJob {
  title: string;
  genre: string;
  location: string;
  company: string;
  when: string | null;
}

/** Adds a finished job to the photographer's experience list. */
export async function addProjectExperience(_job: FinishedJob): Promise<void> {
  throw new Error('The experience list is not available yet.');
}
