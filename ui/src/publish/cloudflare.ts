// Clearing changed client pages from Cloudflare's cache by URL prefix, for sites that run through it.

import { httpFetch } from '../shell/http';
import { getSecret } from '../store/secrets';
import { loadSettings, saveSettings } from '../store/settings';

export const CLOUDFLARE_API = 'https://api.cloudflare.com/client/v4';
const BATCH = 100;

interface CloudflareAnswer {
  success?: boolean;
  errors?: { message?: string }[];
  result?: unknown;
}

async function token(): Promise<string> {
  try {
    return ((await getSecret('cloudflare_api_token')) ?? '').trim();
  } catch {
    return '';
  }
}

async function api<T>(path: string, body?: unknown): Promise<T> {
  const key = await token();
  if (!key) throw new Error('Add a Cloudflare API token first.');
  const res = await httpFetch(CLOUDFLARE_API + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { Authorization: 'Bearer ' + key, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const raw = await res.text();
  let answer: CloudflareAnswer | null = null;
  try {
    const parsed = JSON.parse(raw) as unknown;
    if (parsed && typeof parsed === 'object') answer = parsed as CloudflareAnswer;
  } catch {
    answer = null;
  }
  const message = answer?.errors?.find((e) => e && typeof e.message === 'string' && e.message)?.message;
  if (!res.ok || answer?.success === false) throw new Error(message || `Cloudflare error ${res.status}`);
  // A success status alone proves nothing: a proxy's page in its place would count as purged.
  if (!answer) throw new Error(`Cloudflare's answer couldn't be read (status ${res.status}).`);
  return answer.result as T;
}

/** The names a host's zone may have: the full host down to its last two labels. */
function zoneNames(host: string): string[] {
  const labels = host.split('.').filter(Boolean);
  const names: string[] = [];
  for (let i = 0; i + 2 <= labels.length; i++) names.push(labels.slice(i).join('.'));
  return names;
}

async function zoneFor(host: string): Promise<string> {
  const saved = String((await loadSettings()).cloudflareZoneId ?? '').trim();
  if (saved) return saved;
  for (const name of zoneNames(host)) {
    const zones = await api<{ id?: string }[]>('/zones?name=' + encodeURIComponent(name));
    const id = Array.isArray(zones) ? zones.find((z) => z && typeof z.id === 'string' && z.id)?.id : undefined;
    if (id) {
      await saveSettings({ cloudflareZoneId: id });
      return id;
    }
  }
  throw new Error(`Couldn't find a Cloudflare zone for ${host}. Paste the Zone ID from the domain's Overview page.`);
}

async function purgePrefixes(zone: string, prefixes: string[]): Promise<number> {
  let count = 0;
  for (let at = 0; at < prefixes.length; at += BATCH) {
    const batch = prefixes.slice(at, at + BATCH);
    await api(`/zones/${encodeURIComponent(zone)}/purge_cache`, { prefixes: batch });
    count += batch.length;
  }
  return count;
}

/**
 * True when the site is set up to run through Cloudflare (a purge token or a found zone): only then may the
 * endpoints take the visitor's address from Cloudflare's header, which anyone can send to a bare host.
 */
export async function behindCloudflare(): Promise<boolean> {
  if (await token()) return true;
  return String((await loadSettings()).cloudflareZoneId ?? '').trim() !== '';
}

/** Purges the pages or folders at these addresses; the number of prefixes purged, 0 without a token. */
export async function purgeCloudflare(urls: readonly string[]): Promise<number> {
  if (!urls.length || !(await token())) return 0;
  const byHost = new Map<string, Set<string>>();
  for (const url of urls) {
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      continue;
    }
    const path = parsed.pathname.replace(/\/index\.html$/, '/');
    const set = byHost.get(parsed.hostname) ?? new Set<string>();
    set.add(parsed.hostname + path);
    byHost.set(parsed.hostname, set);
  }
  let count = 0;
  for (const [host, prefixes] of byHost) count += await purgePrefixes(await zoneFor(host), [...prefixes]);
  return count;
}

/** Checks the token, finds the zone and purges a path that holds nothing. */
export async function testCloudflare(url: string): Promise<string> {
  await api('/user/tokens/verify');
  let host: string;
  try {
    host = new URL(url).hostname;
  } catch {
    throw new Error(`${url} isn't a web address.`);
  }
  await purgePrefixes(await zoneFor(host), [host + '/__tolvandreksa-purge-test/']);
  return `Connected. Updated client pages on ${host} will be cleared from Cloudflare's cache as they publish.`;
}
