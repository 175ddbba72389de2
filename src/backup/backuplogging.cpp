/*
 * Defines the backup logging category; debug lines stay off unless enabled.
 */
#include "backuplogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcBackup, "orvelle.backup", QtInfoMsg)

} // namespace Vorn
