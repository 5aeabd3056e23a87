// Clients and jobs' entry points that other subsystems call. Until proposals land, the built-in studio
// handlers answer nothing, so their events are consumed without effect.
import type { StudioEvent } from '../publish';

/** A signature posted from a proposal page; a text for the user, or null. */
export async function handleSignature(_event: StudioEvent): Promise<string | null> {
  return null;
}

/** A proposal page opened by the client; a text for the user, or null. */
export async function handleProposalView(_event: StudioEvent): Promise<string | null> {
  return null;
}
