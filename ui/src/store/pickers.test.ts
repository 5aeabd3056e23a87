import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setIpcBridge } from '../shell/ipc';
import { FOLDER_PROMPTS, pickFolder, pickWatermarkLogo, pickZip, stripTrailingSlashes } from './pickers';
import { createSqlFake, type SqlFake } from './testing/sqlFake';

let answer: string | null;
let f: SqlFake;

beforeEach(() => {
  answer = null;
  f = createSqlFake({
    commands: { pick_folder: () => answer, pick_zip: () => answer, pick_watermark_logo: () => answer },
  });
  setIpcBridge(f.bridge);
});

afterEach(() => {
  setIpcBridge(null);
  f.dispose();
});

describe('pickers', () => {
  it('ask for a folder with the prompt and store it without trailing slashes', async () => {
    answer = '/home/ada/Dropbox/Backups//';
    expect(await pickFolder(FOLDER_PROMPTS.backups)).toBe('/home/ada/Dropbox/Backups');
    expect(f.calls).toEqual([{ cmd: 'pick_folder', args: { prompt: 'Choose where backups go' } }]);
    answer = null;
    expect(await pickFolder(FOLDER_PROMPTS.sync)).toBeNull();
  });

  it.each([
    ['/a/b/', '/a/b'],
    ['/a/b', '/a/b'],
    ['/', '/'],
    ['', ''],
  ])('strip %j to %j', (path, stripped) => {
    expect(stripTrailingSlashes(path)).toBe(stripped);
  });

  it('pass the zip and logo pickers through', async () => {
    answer = '/home/ada/instagram.zip';
    expect(await pickZip('Choose the .zip Instagram sent you')).toBe(answer);
    answer = null;
    expect(await pickWatermarkLogo()).toBeNull();
    expect(f.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['pick_zip', { prompt: 'Choose the .zip Instagram sent you' }],
      ['pick_watermark_logo', {}],
    ]);
  });
});
