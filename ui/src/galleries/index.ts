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
