// On Today after a restore's restart: which copy was put back. It stays until Today is left, then is gone.
import { useEffect, useState } from 'preact/hooks';
import { Notice } from '../kit';
import { forgetRestore, restoredSentenceNow } from './restoreWords';

export function RestoredNotice() {
  const [text] = useState(restoredSentenceNow);
  useEffect(() => (text ? forgetRestore : undefined), [text]);
  return text ? <Notice kind="success">{text}</Notice> : null;
}
