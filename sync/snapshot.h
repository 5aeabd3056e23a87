// sync_snapshot(root, path, dev, n, t, pk, ts, vdev, g, row): an aggregate that writes the rows it is
// given straight into a file of entries in the sync folder ({"v":1,"dev","n","entries"}, each entry
// {"t","pk","ts","dev","g","row"} with `g` only when above 0 and `row` the row's JSON text or NULL for a
// deletion), a piece at a time,
// so a snapshot of the whole database never sits in memory or travels through the page.
#pragma once
#include <sqlite3.h>

namespace tolv::sync {

// The last row given must be the end mark (t NULL): only then is the file put in place, so a statement
// that fails part way leaves the old file as it was. Answers the number of entries written.
int register_snapshot_writer(sqlite3* db);

}  // namespace tolv::sync
