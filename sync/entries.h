// sync_entries(root, path): one entry file of the sync folder as rows, read and parsed on this side so a
// pass never carries the entries through the page.
#pragma once
#include <sqlite3.h>

#include "shell/result.h"

namespace tolv::sync {

// Columns: i (-1 for the file's own row, then each entry's place), t, pk, ts, dev (the entry's texts, NULL
// where not a text), row (the entry's row as JSON text, NULL for a deletion), bad (1 when the entry isn't an
// object or its row is neither an object nor null), n (the file's number, on row -1). A missing file gives
// no rows; a file that isn't an entry file is an error. Direct use only: no schema object can read files
// through it.
int register_entry_reader(sqlite3* db);

// The kind of the refusal the reader last answered on this thread (plain when none), taken: SQLite passes
// on only its words.
ErrorKind take_entry_failure_kind();

}  // namespace tolv::sync
