// One-time jobs when the shell mounts, on every computer.
import { keepTallyFolded, pruneOldLeads, sweepOptedOut } from '../leads/jobs';
import { watchCallWays } from '../schedule/jobs';
import { watchBookingLinks, watchInquiryForm } from '../pages/clientJobs';
import { galleryUpkeep } from '../mail/jobs';
import { recoverInterruptedSends } from '../mail/sending';
import {
  refreshGalleryButtonOnce,
  refreshSnapshotCtaOnce,
  refreshSnapshotsOnce,
  sweepOrphanPagesOnce,
} from '../publish/jobs';
import { ensureNotifyPermission } from './notify';
import type { Toast } from './timers';

const ignore = () => {};

export function runStartupJobs(toast: Toast): () => void {
  pruneOldLeads().catch(ignore);
  recoverInterruptedSends().catch(ignore);
  const stopCallWays = watchCallWays();
  const stopInquiryForm = watchInquiryForm();
  const stopBookingLinks = watchBookingLinks();
  // The Analytics tally follows the lead writes, so a visit after a large import or sync counts nothing then.
  const stopTally = keepTallyFolded();
  ensureNotifyPermission(true).catch(ignore);
  sweepOptedOut().then((n) => {
    if (n > 0) toast(`Removed ${n} lead${n === 1 ? '' : 's'} that ${n === 1 ? 'is' : 'are'} on your do-not-contact list.`);
  }, ignore);
  // Each step stands alone: one failing (host down, bad key) must not keep the later ones from running.
  (async () => {
    await refreshSnapshotsOnce().catch(ignore);
    await refreshSnapshotCtaOnce().catch(ignore);
    const upkeep = await galleryUpkeep().catch(() => null);
    await refreshGalleryButtonOnce().catch(ignore);
    if (upkeep) {
      const { added, gear, backfilled } = upkeep;
      if (added > 0)
        toast(
          `Found ${added} new ${added === 1 ? 'gallery' : 'galleries'} on your site. Pitches can link ${added === 1 ? 'it' : 'them'} now.`,
        );
      if (gear > 0) toast(`Filled in ${gear} cameras and lenses from your photos. Add lights or a drone in Settings → Your voice.`);
      if (backfilled > 0)
        toast(`Added a matching gallery button to ${backfilled} live Snapshot ${backfilled === 1 ? 'page' : 'pages'}.`);
    }
    const swept = await sweepOrphanPagesOnce().catch(() => null);
    const n = swept ? swept.snapshots + swept.projects : 0;
    if (n > 0) toast(`Took down ${n} leftover page folder${n === 1 ? '' : 's'} from deleted leads and projects.`);
  })().catch(ignore);
  return () => {
    stopCallWays();
    stopInquiryForm();
    stopBookingLinks();
    stopTally();
  };
}
