// The update check; answers nothing to offer until the updater lands.
export interface UpdateOffer {
  version: string;
  notes?: string;
}
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  return null;
}
