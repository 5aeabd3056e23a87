import { describe, expect, it } from 'vitest';
import { djb2, domainOf, normName, phoneKey } from './keys';
import { mergeSocials, normalizeSocialUrl, socialsFromHtml } from './socials';

describe('keys', () => {
  it.each([
    ['WWW.BlueDoor.COM/menu', 'bluedoor.com'],
    ['https://www.bluedoor.com', 'bluedoor.com'],
    ['http://shop.bluedoor.com:8080/x', 'shop.bluedoor.com'],
    ['', ''],
    ['   ', ''],
    ['http://', ''],
    ['not a url', ''],
  ])('domainOf(%j) = %j', (url, host) => {
    expect(domainOf(url)).toBe(host);
  });

  it('normalises names to lower-case letters and digits only', () => {
    expect(normName("Joe's Café #2")).toBe('joescaf2');
    expect(normName('東京カフェ')).toBe('');
  });

  it('hashes with djb2 in base 36 over UTF-16 units', () => {
    expect(djb2('')).toBe('45h');
    expect(djb2('a')).toBe((5381 * 33 + 97).toString(36));
    // Wraps as an unsigned 32-bit number.
    const long = 'the long name of a festival|denver';
    let h = 5381n;
    for (const ch of long) h = (h * 33n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    expect(djb2(long)).toBe(h.toString(36));
  });

  it.each([
    ['(303) 555-0142', '3035550142'],
    ['+1 303 555 0142', '3035550142'],
    ['555-0142', ''],
  ])('phone key of %s is %j', (phone, key) => {
    expect(phoneKey(phone)).toBe(key);
  });
});

describe('normalizeSocialUrl', () => {
  it.each([
    ['instagram', '@bluedoor', 'https://www.instagram.com/bluedoor/'],
    ['instagram', 'bluedoor/?hl=en', 'https://www.instagram.com/bluedoor/'],
    ['instagram', 'https://instagram.com/p/Cx123/', ''],
    ['instagram', 'https://www.instagram.com/bluedoor/', 'https://www.instagram.com/bluedoor'],
    ['instagram', 'instagram.com/bluedoor', 'https://instagram.com/bluedoor'],
    ['instagram', 'https://m.instagram.com/bluedoor', 'https://www.instagram.com/bluedoor'],
    ['instagram', 'https://instagram.com/', ''],
    ['instagram', 'https://instagram.com/explore/tags/x', ''],
    ['instagram', 'https://notinstagram.com/bluedoor', ''],
    ['instagram', 'blue door', ''],
    ['facebook', 'https://www.facebook.com/profile.php?id=123&amp;ref=x', 'https://www.facebook.com/profile.php?id=123&ref=x'],
    ['facebook', 'https://fb.com/bluedoor?ref=page', 'https://fb.com/bluedoor'],
    ['facebook', 'https://web.facebook.com/bluedoor/', 'https://www.facebook.com/bluedoor'],
    ['facebook', 'https://www.facebook.com/sharer.php?u=x', ''],
    ['facebook', 'bluedoor', 'https://www.facebook.com/bluedoor'],
    ['tiktok', '@blue.door', 'https://www.tiktok.com/@blue.door'],
    ['linkedin', 'blue-door', 'https://www.linkedin.com/company/blue-door'],
    ['x', 'https://twitter.com/bluedoor', 'https://twitter.com/bluedoor'],
    ['x', 'https://x.com/bluedoor/status/1', 'https://x.com/bluedoor/status/1'],
    ['x', 'https://x.com/intent/tweet', ''],
    ['x', 'bluedoor', 'https://x.com/bluedoor'],
    ['youtube', 'https://youtu.be/abc', 'https://youtu.be/abc'],
    ['youtube', 'https://www.youtube.com/watch?v=1', ''],
    ['youtube', 'bluedoor', 'https://www.youtube.com/@bluedoor'],
    ['pinterest', 'https://www.pinterest.com/pin/123/', ''],
    ['pinterest', 'bluedoor', 'https://www.pinterest.com/bluedoor/'],
    ['yelp', 'https://www.yelp.com/biz/blue-door-denver', 'https://www.yelp.com/biz/blue-door-denver'],
    ['yelp', 'https://www.yelp.com/search?q=x', ''],
    ['yelp', 'https://www.yelp.com/user_details?x', ''],
    ['yelp', 'blue-door-denver', 'https://www.yelp.com/biz/blue-door-denver'],
    ['mastodon', 'https://mastodon.social/@blue', 'https://mastodon.social/@blue'],
    ['mastodon', '@blue', ''],
    ['instagram', '  ', ''],
  ])('%s %j → %j', (platform, value, url) => {
    expect(normalizeSocialUrl(platform, value)).toBe(url);
  });
});

describe('mergeSocials and socialsFromHtml', () => {
  it('keeps existing links and adds the found platforms that normalise', () => {
    expect(
      mergeSocials({ instagram: 'https://www.instagram.com/old' }, { instagram: '@new', facebook: 'bluedoor', tiktok: 'bad handle' }),
    ).toEqual({ instagram: 'https://www.instagram.com/old', facebook: 'https://www.facebook.com/bluedoor' });
    expect(mergeSocials(null, undefined)).toEqual({});
  });

  it('keeps the first profile link per platform found in a page', () => {
    const html = `<a href="https://www.facebook.com/sharer.php?u=1">share</a>
      <a href="https://www.facebook.com/bluedoor/">fb</a><a href='https://facebook.com/other'>x</a>
      <a href="https://instagram.com/p/123">post</a> <a href="https://instagram.com/bluedoor">ig</a>
      <a href="https://example.com/instagram.com/nope">no</a>`;
    expect(socialsFromHtml(html)).toEqual({
      facebook: 'https://www.facebook.com/bluedoor',
      instagram: 'https://instagram.com/bluedoor',
    });
  });
});
