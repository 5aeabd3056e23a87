// A line of a project's timeline as a write, for the folders that add one inside their own transaction.

import { now, uid, type Write } from './db';

export function activityWrite(projectId: string, kind: string, line: string): Write {
  return {
    sql: 'INSERT INTO activity (id, project_id, at, kind, text) VALUES ($1, $2, $3, $4, $5)',
    values: [uid(), projectId, now(), kind, line],
  };
}
