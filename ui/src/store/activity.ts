// A line of a project's timeline, written alone or as one write of another folder's transaction.

import { db, now, uid, type Write } from './db';

export function activityWrite(projectId: string, kind: string, line: string, id = uid()): Write {
  return {
    sql: 'INSERT INTO activity (id, project_id, at, kind, text) VALUES ($1, $2, $3, $4, $5)',
    values: [id, projectId, now(), kind, line],
  };
}

export async function logActivity(projectId: string, kind: string, line: string): Promise<void> {
  const { sql, values } = activityWrite(projectId, kind, line);
  await (await db()).execute(sql, values);
}
