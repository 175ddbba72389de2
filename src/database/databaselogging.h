#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.database": the catalogue: its schema, the task queue and its tasks, the statements and the query
// builder.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

// "orvelle.salvage": a damaged catalogue: its check, the salvage of what still reads, the repair while the
// program runs.
Q_DECLARE_LOGGING_CATEGORY(lcSalvage)

} // namespace Vorn
