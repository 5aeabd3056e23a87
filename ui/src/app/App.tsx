import { ToastProvider } from '../kit/toast';
import { AppShell } from './AppShell';

export function App() {
  return (
    <ToastProvider>
      <AppShell />
    </ToastProvider>
  );
}
