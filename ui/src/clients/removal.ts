// Taking a project away for good: its calendar entries, its pages on the host, its brief, then the records.

import { removeStudioFolders } from '../publish';
import { bookingsForProject, publishSlots, removeCalendarEvent } from '../schedule/index';
import { detachRepliesFromProject } from '../mail/replyRows';
import { deleteBriefOf } from './portal';
import { deleteProject, getProject } from './records';

const quietly = async (what: string, action: () => Promise<unknown>) => {
  try {
    await action();
  } catch (e) {
    console.warn(`${what}:`, e);
  }
};

/** Removes the project and everything published for it; the client stays. */
export async function removeProject(projectId: string): Promise<void> {
  const project = await getProject(projectId);
  if (!project) return;
  // A read that fails stops the removal: going on would leave its calendar entries behind for good.
  for (const b of await bookingsForProject(projectId))
    if (b.status !== 'cancelled') await quietly('calendar entry', () => removeCalendarEvent(b.calendar, b.calendarEventId));
  if (project.slug) await quietly('project pages', () => removeStudioFolders([project.slug]));
  await deleteBriefOf(projectId);
  await detachRepliesFromProject(projectId);
  await deleteProject(projectId);
  await quietly('booking pages', () => publishSlots());
}
