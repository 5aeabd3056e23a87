// The system's handlers and the program's version, through the opener bridge and the app group.

import { appVersion, openerOpenUrl, openerRevealItemInDir } from './commands';

// Opens an address with the system's handler (a web page in the browser, a mailto link in the mail program).
export function openUrl(address: string): Promise<void> {
  return openerOpenUrl({ url: address });
}

// Shows a file or folder selected in the system's file manager; rejects when the path does not exist.
export function revealInFolder(path: string): Promise<void> {
  return openerRevealItemInDir({ path });
}

export async function getAppVersion(): Promise<string> {
  return String(await appVersion());
}
