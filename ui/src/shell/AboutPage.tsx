import { PageFrame } from '../kit/EmptyPage';
import type { Go } from './nav';

export function AboutPage(_props: { go: Go }) {
  return <PageFrame title="About TOLVANDREKSA" />;
}
