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
