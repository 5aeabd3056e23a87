import { describe, expect, it } from 'vitest';
import { DEFAULTS, type Settings } from '../store/settings';
import { templateDomain } from '../leads';
import { hostingPatch } from './HostingPanel';
import { HOSTING_PRESETS, pickPreset, pickProtocol, portOf, typeBaseUrl } from './presets';

const form = (patch: Partial<Settings> = {}) => ({ ...DEFAULTS, ...patch }) as Settings;

describe('host presets', () => {
  it('come in their order, with Hostinger first as the default', () => {
    expect(HOSTING_PRESETS.map((p) => p.id)).toEqual(['hostinger', 'siteground', 'bluehost', 'godaddy', 'namecheap', 'hostgator', 'a2', 'inmotion', 'dreamhost', 'other']);
    expect(DEFAULTS.sftpBasePath).toBe('domains/yourdomain.com/public_html/photo-review');
  });

  it.each([
    ['SiteGround without an address', {}, 'siteground', { hostProvider: 'siteground', hostProtocol: 'ftps', sftpPort: 21, sftpBasePath: 'yourdomain.com/public_html/photo-review' }],
    ['SiteGround with an address', { snapshotBaseUrl: 'https://www.nord.test/photo-review' }, 'siteground', { sftpBasePath: 'nord.test/public_html/photo-review' }],
    ['a host without a domain in its folder', {}, 'namecheap', { hostProtocol: 'sftp', sftpPort: 21098, sftpBasePath: 'public_html/photo-review' }],
    ['the empty choice, which only clears the host', { sftpPort: 2222 }, '', { hostProvider: '' }],
  ])('picking %s', (_, patch, id, expected) => {
    const out = pickPreset(form(patch), id);
    expect(out).toMatchObject(expected);
    if (!id) expect(out).toEqual(expected);
  });

  it.each([
    ['Namecheap to FTP with TLS', 'namecheap', 'ftps', 21],
    ['Namecheap back to SFTP', 'namecheap', 'sftp', 21098],
    ['another host to SFTP', 'other', 'sftp', 22],
    ['SiteGround (an FTP host) to SFTP', 'siteground', 'sftp', 22],
    ['no host to plain FTP', '', 'ftp', 21],
    ['Namecheap to FTP with implicit TLS', 'namecheap', 'ftps-implicit', 990],
  ] as const)('switching %s sets port %i', (_, host, protocol, port) => {
    expect(pickProtocol(form({ hostProvider: host }), protocol)).toEqual({ hostProtocol: protocol, sftpPort: port });
  });

  it('refills a folder still following the template, never one edited by hand', () => {
    const hostinger = form({ hostProvider: 'hostinger' });
    expect(typeBaseUrl(hostinger, 'https://nord.test/pr').sftpBasePath).toBe('domains/nord.test/public_html/photo-review');
    const typed = form({ hostProvider: 'hostinger', snapshotBaseUrl: 'https://nord.test/pr', sftpBasePath: 'domains/nord.test/public_html/photo-review' });
    expect(typeBaseUrl(typed, 'https://www.berg.test/pr').sftpBasePath).toBe('domains/berg.test/public_html/photo-review');
    expect(typeBaseUrl({ ...typed, sftpBasePath: 'domains/nord.test/public_html/pages' }, 'https://berg.test/pr')).toEqual({ snapshotBaseUrl: 'https://berg.test/pr' });
    expect(typeBaseUrl(form({ hostProvider: 'bluehost' }), 'https://berg.test/pr')).toEqual({ snapshotBaseUrl: 'https://berg.test/pr' });
  });

  it.each([
    ['', 22],
    ['0', 22],
    ['  ', 22],
    ['abc', 22],
    ['2222', 2222],
    [65002, 65002],
  ])('stores the port %j as %i', (typed, port) => expect(portOf(typed)).toBe(port));

  it.each([
    ['https://www.Nord.test/x', 'nord.test'],
    ['http://sub.nord.test:8080/', 'sub.nord.test'],
    ['nord.test/photo-review', 'yourdomain.com'],
    ['', 'yourdomain.com'],
  ])('fills folders from %j with %s', (url, domain) => expect(templateDomain(url)).toBe(domain));
});

describe('saving the panel', () => {
  it.each(['sftpHost', 'sftpPort', 'hostProtocol', 'sftpUsername', 'sftpBasePath'] as const)(
    'a changed %s makes the tracker and client files go up again',
    (key) => {
      const before = form({ sftpHost: 'h', sftpPort: 22, hostProtocol: 'sftp', sftpUsername: 'u', sftpBasePath: 'p', trackerVersion: 3, studioPhpVersion: 3 });
      const changed = { ...before, [key]: key === 'sftpPort' ? 2222 : key === 'hostProtocol' ? 'ftps' : 'other' } as Settings;
      expect(hostingPatch(before, changed)).toEqual({ trackerVersion: 0, studioPhpVersion: 0 });
    },
  );

  it('other edits leave the versions alone', () => {
    const before = form({ trackerVersion: 3 });
    expect(hostingPatch(before, { ...before, ostrelUrl: 'https://forms.test', snapshotBaseUrl: 'https://x.test' })).toEqual({});
  });
});
