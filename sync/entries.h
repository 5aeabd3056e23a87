// sync_entries(root, path): one entry file of the sync folder as rows, read and parsed on this side so a
// pass never carries the entries through the page.
#pragma once
#include <sqlite3.h>

#include "shell/result.h"

namespace tolv::sync {

// Columns: i (-1 for the file's own row, then each entry's place), t, pk, ts, dev (the entry's texts, NULL
// where not a text), g (its generation: a number as a number, another value as its JSON text, NULL when
// not given), row (the entry's row as JSON text when it is an object), kind (the row's JSON type by
// json_type's names, NULL without one), n (the file's number, on row -1). The fields are handed on
// unjudged: whether an entry is one to take is the page's one test of them. An entry that isn't an object
// has none. A missing file gives no rows; a file that isn't an entry file is an error. Direct use only: no
// schema object can read files through it.
int register_entry_reader(sqlite3* db);

// The kind of the refusal the reader last answered on this thread (plain when none), taken: SQLite passes
// on only its words.
ErrorKind take_entry_failure_kind();

}  // namespace tolv::sync
