import { PageFrame } from '../kit/EmptyPage';

export function SettingsPage(_props: { onRunSetup: () => void }) {
  return <PageFrame title="Settings" />;
}
