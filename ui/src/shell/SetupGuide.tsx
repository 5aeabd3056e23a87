import { PageFrame } from '../kit/EmptyPage';

export function SetupGuide(_props: { onFinish: () => void }) {
  return <PageFrame title="Setup" />;
}
