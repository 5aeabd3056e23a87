// The system's own file and folder dialogs, shown by the native side. Each answers the chosen path, or
// null when the user cancels (the caller then keeps its previous value).

import * as commands from '../shell/commands';

/** The folder prompts the program's panels use. */
export const FOLDER_PROMPTS = {
  backups: 'Choose where backups go',
  sync: 'Choose the cloud folder to sync through',
  galleries: 'Choose where gallery folders go',
  galleryPhotos: 'Choose the folder of finished photos for this gallery',
  instagram: 'Choose the unzipped Instagram folder',
} as const;

/** The path without trailing "/" characters, the way folders are stored (a lone "/" stays). */
export function stripTrailingSlashes(path: string): string {
  const stripped = path.replace(/\/+$/, '');
  return stripped || (path ? '/' : '');
}

/** Shows the folder picker titled with the prompt; answers the folder without trailing "/", or null. */
export async function pickFolder(prompt: string): Promise<string | null> {
  const path = await commands.pickFolder({ prompt });
  return path == null ? null : stripTrailingSlashes(path);
}

/** Shows the file picker for .zip files titled with the prompt; answers the chosen file, or null. */
export function pickZip(prompt: string): Promise<string | null> {
  return commands.pickZip({ prompt });
}

/** Lets the user choose a logo; answers the path of the native side's kept copy, or null. */
export function pickWatermarkLogo(): Promise<string | null> {
  return commands.pickWatermarkLogo();
}
