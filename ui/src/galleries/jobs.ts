// The galleries' share of the background work: the records the gallery pages send back.

import { registerStudioHandler } from '../publish';
import { handleFav, handleGalleryView } from './page';

registerStudioHandler('fav', handleFav);
registerStudioHandler('view', handleGalleryView);
