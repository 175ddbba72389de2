#pragma once

#include <QString>
#include <QStringList>

namespace Vorn {

// Where the end-user agreement "eula.txt" is looked for, in this order, from the folder that holds
// the executable: "../Resources" (an application bundle), "../share/orvelle" (an installed copy),
// then the source tree's "resources" folder (a build run in place).
QStringList eulaFileCandidates(const QString& applicationDir);

// The first candidate that exists, for the running executable; empty when there is none.
QString findEulaFile();

} // namespace Vorn
