// The handler of every kind of line the client pages post to the studio log, in one table: a kind the
// log declares without a handler here fails to build and fails its test, rather than waiting in the log.

import { handleStudioKindsWith, type StudioEvent, type StudioHandlers } from '../publish';
import { finishSignatures, handleProposalView, handleSignature } from '../clients/proposals';
import { handleInquiry } from '../clients/inquiry';
import { handleProjectBrief } from '../clients/portal';
import { handleFav, handleGalleryView } from '../galleries/page';
import { handleBookEvent } from '../schedule/bookingRequests';

const isProposalView = (e: StudioEvent) => !Array.isArray(e.d) && (e.d as { t?: unknown }).t === 'proposal';

export const STUDIO_HANDLERS: StudioHandlers = {
  view: (e) => (isProposalView(e) ? handleProposalView(e) : handleGalleryView(e)),
  sign: handleSignature,
  book: handleBookEvent,
  fav: handleFav,
  inquire: handleInquiry,
  brief: handleProjectBrief,
};

// What failed after a signature is tried again after every read.
handleStudioKindsWith(STUDIO_HANDLERS, finishSignatures);
