// The galleries' entry points that other parts of the program call.

import { listenToProjects } from '../clients/records';
import { refreshProofPages, unlockGalleries } from './delivery';
import { onProjectBooked } from './records';

export {
  addFolder,
  createGallery,
  galleriesOf,
  galleriesRoot,
  galleryBySlug,
  galleryPhotos,
  getGallery,
  isBookedStatus,
  listGalleries,
  makeFolderNow,
  movePhoto,
  onProjectBooked,
  projectFolder,
  removePhoto,
  safeFolderName,
  syncGalleryFolder,
  updateGallery,
} from './records';
export type { Gallery, GalleryLine, GalleryPhoto, ImageFile, SyncCounts } from './records';
export {
  defaultWatermarkText,
  isLocked,
  keepDays,
  publishGallery,
  refreshProofPages,
  resumeUnlocks,
  rewriteGalleryPage,
  signatureOf,
  unlockGalleries,
  unpublishGallery,
  uploadGallery,
  watermarkSpec,
  zipInfo,
} from './delivery';
export type { Progress, WatermarkSpec, ZipRecord } from './delivery';
export { closedGalleryHtml, galleryHtml, handleFav, handleGalleryView, sizeText } from './page';
export { closeExpiredGalleries, closeGallery, closeOldProjectPages } from './closing';

// A gallery follows its project: booking it makes the photo folder, paying in full unlocks the galleries,
// a part payment refreshes their proof pages.
listenToProjects({ booked: onProjectBooked, paidInFull: unlockGalleries, paidInPart: refreshProofPages });
