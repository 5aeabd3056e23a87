import { useState } from 'preact/hooks';
import { useToast } from '../kit/toast';
import { errorText } from '../kit/text';
import { installUpdate, type UpdateOffer } from '../shell/updates';

const STARTED = 'started';
export type InstallProgress = null | typeof STARTED | number;

/** The bar above the page that offers an update, with its install progress. */
export function UpdateBar({ offer, onLater }: { offer: UpdateOffer; onLater: () => void }) {
  const toast = useToast();
  const [progress, setProgress] = useState<InstallProgress>(null);
  const installing = progress !== null;
  const text =
    progress === null ? 'Your data stays as it is.' : typeof progress === 'number' ? `Downloading… ${progress}%` : 'Downloading…';

  const install = async () => {
    setProgress(STARTED);
    try {
      await installUpdate((pct) => {
        if (pct !== null) setProgress(pct);
      });
    } catch (e) {
      setProgress(null);
      toast(`The update didn't install: ${errorText(e)}`, 'error');
    }
  };

  return (
    <div class="notice update-bar">
      <span>
        <b>TOLVANDREKSA {offer.version} is ready.</b> {text}
      </span>
      <div class="update-actions">
        <button type="button" class="btn sm primary" disabled={installing} onClick={install}>
          Update and restart
        </button>
        <button type="button" class="btn sm" disabled={installing} onClick={onLater}>
          Later
        </button>
      </div>
    </div>
  );
}
