// The galleries' entry points that other parts of the program call.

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

// Gallery closing lands with its own item; until then the round finds nothing to close.

/** Closes the galleries whose time is up; one sentence per gallery closed. */
export async function closeExpiredGalleries(): Promise<string[]> {
  return [];
}

/** Takes down the pages of long-finished projects; one sentence per project. */
export async function closeOldProjectPages(): Promise<string[]> {
  return [];
}
