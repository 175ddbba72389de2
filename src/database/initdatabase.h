#pragma once

#include <functional>

namespace Vorn {

// GUI thread. Creates both database files, or brings existing ones up to the current schema, as a
// chain of tasks on the task queue, and returns at once. When both files exist and are not empty,
// the chain starts at the front of the queue with a check of the recorded version; otherwise it
// creates both schemas from the back of the queue. Every later step is a follow-up, so the whole
// chain runs before anything queued after this call.
//
// `onSuccess` runs on the GUI thread once the schema and the version are in place and the first
// status table has been examined; `onFailure` after a step failed (possibly after `onSuccess`, when
// default labels cannot be inserted, and once per failing status table). Either may be empty.
void initDatabase(std::function<void()> onSuccess, std::function<void()> onFailure);

// GUI thread. Adds to the main file the columns it lacks (DatabaseInitStatements::addedMainColumns),
// as the initialisation does, from the front of the queue: for a catalogue swapped in without one,
// such as a backup of the current version taken by an earlier program. A failure is logged.
void addMissingColumns();

} // namespace Vorn
