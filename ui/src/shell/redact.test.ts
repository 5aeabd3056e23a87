import { expect, it } from 'vitest';
import { CommandError } from './errors';
import { errorText, redact } from './redact';

it('cuts keys from addresses, bearer tokens and known secret values, and leaves other text alone', () => {
  const table: [string, string[], string][] = [
    ['GET https://maps.test/place?key=AIzaSyAbc123&q=cafe failed', [], 'GET https://maps.test/place?key=••••&q=cafe failed'],
    ['https://x.test/a?q=1&api_key=abc-DEF_9', [], 'https://x.test/a?q=1&api_key=••••'],
    ['https://x.test/a?apikey=zzz#frag', [], 'https://x.test/a?apikey=••••#frag'],
    ['"https://x.test/?client_id=seat&client_secret=s3cr3t"', [], '"https://x.test/?client_id=••••&client_secret=••••"'],
    ['https://x.test/?access_token=t.o.k&monkey=1', [], 'https://x.test/?access_token=••••&monkey=1'],
    ['Authorization: Bearer sk-abc.DEF/ghi=', [], 'Authorization: Bearer ••••'],
    ['bad key sk-live-1234 and again sk-live-1234', ['sk-live-1234'], 'bad key •••• and again ••••'],
    ['in an address: a%2Bb%2Fc%3D', ['a+b/c='], 'in an address: ••••'],
    ['keyword=1&monkey=2 and the keys are fine', [], 'keyword=1&monkey=2 and the keys are fine'],
    ['Claude API error 500', ['', 'ab'], 'Claude API error 500'],
  ];
  for (const [text, secrets, want] of table) expect(redact(text, secrets)).toBe(want);
});

it('the text of any failure, shown or kept, is cut the same way', () => {
  const unprintable = { toString: () => { throw new Error('no'); } };
  const table: [unknown, string][] = [
    ['The request to https://x.test/?key=AIzaSecret failed', 'The request to https://x.test/?key=•••• failed'],
    [new Error('token=abc&x=1 at ?token=abc'), 'token=abc&x=1 at ?token=••••'],
    [new CommandError('550 see https://mail.test/why?token=t0k', 'plain'), '550 see https://mail.test/why?token=••••'],
    // A failure that is no Error but carries a message, as some bridges reject with.
    [{ message: 'Authorization: Bearer abc.def' }, 'Authorization: Bearer ••••'],
    [42, '42'],
    [unprintable, 'Something went wrong.'],
  ];
  for (const [failure, want] of table) expect(errorText(failure)).toBe(want);
});
