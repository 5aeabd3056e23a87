// Domain health: the sending domain's SPF, DKIM and DMARC records, read by DNS over HTTPS.

import { httpFetch } from '../shell/http';
import { mailDomain } from './sending';

export const DNS_RESOLVER = 'https://cloudflare-dns.com';

export interface RecordCheck {
  ok: boolean;
  record: string | null;
  fix: string | null;
}

export interface DomainHealth {
  domain: string;
  spf: RecordCheck;
  dkim: RecordCheck;
  dmarc: RecordCheck;
}

export async function txtRecords(name: string): Promise<string[]> {
  const res = await httpFetch(`${DNS_RESOLVER}/dns-query?name=${encodeURIComponent(name)}&type=TXT`, {
    headers: { accept: 'application/dns-json' },
  });
  if (!res.ok) throw new Error(`DNS lookup failed (${res.status})`);
  const answer = await res.json<{ Answer?: { data?: unknown }[] }>().catch(() => ({}) as { Answer?: { data?: unknown }[] });
  const list = Array.isArray(answer?.Answer) ? answer.Answer : [];
  return list
    .map((a) => (typeof a?.data === 'string' ? a.data : ''))
    .filter((d) => d !== '')
    // A long record comes as several quoted strings: joined, it reads as one text.
    .map((d) => d.replace(/^"/, '').replace(/"$/, '').replace(/"\s*"/g, ''));
}

export async function checkDomain(fromEmail: string, dkimSelector: string, spfInclude: string): Promise<DomainHealth> {
  const domain = mailDomain(fromEmail);
  if (!domain) throw new Error('Enter your sending email address first.');
  const include = String(spfInclude ?? '').trim();
  const selector = String(dkimSelector ?? '').trim();

  const spfRecord = (await txtRecords(domain)).find((t) => /^v=spf1/i.test(t)) ?? null;
  const dmarcRecord = (await txtRecords(`_dmarc.${domain}`)).find((t) => /^v=dmarc1/i.test(t)) ?? null;
  const dkimRecord = selector
    ? ((await txtRecords(`${selector}._domainkey.${domain}`)).find((t) => /v=dkim1|k=rsa|p=/i.test(t)) ?? null)
    : null;

  const spfOk = spfRecord !== null && (!include || spfRecord.includes(include));
  let spfFix: string | null = null;
  if (!spfOk) {
    spfFix = spfRecord
      ? `Add "include:${include}" to your existing SPF record on ${domain}.`
      : `Add a TXT record on ${domain}: v=spf1 ${include ? `include:${include} ` : ''}~all`;
  }
  const dkimFix = dkimRecord
    ? null
    : selector
      ? `No DKIM key found at ${selector}._domainkey.${domain}. Turn on DKIM in your email provider's dashboard; it will show the record to add.`
      : 'Enter your DKIM selector (your email provider\'s DNS or DKIM page shows it) to check DKIM.';

  return {
    domain,
    spf: { ok: spfOk, record: spfRecord, fix: spfFix },
    dkim: { ok: dkimRecord !== null, record: dkimRecord, fix: dkimFix },
    dmarc: {
      ok: dmarcRecord !== null,
      record: dmarcRecord,
      fix: dmarcRecord ? null : `Add a TXT record on _dmarc.${domain}: v=DMARC1; p=none; rua=mailto:${fromEmail}`,
    },
  };
}
