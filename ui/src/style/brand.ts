import brandMark from './brand-mark.svg';
import wordmark from './wordmark.svg';

export const BRAND_MARK_URL: string = brandMark;
export const WORDMARK_URL: string = wordmark;
