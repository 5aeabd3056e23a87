// A database that runs out of room for one table's new rows, as SQLite reports it (SQLITE_FULL): each
// insert into it first writes a blob larger than the room left. Answers the undo.
import type { Db } from '../db';

export async function diskFullFor(handle: Db, table: string): Promise<() => Promise<void>> {
  const [{ pages }] = await handle.select<{ pages: number }>('SELECT page_count AS pages FROM pragma_page_count()');
  await handle.execute('CREATE TABLE IF NOT EXISTS _filler (b BLOB)');
  await handle.select(`PRAGMA max_page_count = ${pages + 256}`);
  await handle.execute(`CREATE TRIGGER _disk_full BEFORE INSERT ON ${table} BEGIN INSERT INTO _filler VALUES (zeroblob(16777216)); END`);
  return async () => {
    await handle.execute('DROP TRIGGER _disk_full');
    await handle.select('PRAGMA max_page_count = 1073741823');
  };
}
