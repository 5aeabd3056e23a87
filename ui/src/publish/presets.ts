// The web hosts the Hosting panel knows: protocol, port and Snapshot folder of each, and how a choice of
// host, connection or public address changes the other fields.

import { PLACEHOLDER_DOMAIN, templateDomain } from '../leads';
import type { Settings } from '../store/settings';
import type { HostProtocol } from './hosting';

export interface HostingPreset {
  id: string;
  name: string;
  protocol: HostProtocol;
  port: number;
  folder: string;
  help: string;
}

const CPANEL = 'the username and password are your cPanel login.';

export const HOSTING_PRESETS: readonly HostingPreset[] = [
  {
    id: 'hostinger',
    name: 'Hostinger',
    protocol: 'sftp',
    port: 65002,
    folder: 'domains/{domain}/public_html/photo-review',
    help: 'hPanel → Websites → Manage → Advanced → SSH Access. Click Enable, then copy the IP (host), port and username. The password is your FTP password, which you can reset on the same page.',
  },
  {
    id: 'siteground',
    name: 'SiteGround',
    protocol: 'ftps',
    port: 21,
    folder: '{domain}/public_html/photo-review',
    help: "SiteGround's SSH only takes keys, so TOLVANDREKSA uses secure FTP. Site Tools → Site → FTP Accounts: create an account for your site and use its username and password. The host is your domain or the server name shown there.",
  },
  {
    id: 'bluehost',
    name: 'Bluehost',
    protocol: 'sftp',
    port: 22,
    folder: 'public_html/photo-review',
    help: 'Advanced → SSH Access: turn SSH on. The host is your domain or server IP, and the username and password are your cPanel login.',
  },
  {
    id: 'godaddy',
    name: 'GoDaddy (cPanel hosting)',
    protocol: 'sftp',
    port: 22,
    folder: 'public_html/photo-review',
    help: "My Products → Web Hosting → Manage → Settings → Server → SSH Access: turn it on. The host is your server IP, and the username is the cPanel login shown there. Websites + Marketing sites can't host files; you need cPanel hosting.",
  },
  {
    id: 'namecheap',
    name: 'Namecheap',
    protocol: 'sftp',
    port: 21098,
    folder: 'public_html/photo-review',
    help: `Namecheap's shared hosting uses port 21098 for SFTP. The host is your server name (in the hosting welcome email or cPanel), and ${CPANEL}`,
  },
  {
    id: 'hostgator',
    name: 'HostGator',
    protocol: 'sftp',
    port: 2222,
    folder: 'public_html/photo-review',
    help: `HostGator's shared plans use port 2222 for SFTP. The host is your domain or server IP, and ${CPANEL}`,
  },
  {
    id: 'a2',
    name: 'A2 Hosting',
    protocol: 'sftp',
    port: 7822,
    folder: 'public_html/photo-review',
    help: `A2 uses port 7822 for SFTP. The host is your domain or server IP, and ${CPANEL}`,
  },
  {
    id: 'inmotion',
    name: 'InMotion Hosting',
    protocol: 'sftp',
    port: 2222,
    folder: 'public_html/photo-review',
    help: `InMotion's shared plans use port 2222 for SFTP. The host is your domain or server IP, and ${CPANEL}`,
  },
  {
    id: 'dreamhost',
    name: 'DreamHost',
    protocol: 'sftp',
    port: 22,
    folder: '{domain}/photo-review',
    help: 'Websites → SFTP Users & Files: use the site\'s SFTP user (or make one) and set its password there. The host is the server name shown on that page, such as "iad1-shared-b7-12.dreamhost.com".',
  },
  {
    id: 'other',
    name: 'Another host',
    protocol: 'sftp',
    port: 22,
    folder: 'public_html/photo-review',
    help: "Look in your host's control panel for SSH or SFTP access and turn it on. Most use port 22 and your control panel login. If your host only offers FTP, pick FTP with TLS (or plain FTP as a last resort) and use port 21.",
  },
];

export const HOSTINGER_SIGNUP_URL = 'https://www.hostinger.com/';

export const presetById = (id: string): HostingPreset | undefined => HOSTING_PRESETS.find((p) => p.id === id);

export const fillFolder = (folder: string, url: string) => folder.replace(/\{domain\}/g, templateDomain(url));

type HostFields = Pick<Settings, 'hostProvider' | 'hostProtocol' | 'sftpPort' | 'sftpBasePath' | 'snapshotBaseUrl'>;

/** Picking a host: its protocol, port and folder; the empty choice only clears the host. */
export function pickPreset(s: HostFields, id: string): Partial<Settings> {
  const preset = presetById(id);
  if (!preset) return { hostProvider: '' };
  return {
    hostProvider: preset.id,
    hostProtocol: preset.protocol,
    sftpPort: preset.port,
    sftpBasePath: fillFolder(preset.folder, s.snapshotBaseUrl),
  };
}

/** Changing the connection: SFTP takes the host's SFTP port (else 22), FTP with implicit TLS 990, the other FTPs 21. */
export function pickProtocol(s: HostFields, protocol: HostProtocol): Partial<Settings> {
  const preset = presetById(s.hostProvider);
  const port = protocol === 'sftp' ? (preset?.protocol === 'sftp' ? preset.port : 22) : protocol === 'ftps-implicit' ? 990 : 21;
  return { hostProtocol: protocol, sftpPort: port };
}

/** Typing the public address: a folder still filled from the host's template follows the new domain. */
export function typeBaseUrl(s: HostFields, url: string): Partial<Settings> {
  const preset = presetById(s.hostProvider);
  const patch: Partial<Settings> = { snapshotBaseUrl: url };
  if (!preset || !preset.folder.includes('{domain}')) return patch;
  const untouched = [fillFolder(preset.folder, s.snapshotBaseUrl), preset.folder.replace(/\{domain\}/g, PLACEHOLDER_DOMAIN)];
  if (untouched.includes(s.sftpBasePath)) patch.sftpBasePath = fillFolder(preset.folder, url);
  return patch;
}

/** The port as stored: an empty, zero or unreadable entry is 22. */
export function portOf(typed: string | number): number {
  const n = Math.floor(Number(String(typed).trim()));
  return Number.isFinite(n) && n > 0 && n <= 65535 ? n : 22;
}

/** The keys that say where the Snapshot folder is; changing one means the tracker files must go up again. */
export const WHERE_KEYS = ['sftpHost', 'sftpPort', 'hostProtocol', 'sftpUsername', 'sftpBasePath'] as const;
