// On Today, the first time it shows after a restore's restart: which copy was put back.
import { useState } from 'preact/hooks';
import { Notice } from '../kit';
import { takeRestoredSentence } from './restoreWords';

let pending: string | null | undefined;

export function RestoredNotice() {
  const [text] = useState(() => {
    if (pending === undefined) pending = takeRestoredSentence();
    const once = pending;
    pending = null;
    return once;
  });
  return text ? <Notice kind="success">{text}</Notice> : null;
}
