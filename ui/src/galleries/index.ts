// The galleries' entry points that other parts of the program call.

/** Makes the project's photo folder once it is booked. */
export async function onProjectBooked(_projectId: string): Promise<void> {
  throw new Error('Photo folders are not available yet.');
}

/** A gallery as the client pages and e-mails read it. */
export interface Gallery {
  id: string;
  projectId: string;
  slug: string;
  title: string;
  status: string;
  url: string;
  expiresAt: string | null;
  publishedAt: string | null;
  lock: string;
  createdAt: string;
}

/** The project's galleries, newest first; none until galleries land. */
export async function galleriesOf(_projectId: string): Promise<Gallery[]> {
  return [];
}

/** Makes a gallery for the project; the id. */
export async function createGallery(_projectId: string, _title: string): Promise<string> {
  throw new Error('Galleries are not available yet.');
}

/** Renders a published gallery's page again without uploading photos. */
export async function rewriteGalleryPage(_galleryId: string): Promise<void> {
  throw new Error('Gallery pages are not available yet.');
}
